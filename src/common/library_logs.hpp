// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Keeps the libraries' console diagnostics quiet (OpenCV's, FFmpeg's, Qt's, and GLib's, which
// GStreamer's go through) but for fatal errors, unless OPENCV_LOG_LEVEL or OPENCV_FFMPEG_LOGLEVEL
// asks for them. Call it once, before any window is made; QtFatalExit needs it.
void quietLibraryLogs();

// While it lives, Qt's fatal error (no platform starts) or its warning that the Wayland
// connection broke ends the process at once with `message` on standard output and `status`,
// running no destructor. At most one lives at a time.
class QtFatalExit {
 public:
  QtFatalExit(const char* message, int status);
  ~QtFatalExit();
  QtFatalExit(const QtFatalExit&) = delete;
  QtFatalExit& operator=(const QtFatalExit&) = delete;
};

}  // namespace stirwatch
