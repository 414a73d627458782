// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Unless the user set OPENCV_LOG_LEVEL, silences the console diagnostics of the libraries under
// the program: OpenCV's logger, FFmpeg's (through OPENCV_FFMPEG_LOGLEVEL, unless set), GLib's log
// writer, which GStreamer's warnings go through, and Qt's message handler. Fatal errors still
// print through each library's default; standard error itself is left alone. Call it once.
void quietLibraryLogs();

}  // namespace stirwatch
