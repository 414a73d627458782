// SPDX-License-Identifier: Apache-2.0
#include "common/library_logs.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <opencv2/core/utils/logger.hpp>

namespace stirwatch {
namespace {

QtMessageHandler qtDefault = nullptr;
std::atomic<bool> qtDiagnostics{false};

// What ends the process while a QtFatalExit lives; no message: Qt's fatal error aborts as usual.
std::atomic<const char*> endingMessage{nullptr};
std::atomic<int> endingStatus{0};

[[noreturn]] void endWith(const char* message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::_Exit(endingStatus.load());
}

// Qt's wayland platform ends the process itself, with _exit(), right after saying this.
bool waylandGone(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The Wayland connection"));
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const char* const armed = endingMessage.load();
  const bool ends = armed != nullptr && (type == QtFatalMsg || waylandGone(type, message));
  if (qtDiagnostics.load() || (type == QtFatalMsg && !ends)) qtDefault(type, context, message);
  if (ends) endWith(armed);  // Qt aborts once a fatal message returns from here
}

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

}  // namespace

void quietLibraryLogs() {
  namespace logging = cv::utils::logging;
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", /*overwrite=*/0);
  const char* const level = std::getenv("OPENCV_LOG_LEVEL");
  if (level == nullptr || *level == '\0') logging::setLogLevel(logging::LOG_LEVEL_SILENT);
  // The global level as OpenCV read the variable, whatever the spelling ("info", "I", "*:D");
  // a level given for some tags only leaves it as it was.
  const bool diagnostics = logging::getLogLevel() >= logging::LOG_LEVEL_INFO;
  qtDiagnostics.store(diagnostics);
  qtDefault = qInstallMessageHandler(onQtMessage);
  if (!diagnostics) g_log_set_writer_func(quietGlibEntry, nullptr, nullptr);
}

QtFatalExit::QtFatalExit(const char* message, int status) {
  endingStatus.store(status);
  endingMessage.store(message);
}

QtFatalExit::~QtFatalExit() {
  endingMessage.store(nullptr);
}

}  // namespace stirwatch
