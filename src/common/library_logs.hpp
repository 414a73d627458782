// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Keeps the libraries' console diagnostics quiet (OpenCV's, FFmpeg's, Qt's, libwayland's, and
// GLib's, which GStreamer's and GTK's go through) but for fatal errors, unless OPENCV_LOG_LEVEL
// or OPENCV_FFMPEG_LOGLEVEL asks for them; a Qt logging rule the user set stays. Call it once,
// before any display is asked for. True when OPENCV_LOG_LEVEL asks for the diagnostics.
bool quietLibraryLogs();

}  // namespace stirwatch
