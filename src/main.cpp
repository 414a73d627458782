// SPDX-License-Identifier: Apache-2.0
// stirwatch <source> <minArea>: shows the moving blobs of a camera, video file or stream.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "arguments/min_area.hpp"
#include "capture/capture_source.hpp"
#include "display/display_windows.hpp"
#include "guard/window_guard.hpp"
#include "motion/motion_analyzer.hpp"
#include "output/exit_status.hpp"
#include "output/library_output.hpp"
#include "output/messages.hpp"
#include "output/standard_streams.hpp"
#include "secrets/command_line.hpp"
#include "watch.hpp"

namespace {

// Takes a run from the command line to its exit status: streams, arguments, source and window
// backend are settled in turn, and then watch() gets the open source, the guard and sleepFor as
// its way to wait.
void sleepFor(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything is opened, or the guard's record or the source could land on descriptor
  // 0, 1 or 2. A failure returns without a message, since standard output may be missing.
  if (!stirwatch::fillClosedStandardStreams()) return stirwatch::kFailure;
  stirwatch::WindowGuard guard(argc, argv);
  // In a relaunched image argv[1] is already masked, so the source has to come from the guard's
  // record.
  const std::vector<std::string>& arguments = guard.arguments();
  if (arguments.size() < 2) {
    stirwatch::say(stdout, stirwatch::kHowToRun);
    return stirwatch::kOk;
  }
  if (arguments.size() < 3) {
    stirwatch::say(stdout, stirwatch::kHowToRunWithMinArea);
    return stirwatch::kUsage;
  }
  const std::string& deviceID = arguments[1];
  const std::int64_t minArea = stirwatch::readMinArea(arguments[2]);
  // Overwrites the strings behind argv; deviceID stays whole because it refers to the guard's own
  // copy.
  stirwatch::maskCommandLine(argc, argv);
  stirwatch::quietLibraries();

  stirwatch::CaptureSource webcam;
  if (!webcam.open(deviceID)) {
    stirwatch::say(stdout, stirwatch::kOpenError, deviceID);
    return stirwatch::kFailure;
  }
  if (stirwatch::windowBackend().empty()) {
    stirwatch::say(stdout, stirwatch::kNoWindowSupport);
    return stirwatch::kFailure;
  }
  guard.allowRelaunch(stirwatch::canBeOpenedAgain(deviceID));
  return stirwatch::watch<stirwatch::DisplayWindows, stirwatch::MotionAnalyzer>(
      webcam, deviceID, minArea, sleepFor, guard);
}
