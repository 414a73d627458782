// SPDX-License-Identifier: Apache-2.0
#include "display/display_windows.hpp"

#include <string_view>
#include <utility>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

namespace stirwatch {

#if !defined(STIRWATCH_OPENCV_NAMES_UI_FRAMEWORK)
namespace {

// The "GUI:" entry of OpenCV's build summary, "NONE" for a build without a back-end. A summary
// without one names no back-end either way: the windows are tried.
std::string builtBackend() {
  const std::string info = cv::getBuildInformation();
  const std::string_view key = "GUI:";
  const std::size_t entry = info.find(key);
  // A missing key passes its npos through, so the one test below covers both that case and a key
  // with nothing but blanks after it.
  const std::size_t at =
      entry == std::string::npos ? entry : info.find_first_not_of(" \t", entry + key.size());
  if (at == std::string::npos) return "unknown";
  // "GUI:   GTK3\n" gives "GTK3". If no blank follows the name, the length comes out too large and
  // substr stops at the end of the text.
  const std::string name = info.substr(at, info.find_first_of(" \t\r\n", at) - at);
  return name == "NONE" ? std::string() : name;
}

}  // namespace
#endif

std::string windowBackend() {
#if defined(STIRWATCH_OPENCV_NAMES_UI_FRAMEWORK)
  return cv::currentUIFramework();
#else
  return builtBackend();
#endif
}

// If namedWindow throws, the destructor does not run, so destroyWindow is never called for a
// window that failed to open.
NamedWindow::NamedWindow(std::string title) : title_(std::move(title)) {
  cv::namedWindow(title_, cv::WINDOW_NORMAL);
}

NamedWindow::~NamedWindow() {
  cv::destroyWindow(title_);
}

void DisplayWindows::drawReport(cv::Mat& img, const MotionReport& report) {
  for (const cv::Rect& region : report.regions) {
    const cv::Point farCorner(region.x + region.width, region.y + region.height);
    cv::rectangle(img, region.tl(), farCorner, kBlue, 1, cv::LINE_AA, 0);
  }
  cv::putText(img, report.status, cv::Point(10, 20), cv::FONT_HERSHEY_PLAIN, 1.2,
              report.statusColor, 2, cv::LINE_8, false);
}

void DisplayWindows::show(const cv::Mat& img, const cv::Mat& imgThresh) {
  // imshow hands over the image, but the window is painted only while events are processed, so
  // pollKey has to follow.
  cv::imshow(window1_.title(), img);
  cv::imshow(window2_.title(), imgThresh);
}

int DisplayWindows::pollKey() {
  // A delay of 0 would wait for a key without limit.
  return cv::waitKey(1);
}

}  // namespace stirwatch
