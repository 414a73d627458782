// SPDX-License-Identifier: Apache-2.0
// Runs of stirwatch where Qt could start no platform, or would wait for ever on a display server
// that does not answer: one message and a clean exit, never Qt's abort or a hang. And runs where
// an earlier platform of the list fails, or a server Qt never tries is silent, and a platform
// starts.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_servers.hpp"
#include "fixtures.hpp"

namespace {

using fixtures::EnvChange;
using fixtures::RunOptions;
using fixtures::RunResult;

const char* const kNoDisplay = "Error opening windows: no graphical display\n";

// Placeholders in the tables, replaced by what the fixture holds.
const std::string kDeadX = "<dead X>";            // refuses connections
const std::string kMuteX = "<mute X>";            // takes connections, never answers
const std::string kHalfX = "<half-answering X>";  // sends part of its answer, then waits
const std::string kWayland = "<wayland socket>";  // takes connections, never answers
const std::string kHalfWayland = "<half-answering wayland socket>";
const std::string kHangUpWayland = "<wayland socket that hangs up>";
const std::string kLiveX = "<working X>";  // an Xvfb server, started for the cases that name it

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(deadX_.ok() && muteX_.ok() && halfX_.ok());
    clip_ = dir_.file("clip.avi");
    fixtures::writeClipOrFail(fixtures::smallClip(10, {}), clip_);
    runtime_ = dir_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
    using Socket = fixtures::WaylandSocket;
    wayland_ = std::make_unique<Socket>(runtime_, "wayland-9");
    halfWayland_ = std::make_unique<Socket>(runtime_, "wayland-8", Socket::kHalfAnswer);
    hangUpWayland_ = std::make_unique<Socket>(runtime_, "wayland-7", Socket::kHangsUp);
    ASSERT_TRUE(wayland_->ok() && halfWayland_->ok() && hangUpWayland_->ok());
  }

  // stirwatch on `source` (empty: the clip) with only these display variables set.
  RunResult watch(const std::vector<EnvChange>& changes, const char* logLevel = nullptr,
                  const std::string& source = "") {
    RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), source.empty() ? clip_ : source, "100"};
    options.env = {{"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"XDG_SESSION_TYPE", std::nullopt},
                   {"QT_QPA_PLATFORM", std::nullopt},
                   {"QT_PLUGIN_PATH", std::nullopt},
                   {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt},
                   {"OPENCV_LOG_LEVEL", std::nullopt},
                   {"XDG_RUNTIME_DIR", runtime_},
                   {"WAYLAND_SOCKET", std::nullopt},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"XDG_SESSION_DESKTOP", std::nullopt}};
    if (logLevel != nullptr) options.env.emplace_back("OPENCV_LOG_LEVEL", logLevel);
    for (const auto& [name, value] : changes) {
      std::optional<std::string> resolved = value;
      if (value == kDeadX) resolved = deadX_.display();
      if (value == kMuteX) resolved = muteX_.display();
      if (value == kHalfX) resolved = halfX_.display();
      if (value == kWayland) resolved = wayland_->name();
      if (value == kHalfWayland) resolved = halfWayland_->name();
      if (value == kHangUpWayland) resolved = hangUpWayland_->name();
      if (value == kLiveX) resolved = liveX().display();
      options.env.emplace_back(name, resolved);
    }
    return fixtures::run(options);
  }

  fixtures::XvfbServer& liveX() {
    if (!liveX_) liveX_ = std::make_unique<fixtures::XvfbServer>();
    EXPECT_TRUE(liveX_->ok()) << "Xvfb did not start";
    return *liveX_;
  }

  fixtures::TempDir dir_;
  std::unique_ptr<fixtures::XvfbServer> liveX_;
  fixtures::BadXDisplay deadX_;
  fixtures::BadXDisplay muteX_{fixtures::BadXDisplay::kMute};
  fixtures::BadXDisplay halfX_{fixtures::BadXDisplay::kHalfAnswer};
  std::unique_ptr<fixtures::WaylandSocket> wayland_, halfWayland_, hangUpWayland_;
  std::string clip_, runtime_;
};

TEST_F(NoDisplay, ReportsAndExits) {
  struct Case {
    const char* what;
    std::vector<EnvChange> env;
  };
  const std::vector<Case> cases = {
      {"DISPLAY unset", {}},
      {"DISPLAY empty", {{"DISPLAY", ""}}},
      {"no server at DISPLAY", {{"DISPLAY", kDeadX}}},
      // Qt picks xcb whatever listens at WAYLAND_DISPLAY, and used to abort here.
      {"Wayland socket only", {{"WAYLAND_DISPLAY", kWayland}}},
      {"Wayland socket, Wayland session",
       {{"WAYLAND_DISPLAY", kWayland}, {"XDG_SESSION_TYPE", "wayland"}}},
      {"wayland asked for", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kWayland}}},
      {"a platform with no plugin", {{"QT_QPA_PLATFORM", "nosuch"}}},
      {"a list where nothing starts", {{"QT_QPA_PLATFORM", "xcb;nosuch"}, {"DISPLAY", kDeadX}}},
      {"eglfs without a GPU", {{"QT_QPA_PLATFORM", "eglfs"}}},
      {"linuxfb without a framebuffer", {{"QT_QPA_PLATFORM", "linuxfb"}}},
      // Qt would wait for ever on these servers.
      {"X server that never answers", {{"DISPLAY", kMuteX}}},
      {"X server that answers half", {{"DISPLAY", kHalfX}}},
      {"xcb asked for, mute X", {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", kMuteX}}},
      {"wayland, half an answer",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kHalfWayland}}},
      {"Wayland session, half an answer, X dead",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kHalfWayland}, {"DISPLAY", kDeadX}}},
      // Qt's wayland platform ends the process itself when the compositor hangs up.
      {"wayland, compositor hangs up",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kHangUpWayland}}},
      {"Wayland session, compositor hangs up",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kHangUpWayland}}},
      // Debian's Qt tries Wayland first in a Wayland session on GNOME too (upstream's Qt 5 would
      // take xcb there): a silent compositor is waited on, whatever X would answer.
      {"GNOME Wayland session (XDG_CURRENT_DESKTOP), mute Wayland, working X",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kLiveX}}},
      {"GNOME Wayland session (ubuntu:GNOME), mute Wayland, working X",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kLiveX}}},
      {"GNOME Wayland session (XDG_SESSION_DESKTOP), mute Wayland, working X",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_SESSION_DESKTOP", "gnome"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kLiveX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = watch(c.env);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, kNoDisplay);
    EXPECT_EQ(r.err, "");
  }
}

// When the user asks for the libraries' diagnostics, Qt says why; the run still ends with the
// one message and status 1.
TEST_F(NoDisplay, QtSaysWhyWhenAsked) {
  struct Case {
    const char* what;
    std::vector<EnvChange> env;
    std::string diagnostic;  // on stderr
  };
  const std::vector<Case> cases = {
      {"no server at DISPLAY", {{"DISPLAY", kDeadX}}, "no Qt platform plugin could be initialized"},
      {"eglfs without a GPU", {{"QT_QPA_PLATFORM", "eglfs"}}, "Could not find DRM device"},
      {"compositor hangs up",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kHangUpWayland}},
       "The Wayland connection broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = watch(c.env, "DEBUG");
    fixtures::expectExit(r, 1);
    ASSERT_FALSE(r.outLines.empty());
    EXPECT_EQ(r.outLines.back().text + "\n", kNoDisplay) << r.out;
    EXPECT_EQ(r.out.find("Start reading device"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
  }
}

// The source is opened before the display is asked for: without either, the source is named,
// at once, whether no display is set or the one set would never answer.
TEST_F(NoDisplay, ASourceThatCannotBeOpenedIsReportedFirst) {
  const std::string missing = dir_.file("missing.avi");
  for (const std::vector<EnvChange>& env :
       {std::vector<EnvChange>{}, std::vector<EnvChange>{{"DISPLAY", kMuteX}}}) {
    SCOPED_TRACE(env.empty() ? "DISPLAY unset" : kMuteX);
    const RunResult r = watch(env, nullptr, missing);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::openError(missing));
    EXPECT_EQ(r.err, "");
  }
}

// Qt goes on to the next entry when a platform's plugin is missing or its display refuses, and
// a silent server counts only when Qt would try it.
TEST_F(NoDisplay, APlatformStarts) {
  for (const std::vector<EnvChange>& env :
       {std::vector<EnvChange>{{"QT_QPA_PLATFORM", "nosuch;offscreen"}},
        {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", kDeadX}},
        {{"QT_QPA_PLATFORM", "wayland;Minimal:option"}, {"WAYLAND_DISPLAY", "wayland-none"}},
        {{"QT_QPA_PLATFORM", ";offscreen"}},
        {{"QT_QPA_PLATFORM", "offscreen;xcb"}, {"DISPLAY", kMuteX}},
        {{"QT_QPA_PLATFORM", "offscreen"},
         {"XDG_SESSION_TYPE", "wayland"},
         {"WAYLAND_DISPLAY", kWayland},
         {"DISPLAY", kMuteX}}}) {
    SCOPED_TRACE(env.front().second.value_or(""));
    const RunResult r = watch(env);
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
    EXPECT_EQ(r.err, "");
  }
}

// Which platform Qt 5 takes in a Wayland session on GNOME. Upstream's Qt 5.15 ignores
// XDG_SESSION_TYPE=wayland when XDG_CURRENT_DESKTOP or XDG_SESSION_DESKTOP contains "gnome" in
// any case, and takes xcb; Debian's Qt (Debian 12 and 13) drops that exception and tries Wayland
// first all the same. Here the compositor hangs up, which ends a run on Wayland, while X works.
using LibraryQtPlatform = NoDisplay;

TEST_F(LibraryQtPlatform, AWaylandSessionOnGnomeTriesWaylandFirst) {
  for (const EnvChange& desktop :
       {EnvChange{"XDG_CURRENT_DESKTOP", "GNOME"}, EnvChange{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        EnvChange{"XDG_SESSION_DESKTOP", "gnome"}}) {
    SCOPED_TRACE(desktop.first + "=" + desktop.second.value_or(""));
    const RunResult r = watch({{"XDG_SESSION_TYPE", "wayland"},
                               desktop,
                               {"WAYLAND_DISPLAY", kHangUpWayland},
                               {"DISPLAY", kLiveX}},
                              "DEBUG");
    fixtures::expectExit(r, 1);
    ASSERT_FALSE(r.outLines.empty());
    EXPECT_EQ(r.outLines.back().text + "\n", kNoDisplay) << r.out;
    EXPECT_NE(r.err.find("The Wayland connection broke"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Ignoring XDG_SESSION_TYPE=wayland"), std::string::npos) << r.err;
  }
}

}  // namespace
