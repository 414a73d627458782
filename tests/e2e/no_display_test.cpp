// SPDX-License-Identifier: Apache-2.0
// Runs of stirwatch where Qt could start no platform: one message and a clean exit, never Qt's
// abort. And runs where an earlier platform of the list fails and a later one starts.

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
const std::string kDeadX = "<dead X>";
const std::string kWayland = "<wayland socket>";  // takes connections, never answers

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(deadX_.ok());
    clip_ = dir_.file("clip.avi");
    fixtures::writeClipOrFail(fixtures::smallClip(10, {}), clip_);
    runtime_ = dir_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
    wayland_ = std::make_unique<fixtures::WaylandSocket>(runtime_, "wayland-9");
    ASSERT_TRUE(wayland_->ok());
  }

  // stirwatch on the clip with only these display variables set.
  RunResult watch(const std::vector<EnvChange>& changes) {
    RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), clip_, "100"};
    options.env = {
        {"DISPLAY", std::nullopt},          {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
        {"QT_PLUGIN_PATH", std::nullopt},   {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt},
        {"OPENCV_LOG_LEVEL", std::nullopt}, {"XDG_RUNTIME_DIR", runtime_}};
    for (const auto& [name, value] : changes) {
      std::optional<std::string> resolved = value;
      if (value == kDeadX) resolved = deadX_.display();
      if (value == kWayland) resolved = wayland_->name();
      options.env.emplace_back(name, resolved);
    }
    return fixtures::run(options);
  }

  fixtures::TempDir dir_;
  fixtures::DeadXDisplay deadX_;
  std::unique_ptr<fixtures::WaylandSocket> wayland_;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = watch(c.env);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, kNoDisplay);
    EXPECT_EQ(r.err, "");
  }
}

// The source is opened before the display is asked for: without either, the source is named.
TEST_F(NoDisplay, ASourceThatCannotBeOpenedIsReportedFirst) {
  const std::string missing = dir_.file("missing.avi");
  RunOptions options;
  options.argv = {fixtures::stirwatchBinary(), missing, "100"};
  options.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"QT_QPA_PLATFORM", std::nullopt},
                 {"XDG_RUNTIME_DIR", runtime_}};
  const RunResult r = fixtures::run(options);
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, fixtures::openError(missing));
  EXPECT_EQ(r.err, "");
}

// Qt goes on to the next entry when a platform's plugin is missing or its display is dead.
TEST_F(NoDisplay, ALaterPlatformOfTheListStarts) {
  for (const std::vector<EnvChange>& env :
       {std::vector<EnvChange>{{"QT_QPA_PLATFORM", "nosuch;offscreen"}},
        {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", kDeadX}},
        {{"QT_QPA_PLATFORM", "wayland;Minimal:option"}, {"WAYLAND_DISPLAY", "wayland-none"}}}) {
    SCOPED_TRACE(env.front().second.value_or(""));
    const RunResult r = watch(env);
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
