// SPDX-License-Identifier: Apache-2.0
// stirwatch <source> <minArea>: shows the moving blobs of a camera, video file or stream.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "common/arguments.hpp"
#include "common/exit_status.hpp"
#include "common/library_logs.hpp"
#include "common/messages.hpp"
#include "common/standard_streams.hpp"
#include "display/display_check.hpp"
#include "display/display_windows.hpp"
#include "motion/motion_analyzer.hpp"
#include "motion/motion_report.hpp"
#include "run/watch.hpp"

namespace {

const char* const kNoDisplay = "Error opening windows: no graphical display\n";

void sleepFor(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

// The two windows, made under Qt's verdict on the display: Qt's fatal error while they are made
// (no platform starts) ends the process with kNoDisplay and status 1.
class Windows {
 public:
  Windows() { noDisplay_.reset(); }
  static void drawReport(cv::Mat& img, const stirwatch::MotionReport& report) {
    stirwatch::DisplayWindows::drawReport(img, report);
  }
  void show(const cv::Mat& img, const cv::Mat& imgThresh) { windows_.show(img, imgThresh); }
  int pollKey() { return windows_.pollKey(); }

 private:
  // First, so that it is armed before the windows are made.
  std::optional<stirwatch::QtFatalExit> noDisplay_{std::in_place, kNoDisplay, stirwatch::kFailure};
  stirwatch::DisplayWindows windows_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!stirwatch::fillClosedStandardStreams()) return stirwatch::kFailure;
  if (argc < 2) {
    stirwatch::say(stdout, "How to run:\n\tstirwatch [camera ID]\n");
    return stirwatch::kOk;
  }
  if (argc < 3) {
    stirwatch::say(stdout, "How to run:\n\tstirwatch [camera ID] [min area]\n");
    return stirwatch::kUsage;
  }
  const std::string deviceID = argv[1];
  const std::int64_t minArea = stirwatch::readMinArea(argv[2]);

  stirwatch::quietLibraryLogs();
  stirwatch::CaptureSource webcam;
  if (!webcam.open(deviceID)) {
    stirwatch::say(stdout, "Error opening video capture device: ", deviceID);
    return stirwatch::kFailure;
  }
  if (stirwatch::displayWouldHang()) {
    stirwatch::say(stdout, kNoDisplay);
    return stirwatch::kFailure;
  }
  return stirwatch::watch<Windows, stirwatch::MotionAnalyzer>(webcam, deviceID, minArea, sleepFor);
}
