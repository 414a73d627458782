// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include "motion/motion_report.hpp"

namespace stirwatch {

using Contours = std::vector<std::vector<cv::Point>>;

// Thresholds the subtractor's raw mask (0, 127 shadow, 255) at 25 into `imgThresh`, then erodes
// and dilates it in place with a 3x3 rectangle. `imgThresh` ends up holding only 0 and 255.
void cleanMask(const cv::Mat& imgDelta, cv::Mat& imgThresh);

// Finds the outer contours of `imgThresh` (left unchanged) into `contours` and reports every one
// whose unoriented area is not less than `minArea`.
MotionReport reportMotion(const cv::Mat& imgThresh, std::int64_t minArea, Contours& contours);

// Owns the background model and the buffers of the analysis, reused from frame to frame.
class MotionAnalyzer {
 public:
  explicit MotionAnalyzer(std::int64_t minArea);

  // Learns from `img` (non-empty, only read) and reports the moving blobs that count.
  MotionReport analyze(const cv::Mat& img);

  // The cleaned mask of the last analysed frame, empty before the first.
  const cv::Mat& imgThresh() const { return imgThresh_; }

 private:
  std::int64_t minArea_;
  cv::Mat imgDelta_;
  cv::Mat imgThresh_;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2_;
  Contours contours_;
};

}  // namespace stirwatch
