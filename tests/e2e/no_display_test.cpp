// SPDX-License-Identifier: Apache-2.0
// Runs of stirwatch among the hazards of a desktop: no display, one that refuses, servers and
// buses that take the connection and never answer, and working ones beside them. The program's
// promise for each is the same whatever window back-end OpenCV has (docs/stirwatch.1,
// ENVIRONMENT).

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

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
const std::string kLiveWayland = "<working compositor>";  // Weston, headless, likewise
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

// The program's bound on making the windows: 5 s of silence in the environment as it is, then
// 2.5 s in each of the two variants after it.
constexpr double kEveryTry = 5 + 2.5 + 2.5;
// Room for a loaded machine beyond a bound the program keeps, in seconds.
constexpr double kRoom = 5;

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
      if (value == kLiveWayland) resolved = liveWayland().name();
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

  // A 2000-frame clip in the test's folder: it plays on through whatever the test does meanwhile.
  std::string longClip() {
    const std::string clip = dir_.file("long.avi");
    fixtures::writeClipOrFail(fixtures::smallClip(2000, {}), clip);
    return clip;
  }

  // Every window on the live X server, as the program at `xwininfo` lists them in a tree.
  RunResult xWindowTree(const std::string& xwininfo) {
    RunOptions list;
    list.argv = {xwininfo, "-display", liveX().display(), "-root", "-tree"};
    return fixtures::run(list);
  }

  fixtures::XvfbServer& liveX() {
    if (!liveX_) liveX_ = std::make_unique<fixtures::XvfbServer>();
    EXPECT_TRUE(liveX_->ok()) << "Xvfb did not start";
    return *liveX_;
  }

  fixtures::WestonCompositor& liveWayland() {
    if (!liveWayland_) {
      liveWayland_ = std::make_unique<fixtures::WestonCompositor>(runtime_, "wayland-live");
    }
    EXPECT_TRUE(liveWayland_->ok()) << "weston did not start";
    return *liveWayland_;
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
  std::unique_ptr<fixtures::WestonCompositor> liveWayland_;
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

// Every hazard a desktop can put in the way of the windows, against whatever window back-end the
// OpenCV under test has: each run ends as the program promises, within its bound (with room for
// a loaded machine), with nothing on stderr. Where no display answers: the one message, status 1.
// Where one does: the windows open there and the clip plays. On a build without a back-end: the
// one-line message instead, at once, in every case. A toolkit that ends the process itself as its
// display fails it (Qt's Wayland platform, on a compositor that hangs up) ends it with its own
// status and no message.
enum Outcome { kNoDisplayMessage, kPlays, kNoDisplayMessageOrToolkitsEnd };

struct Hazard {
  std::string what;
  std::vector<EnvChange> env;
  Outcome outcome;
};

std::vector<Hazard> hazards() {
  std::vector<Hazard> cases = {
      {"nothing at all", {}, kNoDisplayMessage},
      {"DISPLAY empty", {{"DISPLAY", ""}}, kNoDisplayMessage},
      {"an X display that refuses", {{"DISPLAY", kDeadX}}, kNoDisplayMessage},
      {"an X server that never answers", {{"DISPLAY", kMuteX}}, kNoDisplayMessage},
      {"an X server that answers half", {{"DISPLAY", kHalfX}}, kNoDisplayMessage},
      {"a silent Wayland socket only", {{"WAYLAND_DISPLAY", kWayland}}, kNoDisplayMessage},
      {"a silent Wayland socket, Wayland session",
       {{"WAYLAND_DISPLAY", kWayland}, {"XDG_SESSION_TYPE", "wayland"}},
       kNoDisplayMessage},
      {"a half-answering compositor, Wayland session, X refuses",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kHalfWayland}, {"DISPLAY", kDeadX}},
       kNoDisplayMessage},
      {"a compositor that hangs up, Wayland session",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kHangUpWayland}},
       kNoDisplayMessageOrToolkitsEnd},
      {"a silent X and a silent compositor, Wayland session",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kMuteX}},
       kNoDisplayMessage},

      {"a working X", {{"DISPLAY", kLiveX}}, kPlays},
      {"a working session bus",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kLiveBus}},
       kPlays},
      {"a silent session bus",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kMuteBus}},
       kPlays},
      {"a session bus that answers half",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kHalfBus}},
       kPlays},
      {"a session bus that hangs up",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kHangUpBus}},
       kPlays},
      {"GNOME, a silent session bus",
       {{"DISPLAY", kLiveX},
        {"DBUS_SESSION_BUS_ADDRESS", kMuteBus},
        {"XDG_CURRENT_DESKTOP", "GNOME"}},
       kPlays},
      {"GNOME, the default session bus ($XDG_RUNTIME_DIR/bus) silent",
       {{"DISPLAY", kLiveX},
        {"XDG_RUNTIME_DIR", kMuteBusRuntime},
        {"XDG_CURRENT_DESKTOP", "GNOME"}},
       kPlays},
      {"AT_SPI_BUS_ADDRESS names a silent bus",
       {{"DISPLAY", kLiveX}, {"AT_SPI_BUS_ADDRESS", kMuteBus}},
       kPlays},
      {"GNOME, AT_SPI_BUS_ADDRESS names a silent bus",
       {{"DISPLAY", kLiveX}, {"AT_SPI_BUS_ADDRESS", kMuteBus}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       kPlays},
      {"the X root window's AT_SPI_BUS names a silent bus, working session bus",
       {{"DISPLAY", kXNamingMuteA11y}, {"DBUS_SESSION_BUS_ADDRESS", kLiveBus}},
       kPlays},
      {"the session bus names a silent accessibility bus",
       {{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kBusWithMuteA11y}},
       kPlays},
      {"working X, silent Wayland socket, X11 session",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kLiveX}},
       kPlays},
      {"working X, silent Wayland socket, GNOME with no session type",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kLiveX}},
       kPlays},
      {"working X, half-answering Wayland, silent bus, GNOME X11 session",
       {{"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "x11"},
        {"WAYLAND_DISPLAY", kHalfWayland},
        {"DBUS_SESSION_BUS_ADDRESS", kMuteBus},
        {"DISPLAY", kLiveX}},
       kPlays},
      {"working X, silent Wayland socket, Wayland session on GNOME",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"WAYLAND_DISPLAY", kWayland},
        {"DISPLAY", kLiveX}},
       kPlays},
      {"working X, Wayland session without XDG_RUNTIME_DIR",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", kLiveX}},
       kPlays},
      {"a working compositor, Wayland session",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", kLiveWayland}},
       kPlays},
      {"a working compositor, no session type", {{"WAYLAND_DISPLAY", kLiveWayland}}, kPlays},
      {"a working compositor and a working X, Wayland session on GNOME",
       {{"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"WAYLAND_DISPLAY", kLiveWayland},
        {"DISPLAY", kLiveX}},
       kPlays},
  };
  for (const char* desktop : {"ubuntu:GNOME", "X-Cinnamon", "Unity", "MATE", "XFCE", "LXDE"}) {
    cases.push_back({std::string("a GTK-based desktop (") + desktop +
                         "), X11 session, silent Wayland socket, working X",
                     {{"XDG_CURRENT_DESKTOP", desktop},
                      {"XDG_SESSION_TYPE", "x11"},
                      {"WAYLAND_DISPLAY", kWayland},
                      {"DISPLAY", kLiveX}},
                     kPlays});
  }
  return cases;
}

// The case's description as a test name: its words run together, each capitalised.
std::string testName(const ::testing::TestParamInfo<Hazard>& info) {
  std::string name;
  bool capital = true;
  for (const char c : info.param.what) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      capital = true;
      continue;
    }
    name += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return name;
}

class Hazards : public NoDisplay, public ::testing::WithParamInterface<Hazard> {};

TEST_P(Hazards, EndAsPromised) {
  const Hazard& c = GetParam();
  std::string trace;
  for (const auto& [name, value] : c.env) trace += name + "=" + value.value_or("(unset)") + " ";
  SCOPED_TRACE(trace);
  const bool windows = fixtures::hasWindowSupport();
  const RunResult r = watch(c.env);
  if (!windows) {
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::kNoWindowSupport);
  } else if (c.outcome == kPlays) {
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
  } else if (c.outcome == kNoDisplayMessageOrToolkitsEnd && r.out.empty()) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_NE(r.exitCode, 0);
  } else {
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, kNoDisplay);
  }
  EXPECT_EQ(r.err, "");
  // The start message comes 2 s after the windows are made.
  const double bound = c.outcome == kPlays && windows ? kEveryTry + 2 : kEveryTry;
  EXPECT_LT(r.outLines.empty() ? r.seconds : r.outLines.front().seconds,
            fixtures::timeLimit(bound, kRoom))
      << "past the bound";
}

INSTANTIATE_TEST_SUITE_P(Cases, Hazards, ::testing::ValuesIn(hazards()), testName);

// When the user asks for the libraries' diagnostics, they say why no window opened (the toolkit,
// or OpenCV's logger with the library's error where the toolkit says nothing); the run still
// ends with the one message and status 1.
TEST_F(NoDisplay, TheLibrariesSayWhyWhenAsked) {
  if (!fixtures::hasWindowSupport()) GTEST_SKIP() << "no window back-end: nothing is tried";
  for (const std::vector<EnvChange>& env :
       {std::vector<EnvChange>{{"DISPLAY", kDeadX}}, std::vector<EnvChange>{}}) {
    SCOPED_TRACE(env.empty() ? "nothing at all" : "an X display that refuses");
    const RunResult r = watch(env, "DEBUG");
    fixtures::expectExit(r, 1);
    ASSERT_FALSE(r.outLines.empty());
    EXPECT_EQ(r.outLines.back().text + "\n", kNoDisplay) << r.out;
    EXPECT_EQ(r.out.find("Start reading device"), std::string::npos) << r.out;
    EXPECT_NE(r.err, "") << "the libraries' account";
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
    EXPECT_LT(r.seconds, fixtures::timeLimit(0, kRoom)) << "at once, not after the display's bound";
  }
}

// During a run on a working X server no window is made but the run's own: every window created
// on the root comes from one client, the run's, and the only ones mapped are "Motion Window" and
// "Threshold window". A source that cannot be opened makes none at all.
TEST_F(NoDisplay, OnlyTheRunsOwnWindowsAreMadeOrMapped) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string missing = dir_.file("missing.avi");
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "the clip plays" : "a source that cannot be opened");
    fixtures::XWindowLog log(liveX().display());
    ASSERT_TRUE(log.ok());
    const RunResult r = watch({{"DISPLAY", kLiveX}}, nullptr, opens ? clip_ : missing);
    fixtures::expectExit(r, opens ? 0 : 1);
    EXPECT_EQ(r.out, opens ? fixtures::startAndEnd(clip_) : fixtures::openError(missing));
    const std::vector<fixtures::XWindowLog::Window> windows = log.windows();
    if (!opens) {
      EXPECT_TRUE(windows.empty()) << windows.size() << " windows created";
      continue;
    }
    std::multiset<std::string> mapped;
    for (const auto& window : windows) {
      EXPECT_EQ(log.clientOf(window.id), log.clientOf(windows.front().id))
          << "window 0x" << std::hex << window.id << " is another client's";
      if (window.mapped) mapped.insert(window.title);
    }
    std::ostringstream all;
    for (const auto& window : windows) {
      all << std::hex << "0x" << window.id
          << (window.mapped ? " mapped \"" + window.title + "\"" : "") << "\n";
    }
    EXPECT_EQ(mapped, (std::multiset<std::string>{"Motion Window", "Threshold window"}))
        << all.str();
  }
}

// Starts on X servers that reset when their last client leaves, as xvfb-run's does, several at a
// time: runs one after another on one server, and runs each on a fresh server, four at once.
// Every one plays, with nothing on stderr.
TEST_F(NoDisplay, EveryStartOnAServerThatResetsPlays) {
  SKIP_WITHOUT_WINDOWS(dir_);
  fixtures::XvfbServer shared(fixtures::XvfbServer::kResets);
  ASSERT_TRUE(shared.ok());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<fixtures::XvfbServer>> fresh;
    std::vector<std::unique_ptr<fixtures::Child>> runs;
    for (int i = 0; i < 4; ++i) {
      const bool onShared = i == 0;
      if (!onShared) {
        fresh.push_back(std::make_unique<fixtures::XvfbServer>(fixtures::XvfbServer::kResets));
        ASSERT_TRUE(fresh.back()->ok());
      }
      const std::string display = onShared ? shared.display() : fresh.back()->display();
      runs.push_back(std::make_unique<fixtures::Child>(options({{"DISPLAY", display}})));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(i) +
                   (i == 0 ? " on the shared server" : " on a fresh server"));
      const RunResult r = runs[i]->wait();
      fixtures::expectExit(r, 0);
      EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
      EXPECT_EQ(r.err, "");
    }
  }
}

// A display that answered its first client and never answers another: the run's own connection
// is the first, so the clip plays where the toolkit needs one connection (Qt), and where it
// opens another (GTK) the run ends with the message; within the bound either way, never a hang.
TEST_F(NoDisplay, ADisplayThatAnswersOnlyItsFirstClientIsNeverWaitedOnForLong) {
  SKIP_WITHOUT_WINDOWS(dir_);
  fixtures::RelayXDisplay relay(liveX().display());
  ASSERT_TRUE(relay.ok());
  const RunResult r = watch({{"DISPLAY", relay.display()}});
  EXPECT_EQ(r.err, "");
  if (r.exitCode == 0) {
    EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
  } else {
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, kNoDisplay);
  }
  ASSERT_FALSE(r.outLines.empty());
  EXPECT_LT(r.outLines.front().seconds, fixtures::timeLimit(kEveryTry + 2, kRoom))
      << "past the bound";
  EXPECT_TRUE(relay.connections() > 1 || r.exitCode == 0)
      << "the run's only connection was answered, and it did not play";
}

// A start starved of the processor, at nice 15 on a core shared with a busy loop, keeps working
// while its windows are made: it is waited for, and plays.
TEST_F(NoDisplay, AStarvedStartStillPlays) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string taskset = fixtures::requiredProgram("taskset");
  const std::string nice = fixtures::requiredProgram("nice");
  ASSERT_FALSE(taskset.empty() || nice.empty());
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
  RunOptions busy;
  busy.argv = {taskset, "-c", std::to_string(core), "/bin/sh", "-c", "while :; do :; done"};
  busy.timeoutSeconds = 600;
  fixtures::Child loop(busy);
  RunOptions starved = options({{"DISPLAY", kLiveX}});
  starved.argv.insert(starved.argv.begin(),
                      {taskset, "-c", std::to_string(core), nice, "-n", "15"});
  const RunResult r = fixtures::run(starved);
  ::kill(loop.pid(), SIGKILL);
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(clip_));
  EXPECT_EQ(r.err, "");
}

// Where the environment as it is stalls (a silent session bus), the run goes on in a fresh image
// of the program in the next variant, with every descriptor but the standard streams closed,
// which opens the source again and plays it. The secret in the source's name shows masked in the
// process list in every image, and in no image's environment.
TEST_F(NoDisplay, ARunThatGoesOnInAFreshImageKeepsItsSourceMasked) {
  SKIP_WITHOUT_WINDOWS(dir_);
  std::filesystem::copy_file(clip_, dir_.file("cam:s3cret@door.avi"));
  RunOptions run = options({{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kMuteBus}}, nullptr,
                           "cam:s3cret@door.avi");
  run.cwd = dir_.path();
  // A descriptor the program was started with beside the standard streams (a pipe's write end,
  // without O_CLOEXEC): the fresh image holds it no longer, while the run plays on.
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);
  fixtures::Child child(run);
  ::close(inherited[1]);
  ::fcntl(inherited[0], F_SETFD, FD_CLOEXEC);
  bool closed = false;
  // An image shows its arguments as they came, masked, until it writes them as one line.
  const std::string want = run.argv[0] + " cam:***@door.avi 100" + '\0';
  std::set<std::string> shown;
  bool masked = false;
  while (!child.pump(0.02)) {
    const std::string now = fixtures::processArguments(child.pid());
    masked = masked || now == want;
    if (masked && !now.empty()) shown.insert(now);
    EXPECT_EQ(masked ? now.find("s3cret") : std::string::npos, std::string::npos) << now;
    std::ifstream environ("/proc/" + std::to_string(child.pid()) + "/environ");
    const std::string variables((std::istreambuf_iterator<char>(environ)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(variables.find("s3cret"), std::string::npos);
    pollfd end{inherited[0], POLLIN, 0};
    closed = closed || (::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0);
  }
  const RunResult r = child.wait();
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd("cam:***@door.avi"));
  EXPECT_EQ(r.err, "");
  for (const std::string& arguments : shown) {
    EXPECT_TRUE(arguments == want ||
                arguments == run.argv[0] + '\0' + "cam:***@door.avi" + '\0' + "100" + '\0')
        << arguments;
  }
  ASSERT_FALSE(r.outLines.empty());
  EXPECT_GT(r.outLines.front().seconds, 5) << "no stall: the case tests nothing";
  EXPECT_TRUE(closed) << "the fresh image still held a descriptor it was started with";
  ::close(inherited[0]);
}

// A source that cannot be read twice (a FIFO) is not opened again in a fresh image: where the
// environment as it is stalls, the run ends with the no-display message.
TEST_F(NoDisplay, ASourceThatCannotBeReadTwiceEndsWhereTheFirstTryStalls) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string fifo = dir_.file("feed");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ifstream in(clip_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The writer ends once the run has read the whole clip or has gone (EPIPE: SIGPIPE is
  // blocked in its thread, so that it does not end the test).
  std::thread writer([&fifo, &bytes] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  const RunResult r =
      watch({{"DISPLAY", kLiveX}, {"DBUS_SESSION_BUS_ADDRESS", kMuteBus}}, nullptr, fifo);
  // A writer still at work (opening, or writing into a full pipe) is let finish: what it still
  // writes is read, to its end.
  const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  for (char sink[65536]; drain >= 0;) {
    pollfd ready{drain, POLLIN, 0};
    ::poll(&ready, 1, 1000);
    const ssize_t n = ::read(drain, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  writer.join();
  if (drain >= 0) ::close(drain);
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, kNoDisplay);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds, fixtures::timeLimit(5, kRoom));
}

// The windows on X load no GL driver, whose start (Mesa's, with LLVM) would come on top of the
// toolkit's at every start: while the clip plays, the program maps nothing from a driver folder.
TEST_F(NoDisplay, TheWindowsOnXLoadNoGlDriver) {
  SKIP_WITHOUT_WINDOWS(dir_);
  fixtures::Child child(options({{"DISPLAY", kLiveX}}, nullptr, longClip()));
  ASSERT_TRUE(child.waitForFirstLine(60)) << child.soFar().out << child.soFar().err;
  std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
  std::set<std::string> drivers;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t at = line.find("/dri/");
    if (at != std::string::npos) drivers.insert(line.substr(line.rfind(' ', at) + 1));
  }
  EXPECT_FALSE(child.pump(0)) << "still playing while its mappings were read";
  EXPECT_EQ(drivers, std::set<std::string>());
}

// In a Wayland session with a working compositor the windows open there, not on the X server
// beside it: as the environment is, and when a silent session bus has the buses turned off.
TEST_F(NoDisplay, AWaylandSessionOpensTheWindowsOnTheCompositor) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string xwininfo = fixtures::requiredProgram("xwininfo");
  ASSERT_FALSE(xwininfo.empty());
  const std::string clip = longClip();
  for (const std::optional<std::string>& bus :
       {std::optional<std::string>(), std::optional(kMuteBus)}) {
    SCOPED_TRACE(bus ? "a silent session bus" : "every bus answers");
    fixtures::Child child(options({{"XDG_SESSION_TYPE", "wayland"},
                                   {"WAYLAND_DISPLAY", kLiveWayland},
                                   {"DISPLAY", kLiveX},
                                   {"DBUS_SESSION_BUS_ADDRESS", bus}},
                                  nullptr, clip));
    ASSERT_TRUE(child.waitForFirstLine(60)) << child.soFar().out << child.soFar().err;
    const RunResult tree = xWindowTree(xwininfo);
    EXPECT_FALSE(child.pump(0)) << "still playing while the X server's windows were listed";
    EXPECT_EQ(tree.out.find("Motion Window"), std::string::npos) << tree.out;
    EXPECT_EQ(child.soFar().out, "Start reading device: " + clip + "\n");
  }
}

// Where the session bus and the accessibility bus it names answer, the toolkit's accessibility
// bridge joins that bus, as a screen reader needs: it is a client there while the run plays.
TEST_F(NoDisplay, AccessibilityKeepsWorkingWhereTheBusesAnswer) {
  SKIP_WITHOUT_WINDOWS(dir_);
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

}  // namespace
