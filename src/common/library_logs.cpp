// SPDX-License-Identifier: Apache-2.0
#include "common/library_logs.hpp"

#include <cstdlib>

#include <glib.h>
#include <QtCore/QtGlobal>
#include <opencv2/core/utils/logger.hpp>

namespace stirwatch {
namespace {

QtMessageHandler qtDefault = nullptr;

void quietQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && qtDefault != nullptr) qtDefault(type, context, message);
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
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", /*overwrite=*/0);
  if (std::getenv("OPENCV_LOG_LEVEL") != nullptr) return;
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  qtDefault = qInstallMessageHandler(quietQtMessage);
  g_log_set_writer_func(quietGlibEntry, nullptr, nullptr);
}

}  // namespace stirwatch
