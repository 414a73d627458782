#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <xcb/xcb.h>

#include "display/display_windows.hpp"

namespace stirwatch {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Connects and completes the X handshake, authentication included, as the xcb platform will.
bool xDisplayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool waylandDisplayReachable() {
  const std::string name = envOr("WAYLAND_DISPLAY", "");
  if (name.empty()) return false;
  const std::string runtimeDir = envOr("XDG_RUNTIME_DIR", "");
  if (name.front() != '/' && runtimeDir.empty()) return false;
  const std::string path = name.front() == '/' ? name : runtimeDir + "/" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Qt platforms that draw without a display server.
bool needsNoDisplay(std::string_view platform) {
  for (std::string_view free : {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs"}) {
    if (platform == free) return true;
  }
  return false;
}

bool platformReachable(std::string_view platform) {
  if (needsNoDisplay(platform)) return true;
  if (platform == "xcb") return xDisplayReachable();
  if (platform.substr(0, 7) == "wayland") return waylandDisplayReachable();
  return false;
}

}  // namespace

bool displayReachable() {
  // QT_QPA_PLATFORM may list several platforms, "a;b", tried in turn; options follow a ':'.
  const std::string platforms = envOr("QT_QPA_PLATFORM", "");
  if (platforms.empty()) return xDisplayReachable() || waylandDisplayReachable();
  std::string_view rest = platforms;
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    if (platformReachable(entry.substr(0, entry.find(':')))) return true;
  }
  return false;
}

}  // namespace stirwatch
