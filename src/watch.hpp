// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "output/exit_status.hpp"
#include "output/messages.hpp"

namespace stirwatch {

constexpr int kEscKey = 27;  // the key code that ends the run

// The run over the opened `webcam`: shows each frame's analysis until a read fails ("Device
// closed") or Esc; a cv::Exception ends it with one message naming its stage. `guard` bounds the
// making of the windows (arm() before, disarm() once they exist); when the library cannot make
// them, failed() tries on elsewhere and returns only when the run is to end with kNoDisplay.
// The exit status.
template <typename Windows, typename Analyzer, typename Source, typename Pause, typename Guard>
int watch(Source& webcam, const std::string& deviceID, std::int64_t minArea, Pause&& pause,
          Guard& guard, std::FILE* out = stdout) {
  enum class Stage { kWindows, kPreparing, kFrames };
  Stage stage = Stage::kWindows;
  try {
    guard.arm();
    Windows windows;
    guard.disarm();
    stage = Stage::kPreparing;
    pause(std::chrono::seconds(2));
    cv::Mat img;
    Analyzer analyzer(minArea);
    say(out, kStartReading, deviceID);
    stage = Stage::kFrames;
    while (webcam.read(img)) {
      if (img.empty()) continue;
      const auto report = analyzer.analyze(img);
      windows.drawReport(img, report);
      windows.show(img, analyzer.imgThresh());
      if (windows.pollKey() == kEscKey) return kOk;
    }
    say(out, kDeviceClosed, deviceID);
    return kOk;
  } catch (const cv::Exception& e) {
    switch (stage) {
      case Stage::kWindows:
        // The library's account, for a user who asked for its diagnostics (OPENCV_LOG_LEVEL):
        // a toolkit that cannot start may say nothing of its own (GTK's).
        CV_LOG_ERROR(nullptr, "the windows could not be made: " << oneLine(e.err));
        guard.failed();
        say(out, kNoDisplay);
        break;
      case Stage::kPreparing:
        say(out, kPreparingError, oneLine(e.err));
        break;
      case Stage::kFrames:
        say(out, kFrameError, oneLine(e.err));
        break;
    }
    return kFailure;
  }
}

}  // namespace stirwatch
