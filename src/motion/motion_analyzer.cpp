// SPDX-License-Identifier: Apache-2.0
#include "motion/motion_analyzer.hpp"

#include <opencv2/imgproc.hpp>

namespace stirwatch {

// Turns a frame into a report: analyze() updates the background model, cleans the resulting mask,
// then filters its outer contours by area, overwriting the previous frame's buffers.
void cleanMask(const cv::Mat& imgDelta, cv::Mat& imgThresh) {
  // Shadow pixels, at 127, exceed 25 and become 255, so they count as motion.
  cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // Erosion first: a lone pixel vanishes for good, while a 5x5 block shrinks to 3x3 and is grown
  // back to 5x5 by the dilation.
  cv::erode(imgThresh, imgThresh, kernel);
  cv::dilate(imgThresh, imgThresh, kernel);
}

MotionReport reportMotion(const cv::Mat& imgThresh, std::int64_t minArea, Contours& contours) {
  cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  const double minAreaValue = static_cast<double>(minArea);
  MotionReport report;
  for (const std::vector<cv::Point>& contour : contours) {
    // The area is that of the polygon through the border pixels' centres, so a 3x3 block measures
    // 4, not 9; an area equal to the minimum counts.
    if (cv::contourArea(contour, false) < minAreaValue) continue;
    report.regions.push_back(cv::boundingRect(contour));
    report.status = kStatusMotion;
    report.statusColor = kRed;
  }
  return report;
}

MotionAnalyzer::MotionAnalyzer(std::int64_t minArea)
    : minArea_(minArea), mog2_(cv::createBackgroundSubtractorMOG2(500, 16.0, true)) {}

MotionReport MotionAnalyzer::analyze(const cv::Mat& img) {
  mog2_->apply(img, imgDelta_, -1.0);
  cleanMask(imgDelta_, imgThresh_);
  return reportMotion(imgThresh_, minArea_, contours_);
}

}  // namespace stirwatch
