// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Keeps the libraries' console diagnostics quiet (OpenCV's, FFmpeg's, Qt's, libwayland's, and
// GLib's, which GStreamer's and GTK's go through) but for fatal errors, unless OPENCV_LOG_LEVEL
// or OPENCV_FFMPEG_LOGLEVEL asks for them. Call it once, before any display is asked for.
void quietLibraryLogs();

}  // namespace stirwatch
