// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Points standard error at /dev/null, where every library writes its own diagnostics (OpenCV,
// FFmpeg, GStreamer, GLib, the window toolkits, Mesa, libjpeg), and keeps OpenCV's logger, which
// writes its lower levels on standard output, silent; unless the user asked for the diagnostics
// with OPENCV_LOG_LEVEL at any level but silent. Call it once, before the libraries start.
void quietLibraries();

}  // namespace stirwatch
