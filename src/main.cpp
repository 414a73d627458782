// SPDX-License-Identifier: Apache-2.0
// stirwatch <source> <minArea>: shows the moving blobs of a camera, video file or stream.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "common/decimal.hpp"
#include "common/library_logs.hpp"
#include "common/standard_streams.hpp"
#include "display/display_check.hpp"
#include "display/display_windows.hpp"
#include "motion/motion_analyzer.hpp"

namespace {

enum ExitStatus : int { kOk = 0, kFailure = 1, kUsage = 2 };

const char* const kNoDisplay = "Error opening windows: no graphical display\n";

// Every message goes to standard output and is written out at once.
void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void say(std::string_view text, std::string_view deviceID) {
  std::string line;
  line.reserve(text.size() + deviceID.size() + 1);
  line.append(text).append(deviceID).append("\n");
  say(line);
}

// The library's description of an error on one line: each line break, with the blanks around
// it, becomes one space.
std::string oneLine(const std::string& text) {
  std::string line;
  bool pendingSpace = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace) {
      if (c == ' ' || c == '\t') continue;
      line += ' ';
      pendingSpace = false;
    }
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// How far the run got, which names what a library error interrupted.
enum class Stage { kWindows, kPreparing, kFrames };

// The run after the source is open: windows, the pause, the frame loop, the shut-down. Owners
// are declared in order of acquisition, so they are released in reverse on every way out.
int watch(stirwatch::CaptureSource& webcam, const std::string& deviceID, std::int64_t minArea) {
  if (stirwatch::displayWouldHang()) {
    say(kNoDisplay);
    return kFailure;
  }
  Stage stage = Stage::kWindows;
  try {
    // Qt ends the process when it can start no platform: our message and status instead.
    auto noDisplay = std::make_optional<stirwatch::QtFatalExit>(kNoDisplay, kFailure);
    stirwatch::DisplayWindows windows;
    noDisplay.reset();
    stage = Stage::kPreparing;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cv::Mat img;
    stirwatch::MotionAnalyzer analyzer(minArea);
    say("Start reading device: ", deviceID);
    stage = Stage::kFrames;
    while (webcam.read(img)) {
      if (img.empty()) continue;
      const stirwatch::MotionReport report = analyzer.analyze(img);
      windows.drawReport(img, report);
      windows.show(img, analyzer.imgThresh());
      if (windows.pollKey() == stirwatch::kEscKey) return kOk;
    }
    say("Device closed: ", deviceID);
    return kOk;
  } catch (const cv::Exception& e) {
    switch (stage) {
      case Stage::kWindows:
        say("Error opening windows: ", oneLine(e.err));
        break;
      case Stage::kPreparing:
        say("Error preparing the analysis: ", oneLine(e.err));
        break;
      case Stage::kFrames:
        say("Error processing frame: ", oneLine(e.err));
        break;
    }
    return kFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!stirwatch::fillClosedStandardStreams()) return kFailure;
  if (argc < 2) {
    say("How to run:\n\tstirwatch [camera ID]\n");
    return kOk;
  }
  if (argc < 3) {
    say("How to run:\n\tstirwatch [camera ID] [min area]\n");
    return kUsage;
  }
  const std::string deviceID = argv[1];
  const std::int64_t minArea = stirwatch::readMinArea(argv[2]);

  stirwatch::quietLibraryLogs();
  stirwatch::CaptureSource webcam;
  if (!webcam.open(deviceID)) {
    say("Error opening video capture device: ", deviceID);
    return kFailure;
  }
  return watch(webcam, deviceID, minArea);
}
