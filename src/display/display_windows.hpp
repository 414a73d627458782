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

// One window of the library, created with WINDOW_NORMAL and destroyed with its owner. A failure
// to create it surfaces as the library's cv::Exception.
class NamedWindow {
 public:
  explicit NamedWindow(const char* title);
  ~NamedWindow();
  NamedWindow(const NamedWindow&) = delete;
  NamedWindow& operator=(const NamedWindow&) = delete;
  const char* title() const { return title_; }

 private:
  const char* title_;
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
