// SPDX-License-Identifier: Apache-2.0
// The display check against the platform Qt itself would start, in-process, for a table of
// environments: X and Wayland servers present or not, every form of QT_QPA_PLATFORM, and plugins
// present, missing or found through Qt's search-path variables.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_check.hpp"
#include "display_servers.hpp"
#include "fixtures.hpp"

namespace {

// Every variable the check reads; each case sets the ones it names and unsets the rest.
const char* const kVariables[] = {"DISPLAY",         "WAYLAND_DISPLAY",
                                  "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                                  "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH",
                                  "QT_PLUGIN_PATH"};

// Placeholders in the table, replaced by what the fixture started or made.
const std::string kLiveX = "<live X>";
const std::string kDeadX = "<dead X>";
// These texts are matched whole by resolve(), so a placeholder works only as a variable's entire
// value: "wayland;offscreen" passes through untouched, and so would a placeholder put inside a
// longer string.
const std::string kWayland = "<wayland compositor>";  // answers a round trip
const std::string kMute = "<mute wayland socket>";    // takes the connection, never answers
const std::string kWaylandPath = "<wayland compositor's path>";
const std::string kExtraFolder = "<extra plugins>";  // holds vnc, directly and in platforms/
const std::string kExtraRoot = "<extra root>";       // its parent, as a QT_PLUGIN_PATH entry

// One X server is shared by the suite, while the sockets and plugin folders are built anew for
// each test. SetUp() saves the variables in kVariables before anything changes them, environment()
// rewrites them as often as a test likes, and TearDown() puts the saved values back.
class DisplayCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new fixtures::XvfbServer(); }
  static void TearDownTestSuite() {
    delete x_;
    // Cleared so that no stale pointer is left if the suite is set up again in the same process,
    // as with repeated runs.
    x_ = nullptr;
  }

  // A fatal failure here makes GoogleTest skip the test body but still call TearDown(). If the X
  // server is the cause, saved_ is still empty, so nothing is restored, which is right because
  // nothing was changed.
  void SetUp() override {
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(deadX_.ok());
    for (const char* name : kVariables) {
      // The value is copied into a string at once, since a later setenv() or unsetenv() may
      // invalidate the pointer. An unset variable is kept as nullopt, distinct from one set to "".
      const char* value = std::getenv(name);
      saved_.emplace_back(name,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    runtime_ = dir_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
    // Not the default name, so a case that reaches this socket must have read WAYLAND_DISPLAY.
    wayland_ = std::make_unique<fixtures::WaylandSocket>(runtime_, "wayland-7",
                                                         fixtures::WaylandSocket::kAnswering);
    mute_ = std::make_unique<fixtures::WaylandSocket>(runtime_, "wayland-8");
    // wayland-0 is the name a Wayland client uses when WAYLAND_DISPLAY is unset. It answers in
    // every test, so "nothing set" and "WAYLAND_DISPLAY empty" must come out false although a
    // working compositor is there.
    defaultName_ = std::make_unique<fixtures::WaylandSocket>(runtime_, "wayland-0",
                                                             fixtures::WaylandSocket::kAnswering);
    ASSERT_TRUE(wayland_->ok() && mute_->ok() && defaultName_->ok());

    // Qt's plugin folder as the check will see it: xcb, offscreen, minimal, eglfs, linuxfb, a
    // plugin whose metadata names it wayland, and offscreen again under the file name of the
    // wayland-egl plugin, since a plugin is known by its metadata alone.
    const std::string real = stirwatch::qtPluginFolder() + "/platforms/";
    ownFolder_ = dir_.file("qt");
    ::mkdir(ownFolder_.c_str(), 0700);
    ::mkdir((ownFolder_ + "/platforms").c_str(), 0700);
    link(real + "libqxcb.so", ownFolder_ + "/platforms/libqxcb.so");
    link(real + "libqoffscreen.so", ownFolder_ + "/platforms/libqoffscreen.so");
    link(real + "libqminimal.so", ownFolder_ + "/platforms/libqminimal.so");
    // eglfs and linuxfb are really present, so the false expected for them comes from how they
    // behave without a device and not from a missing plugin.
    link(real + "libqeglfs.so", ownFolder_ + "/platforms/libqeglfs.so");
    link(real + "libqlinuxfb.so", ownFolder_ + "/platforms/libqlinuxfb.so");
    // Supplies the wayland key without needing Qt's own Wayland plugin to be installed.
    link(FAKE_WAYLAND_PLUGIN, ownFolder_ + "/platforms/libqwayland-generic.so");
    // A check that went by file names would find wayland-egl here and, with the answering
    // compositor, say true where the table expects false.
    link(real + "libqoffscreen.so", ownFolder_ + "/platforms/libqwayland-egl.so");
    emptyFolder_ = dir_.file("empty");
    ::mkdir(emptyFolder_.c_str(), 0700);
    extraRoot_ = dir_.file("extra");
    ::mkdir(extraRoot_.c_str(), 0700);
    ::mkdir((extraRoot_ + "/platforms").c_str(), 0700);
    // vnc is linked only here and not in ownFolder_, so it can be found only through the
    // search-path variables.
    link(real + "libqvnc.so", extraRoot_ + "/platforms/libqvnc.so");
  }

  void TearDown() override {
    // A variable that was unset before the test is unset again, not left as an empty string.
    for (const auto& [name, value] : saved_) set(name, value);
  }

  void link(const std::string& target, const std::string& path) {
    // symlink() succeeds even when its target does not exist, so without this test a plugin that
    // is not installed would leave a dangling link and show up later as a puzzling wrong answer.
    ASSERT_EQ(::access(target.c_str(), R_OK), 0) << target << " is not installed";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  }

  static void set(const std::string& name, const std::optional<std::string>& value) {
    // Tests whether there is a value, not whether it has text: "" is set as an empty variable, and
    // only nullopt unsets it.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::string resolve(const std::string& value) const {
    if (value == kLiveX) return x_->display();
    if (value == kDeadX) return deadX_.display();
    // The bare socket name, which has to be joined to XDG_RUNTIME_DIR; kWaylandPath gives the full
    // path and so works without that variable.
    if (value == kWayland) return wayland_->name();
    if (value == kMute) return mute_->name();
    if (value == kWaylandPath) return runtime_ + "/" + wayland_->name();
    if (value == kExtraFolder) return extraRoot_ + "/platforms";
    // The first entry does not exist, so the check must split the list at the colon and go on to
    // the second, where the plugin lies under platforms/.
    if (value == kExtraRoot) return "/nonexistent:" + extraRoot_;
    return value;
  }

  // Applies exactly these variables, with XDG_RUNTIME_DIR at the fixture's runtime folder.
  void environment(const std::vector<fixtures::EnvChange>& changes) {
    // Clearing comes first, so no row inherits a listed variable from the row before. The runtime
    // folder is set next and the row's own changes last, which lets a row remove XDG_RUNTIME_DIR
    // with nullopt.
    for (const char* name : kVariables) ::unsetenv(name);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    for (const auto& [name, value] : changes) {
      set(name, value ? std::optional<std::string>(resolve(*value)) : std::nullopt);
    }
  }

  static fixtures::XvfbServer* x_;
  fixtures::DeadXDisplay deadX_;
  // Declared before the sockets, so destroyed after them: they live in a folder beneath this one.
  fixtures::TempDir dir_;
  std::string runtime_, ownFolder_, emptyFolder_, extraRoot_;
  std::unique_ptr<fixtures::WaylandSocket> wayland_, mute_, defaultName_;
  std::vector<fixtures::EnvChange> saved_;
};

fixtures::XvfbServer* DisplayCheck::x_ = nullptr;

TEST_F(DisplayCheck, FollowsThePlatformQtWouldStart) {
  struct Case {
    const char* what;
    std::vector<fixtures::EnvChange> env;
    bool reachable;
  };
  // In a list, an entry that fails cleanly gives way to the next, while one that would hang or end
  // the process settles the answer. With "wayland;offscreen", the absent socket wayland-none leads
  // on to offscreen and true, but the mute socket gives false, because Qt would never get as far
  // as offscreen.
  const std::vector<Case> cases = {
      {"nothing set", {}, false},
      {"DISPLAY empty", {{"DISPLAY", ""}}, false},
      {"dead X", {{"DISPLAY", kDeadX}}, false},
      {"live X", {{"DISPLAY", kLiveX}}, true},
      {"no runtime folder, live X", {{"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", std::nullopt}}, true},
      // Qt's default is xcb: a compositor alone is no help unless the session says Wayland.
      {"Wayland compositor only", {{"WAYLAND_DISPLAY", kWayland}}, false},
      {"Wayland compositor, Wayland session",
       {{"WAYLAND_DISPLAY", kWayland}, {"XDG_SESSION_TYPE", "wayland"}},
       true},
      {"Wayland compositor, Wayland session on GNOME",
       {{"WAYLAND_DISPLAY", kWayland},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_DESKTOP", "gnome"}},
       true},
      {"session type is matched exactly",
       {{"WAYLAND_DISPLAY", kWayland}, {"XDG_SESSION_TYPE", "Wayland"}},
       false},
      {"Wayland compositor and live X", {{"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kLiveX}}, true},
      {"mute socket and live X", {{"WAYLAND_DISPLAY", kMute}, {"DISPLAY", kLiveX}}, true},
      {"Wayland session, no compositor, falls back to live X",
       {{"WAYLAND_DISPLAY", "wayland-none"}, {"DISPLAY", kLiveX}, {"XDG_SESSION_TYPE", "wayland"}},
       true},
      {"Wayland session, mute socket: Qt would wait on it",
       {{"WAYLAND_DISPLAY", kMute}, {"DISPLAY", kLiveX}, {"XDG_SESSION_TYPE", "wayland"}},
       false},
      {"wayland, compositor",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kWayland}},
       true},
      {"wayland, mute socket", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", kMute}}, false},
      {"wayland, no socket",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-none"}},
       false},
      {"wayland, WAYLAND_DISPLAY empty",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", ""}},
       false},
      {"wayland, default socket name", {{"QT_QPA_PLATFORM", "wayland"}}, true},
      {"wayland, absolute socket path, no runtime folder",
       {{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", kWaylandPath},
        {"XDG_RUNTIME_DIR", std::nullopt}},
       true},
      {"wayland, relative name, no runtime folder",
       {{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", kWayland},
        {"XDG_RUNTIME_DIR", std::nullopt}},
       false},
      {"wayland-egl: its file is there but holds offscreen",
       {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", kWayland}},
       false},
      {"list: no compositor, then offscreen",
       {{"QT_QPA_PLATFORM", "wayland;offscreen"}, {"WAYLAND_DISPLAY", "wayland-none"}},
       true},
      {"list: mute socket, then offscreen",
       {{"QT_QPA_PLATFORM", "wayland;offscreen"}, {"WAYLAND_DISPLAY", kMute}},
       false},
      {"X11 session, live X", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", kLiveX}}, true},
      {"X11 session, dead X", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", kDeadX}}, false},
      {"QT_QPA_PLATFORM empty counts as unset",
       {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", kLiveX}},
       true},
      {"xcb, live X", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", kLiveX}}, true},
      {"xcb, dead X", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", kDeadX}}, false},
      {"XCB, live X: names are case-blind",
       {{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", kLiveX}},
       true},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"Offscreen with options", {{"QT_QPA_PLATFORM", "Offscreen:fontconfig"}}, true},
      {"offscreen with a space is no name", {{"QT_QPA_PLATFORM", " offscreen"}}, false},
      {"minimal", {{"QT_QPA_PLATFORM", "minimal"}}, true},
      {"a name with no plugin", {{"QT_QPA_PLATFORM", "nosuch"}, {"DISPLAY", kLiveX}}, false},
      {"list: missing, then offscreen", {{"QT_QPA_PLATFORM", "nosuch;offscreen"}}, true},
      {"list: dead xcb, then minimal",
       {{"QT_QPA_PLATFORM", "xcb;minimal"}, {"DISPLAY", kDeadX}},
       true},
      {"list: wayland-egl missing, then live xcb",
       {{"QT_QPA_PLATFORM", "wayland-egl;xcb"}, {"WAYLAND_DISPLAY", kWayland}, {"DISPLAY", kLiveX}},
       true},
      {"list: empty entry, then offscreen", {{"QT_QPA_PLATFORM", ";offscreen"}}, true},
      {"list: dead xcb only", {{"QT_QPA_PLATFORM", "xcb;nosuch"}, {"DISPLAY", kDeadX}}, false},
      // These end the process when their device is missing, before any later entry is tried.
      {"eglfs", {{"QT_QPA_PLATFORM", "eglfs"}}, false},
      {"eglfs, then offscreen", {{"QT_QPA_PLATFORM", "eglfs;offscreen"}}, false},
      {"linuxfb", {{"QT_QPA_PLATFORM", "linuxfb"}}, false},
      {"vnc is not in Qt's folder here", {{"QT_QPA_PLATFORM", "vnc"}}, false},
      {"vnc through QT_QPA_PLATFORM_PLUGIN_PATH",
       {{"QT_QPA_PLATFORM", "vnc"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", kExtraFolder}},
       true},
      {"vnc through QT_PLUGIN_PATH",
       {{"QT_QPA_PLATFORM", "vnc"}, {"QT_PLUGIN_PATH", kExtraRoot}},
       true},
      {"QT_QPA_PLATFORM_PLUGIN_PATH adds to Qt's folder",
       {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", "/nonexistent"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment(c.env);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
    EXPECT_EQ(stirwatch::displayReachable(ownFolder_), c.reachable);
  }
}

// With no plugin anywhere, Qt can start nothing, whatever display there is.
TEST_F(DisplayCheck, NoPluginsNoPlatform) {
  // Only the first row spells out its type; the element type of the list is deduced from it, and
  // the other rows' braces convert to it.
  for (const std::vector<fixtures::EnvChange>& env :
       {std::vector<fixtures::EnvChange>{{"DISPLAY", kLiveX}},
        {{"QT_QPA_PLATFORM", "offscreen"}},
        {{"QT_QPA_PLATFORM", "minimal;xcb"}, {"DISPLAY", kLiveX}}}) {
    // Labels the row by its last change, with placeholders unresolved, as in "DISPLAY=<live X>".
    // back() needs at least one change in each row.
    SCOPED_TRACE(env.back().first + "=" + env.back().second.value_or(""));
    environment(env);
    // offscreen needs no display and is reachable in the table above, so here only the missing
    // plugin can make it false.
    EXPECT_FALSE(stirwatch::displayReachable(emptyFolder_));
  }
}

// Qt's own folder, as the library reports it, holds the platforms every Qt 5 build ships.
TEST_F(DisplayCheck, QtsOwnFolder) {
  environment({{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_TRUE(stirwatch::displayReachable());
  // This also clears QT_QPA_PLATFORM from the step before, so the answer now rests on Qt's
  // default, xcb, and the live server.
  environment({{"DISPLAY", kLiveX}});
  EXPECT_TRUE(stirwatch::displayReachable());
  // The same plugins with a dead server: the true just above therefore depended on the server and
  // not merely on finding xcb.
  environment({{"DISPLAY", kDeadX}});
  EXPECT_FALSE(stirwatch::displayReachable());
  // A live X server does not rescue a platform that was named explicitly and has no plugin; there
  // is no fallback to the default.
  environment({{"QT_QPA_PLATFORM", "nosuch"}, {"DISPLAY", kLiveX}});
  EXPECT_FALSE(stirwatch::displayReachable());
}

}  // namespace
