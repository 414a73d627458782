// SPDX-License-Identifier: Apache-2.0
// stirwatch <source> <minArea>: shows the moving blobs of a camera, video file or stream.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "capture/capture_source.hpp"
#include "common/decimal.hpp"
#include "common/library_logs.hpp"
#include "common/standard_streams.hpp"
#include "display/display_check.hpp"
#include "display/display_windows.hpp"
#include "motion/motion_analyzer.hpp"
#include "run/watch.hpp"

namespace {

// Armed before the windows are made and disarmed once they are: Qt's fatal error while it
// looks for a platform ends the process with the no-display message and status 1.
struct QtVerdictOnTheDisplay {
  std::optional<stirwatch::QtFatalExit> noDisplay{std::in_place, stirwatch::kNoDisplay,
                                                  stirwatch::kFailure};
};

// The two windows, made under Qt's verdict on the display.
class Windows : private QtVerdictOnTheDisplay, public stirwatch::DisplayWindows {
 public:
  Windows() { noDisplay.reset(); }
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
    stirwatch::say(stdout, stirwatch::kNoDisplay);
    return stirwatch::kFailure;
  }
  return stirwatch::watch<Windows, stirwatch::MotionAnalyzer>(webcam, deviceID, minArea,
                                                              stirwatch::sleepFor);
}
