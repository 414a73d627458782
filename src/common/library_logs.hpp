// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Quiets the console diagnostics of the libraries under the program unless OPENCV_LOG_LEVEL asks
// for them (INFO, DEBUG or VERBOSE, as OpenCV reads the variable): Qt's messages and GLib's log
// writer, which GStreamer's warnings go through. OpenCV's logger is silenced only when the
// variable is unset or empty; otherwise it keeps the level OpenCV read. FFmpeg's follows
// OPENCV_FFMPEG_LOGLEVEL, silent unless set. Fatal errors still print, standard error itself is
// left alone, and the Qt message handler that QtFatalExit needs is installed in every case.
// Call it once, before any window is made.
void quietLibraryLogs();

// While it lives, a fatal error from Qt (raised when no platform plugin starts), or its warning
// that the Wayland connection broke (after which it ends the process itself), ends the process at
// once: `message` on standard output, flushed, then exit status `status`, with no destructor or
// exit handler run. Qt's own text goes to standard error first only when its diagnostics are let
// through. At most one lives at a time; needs quietLibraryLogs().
class QtFatalExit {
 public:
  QtFatalExit(const char* message, int status);
  ~QtFatalExit();
  QtFatalExit(const QtFatalExit&) = delete;
  QtFatalExit& operator=(const QtFatalExit&) = delete;
};

}  // namespace stirwatch
