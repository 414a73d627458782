// SPDX-License-Identifier: Apache-2.0
#include "display/display_check.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dbus/dbus.h>
#include <xcb/xcb.h>

namespace stirwatch {
namespace {

// How long a display server may take to answer a new client.
constexpr std::chrono::seconds kAnswerBound(5);

enum class Answer { kAnswers, kRefuses, kSilent };

// Runs `talk` on a thread of its own and waits for it at most kAnswerBound. A thread still
// blocked then is left so: it holds only its own connections, which end with the process.
Answer answerWithinBound(std::function<bool()> talk) {
  std::promise<bool> answered;
  std::future<bool> outcome = answered.get_future();
  std::thread([talk = std::move(talk)](std::promise<bool> result) { result.set_value(talk()); },
              std::move(answered))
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

// Qt's list of platforms (the manual page, ENVIRONMENT), each name lower-cased and without its
// options.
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

// The session bus's address as libdbus finds it (init_session_address, _dbus_lookup_user_bus);
// empty for its built-in autolaunch, which is not tried.
std::string sessionBusAddress() {
  const std::string given = envOr("DBUS_SESSION_BUS_ADDRESS", "");
  if (!given.empty()) return given;
  const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return "";
  const std::string path = std::string(runtime) + "/bus";
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::getuid() ||
      !S_ISSOCK(status.st_mode)) {
    return "";
  }
  char* const escaped = dbus_address_escape_value(path.c_str());
  if (escaped == nullptr) return "";
  const std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

void closeBus(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// A private connection to the bus at `address`, registered with its Hello; null when it fails.
DBusConnection* openBus(const std::string& address) {
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
  if (connection == nullptr) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!dbus_bus_register(connection, nullptr)) {
    closeBus(connection);
    return nullptr;
  }
  return connection;
}

constexpr int kCallBoundMs = static_cast<int>(kAnswerBound.count()) * 1000;

// The reply to `call` (consumed), or null for an error or no answer.
DBusMessage* ask(DBusConnection* bus, DBusMessage* call) {
  if (call == nullptr) return nullptr;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCallBoundMs, nullptr);
  dbus_message_unref(call);
  return reply;
}

// The first boolean of the reply, itself or in a variant; false for anything else.
bool firstBoolean(DBusMessage* reply) {
  if (reply == nullptr) return false;
  DBusMessageIter it;
  dbus_bool_t value = FALSE;
  if (dbus_message_iter_init(reply, &it)) {
    DBusMessageIter inner;
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &inner);
      it = inner;
    }
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_BOOLEAN) {
      dbus_message_iter_get_basic(&it, &value);
    }
  }
  dbus_message_unref(reply);
  return value != FALSE;
}

DBusMessage* call(const char* service, const char* path, const char* interface,
                  const char* method) {
  return dbus_message_new_method_call(service, path, interface, method);
}

// Whether the session bus names an accessibility bus that Qt's bridge would open
// (DBusConnection::serviceRegistered): org.a11y.Bus has an owner and accessibility is on.
bool a11yWanted(DBusConnection* bus) {
  DBusMessage* hasOwner =
      call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
  const char* const service = "org.a11y.Bus";
  if (hasOwner == nullptr) return false;
  dbus_message_append_args(hasOwner, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
  if (!firstBoolean(ask(bus, hasOwner))) return false;
  if (std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr) return true;
  for (const char* property : {"ScreenReaderEnabled", "IsEnabled"}) {
    DBusMessage* get = call(service, "/org/a11y/bus", DBUS_INTERFACE_PROPERTIES, "Get");
    const char* const interface = "org.a11y.Status";
    if (get == nullptr) return false;
    dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    if (firstBoolean(ask(bus, get))) return true;
  }
  return false;
}

// The accessibility bus's address from org.a11y.Bus, or empty.
std::string a11yAddress(DBusConnection* bus) {
  DBusMessage* reply =
      ask(bus, call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  if (reply == nullptr) return "";
  const char* address = nullptr;
  std::string result;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
    result = address;
  }
  dbus_message_unref(reply);
  return result;
}

// The X display's AT_SPI_BUS, the accessibility bus's address on the default screen's root
// window, as Qt's xcb platform reads it (QXcbNativeInterface, "AtspiBus"); empty when there is
// none.
std::string atSpiBusOnX() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  std::string address;
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return address;
  }
  const char name[] = "AT_SPI_BUS";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (atom != nullptr && atom->atom != XCB_ATOM_NONE && screens.rem > 0) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, screens.data->root, atom->atom, XCB_ATOM_STRING, 0, 1024),
        nullptr);
    if (property != nullptr) {
      address.assign(static_cast<const char*>(xcb_get_property_value(property)),
                     static_cast<std::size_t>(xcb_get_property_value_length(property)));
      std::free(property);
    }
  }
  std::free(atom);
  xcb_disconnect(connection);
  return address;
}

// An accessibility bus at `address` registers a client, or fails outright: either way nothing
// waits on it for ever.
void tryBus(const std::string& address) {
  DBusConnection* bus = address.empty() ? nullptr : openBus(address);
  if (bus != nullptr) closeBus(bus);
}

// Talks to the buses that Qt's accessibility bridge and GTK's would open, as they would: the
// session bus and the accessibility bus it names, the one AT_SPI_BUS_ADDRESS names, and, on X,
// the one the display names. True once done, whatever they said, since a bus that refuses or
// fails is given up at once by the bridges too.
bool busesAnswer(const std::string& session, bool onX) {
  tryBus(envOr("AT_SPI_BUS_ADDRESS", ""));
  DBusConnection* bus = session.empty() ? nullptr : openBus(session);
  if (bus == nullptr) return true;  // without a session bus, Qt's bridge stops there
  if (onX) tryBus(atSpiBusOnX());
  if (a11yWanted(bus)) tryBus(a11yAddress(bus));
  closeBus(bus);
  return true;
}

}  // namespace

DisplayVerdict checkDisplay() {
  for (const std::string& name : platformNames()) {
    Answer answer;
    if (name == "xcb") {
      if (envOr("DISPLAY", "").empty()) continue;  // xcb fails at once
      answer = answerWithinBound(xAnswers);
    } else if (name.rfind("wayland", 0) == 0) {
      // A socket handed over by the compositor can be connected only once: it is Qt's.
      if (std::getenv("WAYLAND_SOCKET") != nullptr) return {false, name};
      answer = answerWithinBound(waylandAnswers);
    } else if (name.empty()) {
      continue;
    } else {
      return {false, name};  // a platform that needs no display server, or none known here
    }
    if (answer == Answer::kSilent) return {true, ""};
    if (answer == Answer::kAnswers) return {false, name};
  }
  return {false, ""};
}

void boundDesktopConnections(const DisplayVerdict& display) {
  if (std::getenv("GDK_BACKEND") == nullptr) {
    if (display.platform == "xcb") ::setenv("GDK_BACKEND", "x11,wayland", 1);
    if (display.platform.rfind("wayland", 0) == 0) ::setenv("GDK_BACKEND", "wayland,x11", 1);
  }
  std::string session = sessionBusAddress();
  if (session.find("autolaunch:") != std::string::npos) session.clear();
  const bool onX = display.platform == "xcb";
  if (answerWithinBound([session, onX] { return busesAnswer(session, onX); }) == Answer::kSilent) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
}

}  // namespace stirwatch
