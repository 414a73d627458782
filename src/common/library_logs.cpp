// SPDX-License-Identifier: Apache-2.0
#include "common/library_logs.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

#include <glib.h>
#include <opencv2/core/utils/logger.hpp>

#include "display/toolkit_environment.hpp"

namespace stirwatch {
namespace {

bool fatal(GLogLevelFlags level) {
  return (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0;
}

// Every GLib message ends here: g_log's default handler formats it and hands it on, and
// structured logging comes directly.
GLogWriterOutput quietGlibEntry(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
  if (fatal(level)) return g_log_writer_default(level, fields, count, data);
  return G_LOG_WRITER_HANDLED;
}

void dropWaylandEntry(const char* /*format*/, va_list /*arguments*/) {}

// libwayland-client writes its log (wl_log) to stderr through one handler per process, shared by
// every user of the library: Qt's wayland platform and GTK. Without the library there is nothing
// to quiet. The library stays loaded.
void quietWaylandLog() {
  void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  using LogFunction = void (*)(const char*, va_list);
  using SetHandler = void (*)(LogFunction);
  const auto setHandler =
      reinterpret_cast<SetHandler>(::dlsym(library, "wl_log_set_handler_client"));
  if (setHandler != nullptr) setHandler(dropWaylandEntry);
}

// The toolkits' own switches for their logs, unless the user has set them.
void quietToolkitLogs() {
  for (const ToolkitVariable& row : toolkitVariables()) {
    if (row.role == ToolkitRole::kQuietLogs) ::setenv(row.name, row.value, /*overwrite=*/0);
  }
}

}  // namespace

bool quietLibraryLogs() {
  namespace logging = cv::utils::logging;
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", /*overwrite=*/0);
  const char* const level = std::getenv("OPENCV_LOG_LEVEL");
  if (level == nullptr || *level == '\0') logging::setLogLevel(logging::LOG_LEVEL_SILENT);
  // The global level as OpenCV read the variable, whatever the spelling ("info", "I", "*:D");
  // a level given for some tags only leaves it as it was.
  const bool diagnostics = logging::getLogLevel() >= logging::LOG_LEVEL_INFO;
  if (!diagnostics) {
    quietToolkitLogs();
    g_log_set_writer_func(quietGlibEntry, nullptr, nullptr);
    quietWaylandLog();
  }
  return diagnostics;
}

}  // namespace stirwatch
