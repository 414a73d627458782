// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stirwatch {

inline const std::string kStatusReady = "READY";
inline const std::string kStatusMotion = "MOTION DETECTED";
inline const cv::Scalar kGreen(0, 255, 0, 0);
inline const cv::Scalar kRed(0, 0, 255, 0);

// The verdict on one frame: "READY" in green with no regions, or "MOTION DETECTED" in red with
// the bounding rectangle of every contour that counts, in the order the contours were found.
struct MotionReport {
  std::string status = kStatusReady;
  cv::Scalar statusColor = kGreen;
  std::vector<cv::Rect> regions;
};

}  // namespace stirwatch
