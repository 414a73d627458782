#pragma once

#include <opencv2/core.hpp>

#include "motion/motion_report.hpp"

namespace stirwatch {

inline const char* const kMotionWindow = "Motion Window";
inline const char* const kThresholdWindow = "Threshold window";
constexpr int kEscKey = 27;

// True when the window back-end can reach a display: a QT_QPA_PLATFORM that needs none, an X
// server at DISPLAY that accepts a connection, or a Wayland compositor's socket. Creating a
// window without one aborts the process inside the library, so this is asked first.
bool displayReachable();

// Owns the two windows: "Motion Window" then "Threshold window" on construction, destroyed in
// the reverse order. A failure to create them surfaces as the library's cv::Exception.
class DisplayWindows {
 public:
  DisplayWindows();
  ~DisplayWindows();
  DisplayWindows(const DisplayWindows&) = delete;
  DisplayWindows& operator=(const DisplayWindows&) = delete;

  // Outlines every region in blue, then writes the status in its colour at the top left, on top.
  static void drawReport(cv::Mat& img, const MotionReport& report);

  // Shows the annotated frame, then the cleaned mask.
  void show(const cv::Mat& img, const cv::Mat& imgThresh);

  // Hands control to the windowing system for up to 1 ms; the key code, or -1 for none.
  int pollKey();
};

}  // namespace stirwatch
