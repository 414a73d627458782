// SPDX-License-Identifier: Apache-2.0
// Runs of stirwatch where Qt could start no platform, or would wait for ever on a display server
// that does not answer: one message and a clean exit, never Qt's abort or a hang. And runs where
// an earlier platform of the list fails, or a server Qt never tries is silent, or the desktop's
// other servers (session bus, the platform theme's own display connection) fail, and a platform
// starts. The rules these cases follow are the manual page's (docs/stirwatch.1, ENVIRONMENT).

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <sstream>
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
// Session buses, as DBUS_SESSION_BUS_ADDRESS names them.
const std::string kMuteBus = "<bus that never answers>";
const std::string kHalfBus = "<bus that answers half>";
const std::string kHangUpBus = "<bus that hangs up>";
const std::string kLiveBus = "<working bus>";  // a dbus-daemon, started for the cases that name it
// A working X server whose root window names (AT_SPI_BUS) an accessibility bus that never answers.
const std::string kXNamingMuteA11y = "<working X naming a mute accessibility bus>";
// A session bus whose org.a11y.Bus says accessibility is on and names a bus that never answers.
const std::string kBusWithMuteA11y = "<bus naming a mute accessibility bus>";
// An XDG_RUNTIME_DIR whose "bus", the session bus's default address, never answers.
const std::string kMuteBusRuntime = "<runtime folder with a mute bus>";

struct PlayCase;

class NoDisplay : public ::testing::Test {
 protected:
  void expectPlays(const std::vector<PlayCase>& cases);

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
    using Bus = fixtures::BusSocket;
    muteBus_ = std::make_unique<Bus>(dir_.file("mute-bus"), Bus::kMute);
    halfBus_ = std::make_unique<Bus>(dir_.file("half-bus"), Bus::kHalfAnswer);
    hangUpBus_ = std::make_unique<Bus>(dir_.file("hang-up-bus"), Bus::kHangsUp);
    muteBusRuntime_ = dir_.file("runtime-mute-bus");
    ::mkdir(muteBusRuntime_.c_str(), 0700);
    defaultMuteBus_ = std::make_unique<Bus>(muteBusRuntime_ + "/bus", Bus::kMute);
    ASSERT_TRUE(muteBus_->ok() && halfBus_->ok() && hangUpBus_->ok() && defaultMuteBus_->ok());
  }

  // stirwatch on `source` (empty: the clip) with only these display variables set.
  RunResult watch(const std::vector<EnvChange>& changes, const char* logLevel = nullptr,
                  const std::string& source = "") {
    return fixtures::run(options(changes, logLevel, source));
  }

  RunOptions options(const std::vector<EnvChange>& changes, const char* logLevel = nullptr,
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
                   {"XDG_SESSION_DESKTOP", std::nullopt},
                   {"DESKTOP_SESSION", std::nullopt},
                   {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
                   {"KDE_FULL_SESSION", std::nullopt},
                   {"QT_QPA_PLATFORMTHEME", std::nullopt},
                   {"GDK_BACKEND", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"AT_SPI_BUS_ADDRESS", std::nullopt},
                   {"NO_AT_BRIDGE", std::nullopt},
                   {"QT_ACCESSIBILITY", std::nullopt},
                   {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", std::nullopt}};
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
      if (value == kMuteBus) resolved = muteBus_->address();
      if (value == kHalfBus) resolved = halfBus_->address();
      if (value == kHangUpBus) resolved = hangUpBus_->address();
      if (value == kLiveBus) resolved = liveBus().address();
      if (value == kMuteBusRuntime) resolved = muteBusRuntime_;
      if (value == kXNamingMuteA11y) resolved = xNamingMuteA11y().display();
      if (value == kBusWithMuteA11y) resolved = muteA11y().sessionAddress();
      options.env.emplace_back(name, resolved);
    }
    return options;
  }

  fixtures::XvfbServer& liveX() {
    if (!liveX_) liveX_ = std::make_unique<fixtures::XvfbServer>();
    EXPECT_TRUE(liveX_->ok()) << "Xvfb did not start";
    return *liveX_;
  }

  fixtures::SessionBus& liveBus() {
    if (!liveBus_) liveBus_ = std::make_unique<fixtures::SessionBus>(dir_.file("live-bus"));
    EXPECT_TRUE(liveBus_->ok()) << "dbus-daemon did not start";
    return *liveBus_;
  }

  fixtures::XvfbServer& xNamingMuteA11y() {
    if (!xNamingMuteA11y_) {
      xNamingMuteA11y_ = std::make_unique<fixtures::XvfbServer>();
      const std::string xprop = fixtures::requiredProgram("xprop");
      EXPECT_TRUE(xNamingMuteA11y_->ok()) << "Xvfb did not start";
      if (xNamingMuteA11y_->ok() && !xprop.empty()) {
        RunOptions set;
        set.argv = {
            xprop,  "-display",   xNamingMuteA11y_->display(), "-root", "-f", "AT_SPI_BUS", "8s",
            "-set", "AT_SPI_BUS", muteBus_->address()};
        EXPECT_EQ(fixtures::run(set).exitCode, 0) << "xprop could not name the bus";
      }
    }
    return *xNamingMuteA11y_;
  }

  fixtures::A11yDesktop& muteA11y() {
    if (!muteA11y_) muteA11y_ = std::make_unique<fixtures::A11yDesktop>(dir_, "mute", true);
    EXPECT_TRUE(muteA11y_->ok()) << "the accessibility stand-in did not start";
    return *muteA11y_;
  }

  fixtures::TempDir dir_;
  std::unique_ptr<fixtures::XvfbServer> liveX_;
  std::unique_ptr<fixtures::XvfbServer> xNamingMuteA11y_;
  std::unique_ptr<fixtures::A11yDesktop> muteA11y_;
  std::unique_ptr<fixtures::SessionBus> liveBus_;
  fixtures::BadXDisplay deadX_;
  fixtures::BadXDisplay muteX_{fixtures::BadXDisplay::kMute};
  fixtures::BadXDisplay halfX_{fixtures::BadXDisplay::kHalfAnswer};
  std::unique_ptr<fixtures::WaylandSocket> wayland_, halfWayland_, hangUpWayland_;
  std::unique_ptr<fixtures::BusSocket> muteBus_, halfBus_, hangUpBus_, defaultMuteBus_;
  std::string clip_, runtime_, muteBusRuntime_;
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
      // Qt picks xcb whatever listens at WAYLAND_DISPLAY.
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
      // A Wayland session on GNOME tries Wayland first: a silent compositor is waited on,
      // whatever X would answer.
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

// A table of runs that play: each ends by itself with the clip's two lines and nothing on stderr.
struct PlayCase {
  const char* what;
  std::vector<EnvChange> env;
};

void NoDisplay::expectPlays(const std::vector<PlayCase>& cases) {
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + c.env.front().first + "=" +
                 c.env.front().second.value_or("unset") + ")");
    const RunResult r = watch(c.env);
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
    EXPECT_EQ(r.err, "");
  }
}

// Qt goes on to the next entry when a platform's plugin is missing or its display refuses, and
// a silent server counts only when Qt would try it.
TEST_F(NoDisplay, APlatformStarts) {
  expectPlays({
      {"a missing plugin, then offscreen", {{"QT_QPA_PLATFORM", "nosuch;offscreen"}}},
      {"X refuses, then offscreen", {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", kDeadX}}},
      {"no compositor, then minimal",
       {{"QT_QPA_PLATFORM", "wayland;Minimal:option"}, {"WAYLAND_DISPLAY", "wayland-none"}}},
      {"an empty entry, then offscreen", {{"QT_QPA_PLATFORM", ";offscreen"}}},
      {"offscreen before a mute X", {{"QT_QPA_PLATFORM", "offscreen;xcb"}, {"DISPLAY", kMuteX}}},
      {"offscreen in a Wayland session, mute servers",
       {{"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kMuteX}}},
  });
}

// The windows need no session bus: only Qt's accessibility bridge asks for it, and for the
// accessibility bus it names. Whatever they do, given or found at the default address, the run
// plays.
TEST_F(NoDisplay, TheSessionBusIsNotNeeded) {
  expectPlays({
      {"a working session bus", {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kLiveBus}}},
      {"a session bus that never answers",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kMuteBus}}},
      {"a session bus that answers half",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kHalfBus}}},
      {"a session bus that hangs up",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kHangUpBus}}},
      {"a session bus naming an accessibility bus that never answers",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kBusWithMuteA11y}}},
      {"the X display names an accessibility bus that never answers, working session bus",
       {{"DISPLAY", kXNamingMuteA11y}, {"DBUS_SESSION_BUS_ADDRESS", kLiveBus}}},
      {"AT_SPI_BUS_ADDRESS names a bus that never answers, GNOME",
       {{"DISPLAY", kLiveX}, {"AT_SPI_BUS_ADDRESS", kMuteBus}, {"XDG_CURRENT_DESKTOP", "GNOME"}}},
      {"the default session bus ($XDG_RUNTIME_DIR/bus) never answers",
       {{"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", kMuteBusRuntime}}},
      {"GNOME, the default session bus never answers",
       {{"DISPLAY", kLiveX},
        {"XDG_RUNTIME_DIR", kMuteBusRuntime},
        {"XDG_CURRENT_DESKTOP", "GNOME"}}},
  });
}

// Qt's GTK theme, loaded on Qt's GTK-based desktops or by name, opens GTK's own display, which
// would try Wayland before X: it meets the X server Qt met, whatever listens at WAYLAND_DISPLAY.
TEST_F(NoDisplay, TheGtkThemeUsesTheDisplayQtUses) {
  std::vector<PlayCase> cases = {
      {"the theme by name, X11 session, mute Wayland, working X",
       {{"QT_QPA_PLATFORMTHEME", "gtk3"},
        {"XDG_SESSION_TYPE", "x11"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kLiveX}}},
      {"GNOME, no session type, mute Wayland, working X",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kLiveX}}},
      {"GNOME, X11 session, half-answering Wayland, mute bus, working X",
       {{"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "x11"},
        {"WAYLAND_DISPLAY", kHalfWayland},
        {"DBUS_SESSION_BUS_ADDRESS", kMuteBus},
        {"DISPLAY", kLiveX}}},
  };
  for (const char* desktop :
       {"GNOME", "ubuntu:GNOME", "X-Cinnamon", "Unity", "MATE", "XFCE", "LXDE"}) {
    cases.push_back({"a GTK-based desktop, X11 session, mute Wayland, working X",
                     {{"XDG_CURRENT_DESKTOP", desktop},
                      {"XDG_SESSION_TYPE", "x11"},
                      {"WAYLAND_DISPLAY", kWayland},
                      {"DISPLAY", kLiveX}}});
  }
  expectPlays(cases);
}

// libwayland's own log, here about a missing runtime folder for the compositor's socket, stays
// off stderr as the other libraries' logs do.
TEST_F(NoDisplay, LibwaylandSaysNothing) {
  expectPlays({
      {"Wayland session without XDG_RUNTIME_DIR, working X",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", kLiveX}}},
      {"GNOME Wayland session without XDG_RUNTIME_DIR, working X",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"DISPLAY", kLiveX}}},
  });
}

// Where the session bus and the accessibility bus it names answer, Qt's accessibility bridge
// joins the accessibility bus, as a screen reader needs: it is a client there while the run plays.
TEST_F(NoDisplay, AccessibilityKeepsWorkingWhereTheBusesAnswer) {
  fixtures::A11yDesktop desktop(dir_, "live", false);
  ASSERT_TRUE(desktop.ok());
  fixtures::Child child(
      options({{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", desktop.sessionAddress()}}));
  const RunResult r = child.wait();
  fixtures::expectExit(r, 0);
  ASSERT_EQ(r.out, fixtures::startAndEnd(clip_));
  EXPECT_EQ(r.err, "");
  const double closed = r.started + r.outLines.back().seconds;  // "Device closed"
  // Each client of stirwatch's, and whether it was still there when the run closed its source.
  std::vector<std::pair<std::string, bool>> clients;
  for (const fixtures::OutputLine& line : desktop.report()) {
    std::istringstream words(line.text);
    std::string what, name;
    words >> what >> name;
    long pid = 0;
    double at = 0;
    if (what == "client" && words >> pid >> at && pid == child.pid() && at < closed) {
      clients.emplace_back(name, true);
    }
    if (what == "gone" && words >> at && at < closed) {
      for (auto& client : clients) {
        if (client.first == name) client.second = false;
      }
    }
  }
  EXPECT_TRUE(std::any_of(clients.begin(), clients.end(), [](const auto& c) { return c.second; }))
      << "no connection of stirwatch's to the accessibility bus lasted the run";
}

// Which platform Debian's Qt 5 takes in a Wayland session on GNOME: Wayland first, without
// upstream's GNOME exception (the manual page, ENVIRONMENT). Here the compositor hangs up, which
// ends a run on Wayland, while X works.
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
