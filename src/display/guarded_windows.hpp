// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "common/exit_status.hpp"
#include "display/display_windows.hpp"
#include "motion/motion_report.hpp"

namespace stirwatch {

// The one message for a run that finds no graphical display, on standard output.
inline const char* const kNoDisplay = "Error opening windows: no graphical display\n";

// While it lives, Qt's fatal error (no platform starts) or its warning that the Wayland
// connection broke ends the process at once with `message` on standard output and `status`,
// running no destructor; Qt's own message is handed on as a critical one, so that the libraries'
// log level (quietLibraryLogs) decides whether it shows. At most one lives at a time.
class QtFatalExit {
 public:
  QtFatalExit(const char* message, int status);
  ~QtFatalExit();
  QtFatalExit(const QtFatalExit&) = delete;
  QtFatalExit& operator=(const QtFatalExit&) = delete;
};

// The two windows, made under Qt's verdict on the display: Qt's fatal error while they are made
// (no platform starts) ends the process with kNoDisplay and kFailure.
class GuardedWindows {
 public:
  GuardedWindows() { noDisplay_.reset(); }
  static void drawReport(cv::Mat& img, const MotionReport& report) {
    DisplayWindows::drawReport(img, report);
  }
  void show(const cv::Mat& img, const cv::Mat& imgThresh) { windows_.show(img, imgThresh); }
  int pollKey() { return windows_.pollKey(); }

 private:
  // First, so that it is armed before the windows are made.
  std::optional<QtFatalExit> noDisplay_{std::in_place, kNoDisplay, kFailure};
  DisplayWindows windows_;
};

}  // namespace stirwatch
