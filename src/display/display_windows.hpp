// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "motion/motion_report.hpp"

namespace stirwatch {

inline const char* const kMotionWindow = "Motion Window";
inline const char* const kThresholdWindow = "Threshold window";
inline const cv::Scalar kBlue(255, 0, 0, 0);  // the outline of every region

// OpenCV's window back-end as OpenCV names it ("QT5", "GTK3", ...); empty for a build without one.
std::string windowBackend();

// One window of the library, created with WINDOW_NORMAL and destroyed with its owner; it keeps
// its own copy of the title, so any text may name it. A failure to create it surfaces as the
// library's cv::Exception.
class NamedWindow {
 public:
  explicit NamedWindow(std::string title);
  ~NamedWindow();
  NamedWindow(const NamedWindow&) = delete;
  NamedWindow& operator=(const NamedWindow&) = delete;
  const std::string& title() const { return title_; }

 private:
  std::string title_;
};

// Owns the two windows: "Motion Window" then "Threshold window" on construction, destroyed in
// the reverse order; a window already made is destroyed even when the next one fails.
class DisplayWindows {
 public:
  DisplayWindows() = default;

  // Outlines every region in blue, then writes the status in its colour at the top left, on top.
  static void drawReport(cv::Mat& img, const MotionReport& report);

  // Shows the annotated frame, then the cleaned mask.
  void show(const cv::Mat& img, const cv::Mat& imgThresh);

  // Hands control to the windowing system for up to 1 ms; the key code, or -1 for none.
  int pollKey();

 private:
  NamedWindow window1_{kMotionWindow};
  NamedWindow window2_{kThresholdWindow};
};

}  // namespace stirwatch
