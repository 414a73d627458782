// SPDX-License-Identifier: Apache-2.0
#include "display/display_check.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLibrary>
#include <QtCore/QLibraryInfo>
#include <QtCore/QPluginLoader>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace stirwatch {
namespace {

// What a platform plugin declares itself to be, in its embedded metadata.
const char* const kPlatformInterface =
    "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";

// How long a compositor may take to answer one round trip.
constexpr int kWaylandAnswerMs = 2000;

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Qt's list of platforms to try: QT_QPA_PLATFORM when set and not empty; otherwise its built-in
// default xcb, put after wayland when XDG_SESSION_TYPE is exactly "wayland". No desktop name
// changes this in Qt 5.15.
std::string platformList() {
  const std::string chosen = envOr("QT_QPA_PLATFORM", "");
  if (!chosen.empty()) return chosen;
  return envOr("XDG_SESSION_TYPE", "") == "wayland" ? "wayland;xcb" : "xcb";
}

// The folders Qt searches for a platform plugin, in its order: QT_QPA_PLATFORM_PLUGIN_PATH itself
// and every plugin root, then the platforms/ of each. The roots are QT_PLUGIN_PATH's entries,
// Qt's own folder and the program's folder.
std::vector<QString> searchedFolders(const std::string& pluginFolder) {
  QStringList roots;
  for (const QString& entry :
       QString::fromLocal8Bit(envOr("QT_PLUGIN_PATH", "").c_str()).split(QLatin1Char(':'))) {
    if (!entry.isEmpty()) roots << entry;
  }
  roots << QString::fromStdString(pluginFolder);
  roots << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  std::vector<QString> folders;
  const QString direct = QString::fromLocal8Bit(envOr("QT_QPA_PLATFORM_PLUGIN_PATH", "").c_str());
  if (!direct.isEmpty()) {
    roots.prepend(direct);
    folders.push_back(direct);
    folders.insert(folders.end(), roots.begin() + 1, roots.end());
  }
  for (const QString& root : roots) folders.push_back(root + QStringLiteral("/platforms"));
  return folders;
}

// The keys of every platform plugin in those folders, lower-case, read from the metadata the
// plugins embed (the file name says nothing); plugins built for another Qt carry none.
std::set<std::string> installedPlatforms(const std::string& pluginFolder) {
  std::set<std::string> keys;
  for (const QString& folder : searchedFolders(pluginFolder)) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files)) {
      if (!QLibrary::isLibrary(file)) continue;
      const QJsonObject meta = QPluginLoader(dir.absoluteFilePath(file)).metaData();
      if (meta.value(QStringLiteral("IID")).toString() != QLatin1String(kPlatformInterface)) {
        continue;
      }
      const QJsonArray declared =
          meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
      for (const auto& key : declared) keys.insert(lower(key.toString().toStdString()));
    }
  }
  return keys;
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

enum class Start {
  kStarts,     // the platform comes up
  kFails,      // it fails and Qt goes on with the next entry
  kUnvouched,  // it may end the process or wait forever: a GPU or framebuffer platform, or a
               // Wayland socket that does not answer
};

// Asks the compositor at the socket that the Wayland client library would use (WAYLAND_DISPLAY,
// "wayland-0" when unset, an absolute path as is, any other name in XDG_RUNTIME_DIR) for one
// round trip, as the wayland platform does first: a wl_display.sync, answered by an event. When
// no socket takes the connection the platform fails and Qt goes on; one that takes it but does
// not answer would hold the platform forever or end the process.
Start waylandDisplayStart() {
  const std::string name = envOr("WAYLAND_DISPLAY", "wayland-0");
  if (name.empty()) return Start::kFails;
  const std::string runtimeDir = envOr("XDG_RUNTIME_DIR", "");
  if (name.front() != '/' && runtimeDir.empty()) return Start::kFails;
  const std::string path = name.front() == '/' ? name : runtimeDir + "/" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return Start::kFails;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Start::kFails;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return Start::kFails;
  }
  // Object 1 is wl_display; request 0 is sync, 12 bytes long, with the new callback's id 2.
  const std::uint32_t sync[3] = {1, 12u << 16, 2};
  bool ok = ::send(fd, sync, sizeof(sync), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(sync));
  pollfd answer{fd, POLLIN, 0};
  ok = ok && ::poll(&answer, 1, kWaylandAnswerMs) == 1 && (answer.revents & POLLIN) != 0;
  std::uint32_t event[2] = {};
  ok = ok && ::recv(fd, event, sizeof(event), MSG_WAITALL) == static_cast<ssize_t>(sizeof(event));
  ::close(fd);
  ok = ok && (event[0] == 1 || event[0] == 2) && (event[1] >> 16) >= 8;
  return ok ? Start::kStarts : Start::kUnvouched;
}

Start howItStarts(const std::string& platform) {
  if (platform == "offscreen" || platform == "minimal" || platform == "vnc") return Start::kStarts;
  if (platform == "xcb") return xDisplayReachable() ? Start::kStarts : Start::kFails;
  if (platform.rfind("wayland", 0) == 0) return waylandDisplayStart();
  return Start::kUnvouched;  // eglfs, linuxfb, minimalegl, and any platform unknown here
}

}  // namespace

std::string qtPluginFolder() {
  return QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString();
}

bool displayReachable() {
  return displayReachable(qtPluginFolder());
}

bool displayReachable(const std::string& pluginFolder) {
  // Entries are split at ';' and lose their options after ':'; the name is lower-cased but not
  // trimmed. A missing plugin and a platform that fails both pass on to the next entry.
  const std::set<std::string> installed = installedPlatforms(pluginFolder);
  const std::string platforms = platformList();
  std::string_view rest = platforms;
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    const std::string name = lower(entry.substr(0, entry.find(':')));
    if (installed.count(name) == 0) continue;
    switch (howItStarts(name)) {
      case Start::kStarts:
        return true;
      case Start::kFails:
        continue;
      case Start::kUnvouched:
        return false;
    }
  }
  return false;
}

}  // namespace stirwatch
