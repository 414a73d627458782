// SPDX-License-Identifier: Apache-2.0
// The limit stirwatch is measured against: the same library calls, in the same order and with
// the same parameters, written as one plain loop with nothing around them.
//
//   bare_loop SOURCE MINAREA            the whole pipeline, shown in two windows
//   bare_loop SOURCE MINAREA --stages   the same, then each stage's share of a frame
//   bare_loop SOURCE --decode-only      read every frame, nothing else
//
// It prints "start" just before the first read and "end" after the last, so that a driver can
// time it exactly as it times stirwatch.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>

namespace {

using Clock = std::chrono::steady_clock;

enum Stage { kRead, kSubtract, kClean, kDraw, kShow, kPoll, kStages };
const char* const kStageNames[kStages] = {"read",    "subtractor", "cleaning+contours",
                                          "drawing", "show",       "poll"};

void mark(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bare_loop SOURCE MINAREA [--stages] | bare_loop SOURCE --decode-only\n",
               stderr);
    return 2;
  }
  const bool decodeOnly = std::strcmp(argv[2], "--decode-only") == 0;
  const bool stages = argc > 3 && std::strcmp(argv[3], "--stages") == 0;
  const double minArea = decodeOnly ? 0.0 : static_cast<double>(std::atoll(argv[2]));

  cv::VideoCapture capture;
  if (!capture.open(argv[1], cv::CAP_ANY)) return 1;
  cv::Mat img;
  if (decodeOnly) {
    mark("start\n");
    while (capture.read(img)) {
    }
    mark("end\n");
    return 0;
  }

  cv::namedWindow("Motion Window", cv::WINDOW_NORMAL);
  cv::namedWindow("Threshold window", cv::WINDOW_NORMAL);
  cv::Mat imgDelta, imgThresh;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2(500, 16.0, true);
  std::vector<std::vector<cv::Point>> contours;
  double spent[kStages] = {};
  long frames = 0;
  Clock::time_point t = Clock::now();
  auto lap = [&](Stage stage) {
    if (!stages) return;
    const Clock::time_point now = Clock::now();
    spent[stage] += std::chrono::duration<double>(now - t).count();
    t = now;
  };

  mark("start\n");
  t = Clock::now();
  while (true) {
    const bool ok = capture.read(img);
    lap(kRead);
    if (!ok) break;
    if (img.empty()) continue;
    mog2->apply(img, imgDelta, -1.0);
    lap(kSubtract);
    cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::erode(imgThresh, imgThresh, kernel);
    cv::dilate(imgThresh, imgThresh, kernel);
    cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> regions;
    for (const auto& contour : contours) {
      if (cv::contourArea(contour, false) < minArea) continue;
      regions.push_back(cv::boundingRect(contour));
    }
    lap(kClean);
    for (const cv::Rect& r : regions) {
      cv::rectangle(img, r.tl(), cv::Point(r.x + r.width, r.y + r.height), cv::Scalar(255, 0, 0, 0),
                    1, cv::LINE_AA, 0);
    }
    const bool motion = !regions.empty();
    cv::putText(img, motion ? "MOTION DETECTED" : "READY", cv::Point(10, 20),
                cv::FONT_HERSHEY_PLAIN, 1.2,
                motion ? cv::Scalar(0, 0, 255, 0) : cv::Scalar(0, 255, 0, 0), 2, cv::LINE_8, false);
    lap(kDraw);
    cv::imshow("Motion Window", img);
    cv::imshow("Threshold window", imgThresh);
    lap(kShow);
    const int key = cv::waitKey(1);
    lap(kPoll);
    ++frames;
    if (key == 27) break;
  }
  mark("end\n");
  if (stages) {
    double total = 0;
    for (double s : spent) total += s;
    for (int i = 0; i < kStages; ++i) {
      std::printf("stage %s %.4f %.1f%%\n", kStageNames[i], 1000.0 * spent[i] / frames,
                  100.0 * spent[i] / total);
    }
  }
  cv::destroyWindow("Threshold window");
  cv::destroyWindow("Motion Window");
  return 0;
}
