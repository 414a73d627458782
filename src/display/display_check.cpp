// SPDX-License-Identifier: Apache-2.0
#include "display/display_check.hpp"

#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace stirwatch {
namespace {

// How long a display server may take to answer a new client.
constexpr std::chrono::seconds kAnswerBound(5);

enum class Answer { kAnswers, kRefuses, kSilent };

// Runs `talk` on a thread of its own and waits for it at most kAnswerBound. A thread still
// blocked then is left so: it holds only its own connection, which ends with the process.
Answer answerWithinBound(bool (*talk)()) {
  std::promise<bool> answered;
  std::future<bool> outcome = answered.get_future();
  std::thread([talk](std::promise<bool> result) { result.set_value(talk()); }, std::move(answered))
      .detach();
  if (outcome.wait_for(kAnswerBound) == std::future_status::timeout) return Answer::kSilent;
  return outcome.get() ? Answer::kAnswers : Answer::kRefuses;
}

// The X connection and its handshake, as the xcb platform opens them from DISPLAY.
bool xAnswers() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

// The connection and the first round trip of the wayland platforms, through the same client
// library, which finds the socket from WAYLAND_DISPLAY and XDG_RUNTIME_DIR. Without that
// library no wayland platform can load.
bool waylandAnswers() {
  void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  using Connect = void* (*)(const char*);
  using RoundTrip = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(::dlsym(library, "wl_display_connect"));
  const auto roundTrip = reinterpret_cast<RoundTrip>(::dlsym(library, "wl_display_roundtrip"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "wl_display_disconnect"));
  if (connect == nullptr || roundTrip == nullptr || disconnect == nullptr) return false;
  void* display = connect(nullptr);
  if (display == nullptr) return false;
  const bool ok = roundTrip(display) >= 0;
  disconnect(display);
  return ok;
}

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Qt's list of platforms, each name lower-cased and without its options after ':': the entries of
// QT_QPA_PLATFORM, else wayland then xcb in a Wayland session, else xcb. Debian's Qt 5 takes the
// Wayland session's order on GNOME too; upstream's ignores XDG_SESSION_TYPE=wayland when
// XDG_CURRENT_DESKTOP or XDG_SESSION_DESKTOP contains "gnome", which Debian's patches remove.
// Servers are tried in that order until one answers or an entry needs none; one that refuses is
// passed over, as Qt passes over its platform.
std::vector<std::string> platformNames() {
  std::string list = envOr("QT_QPA_PLATFORM", "");
  if (list.empty()) list = envOr("XDG_SESSION_TYPE", "") == "wayland" ? "wayland;xcb" : "xcb";
  std::vector<std::string> names;
  std::string_view rest = list;
  for (;;) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    std::string name(entry.substr(0, entry.find(':')));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
    if (entry.size() == rest.size()) return names;
    rest.remove_prefix(entry.size() + 1);
  }
}

}  // namespace

bool displayWouldHang() {
  for (const std::string& name : platformNames()) {
    Answer answer;
    if (name == "xcb") {
      if (envOr("DISPLAY", "").empty()) continue;  // xcb fails at once
      answer = answerWithinBound(xAnswers);
    } else if (name.rfind("wayland", 0) == 0) {
      // A socket handed over by the compositor can be connected only once: it is Qt's.
      if (std::getenv("WAYLAND_SOCKET") != nullptr) return false;
      answer = answerWithinBound(waylandAnswers);
    } else if (name.empty()) {
      continue;
    } else {
      return false;  // a platform that needs no display server, or none known here
    }
    if (answer == Answer::kSilent) return true;
    if (answer == Answer::kAnswers) return false;
  }
  return false;
}

}  // namespace stirwatch
