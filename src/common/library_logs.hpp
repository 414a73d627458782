#pragma once

namespace stirwatch {

// Unless the user set OPENCV_LOG_LEVEL, silences the console diagnostics of the libraries under
// the program: OpenCV's logger, FFmpeg's (through OPENCV_FFMPEG_LOGLEVEL, unless set), GLib's and
// so GStreamer's log handlers, and Qt's message handler. Fatal errors still print through each
// library's default, and standard error itself is left alone. Call it once, first thing.
void quietLibraryLogs();

}  // namespace stirwatch
