// SPDX-License-Identifier: Apache-2.0
// camera_probe <source> <minArea>: the program's run over the source, its capture source, motion
// analyzer and frame loop, with windows that print instead of showing and without the 2 s pause.
// Prints "open failed", or one line per frame the run analyses, "<width>x<height>" and then
// " x,y,w,h" for each region that counts, and last "end"; each line is written out as it comes.

#include <chrono>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "arguments/min_area.hpp"
#include "capture/capture_source.hpp"
#include "motion/motion_analyzer.hpp"
#include "motion/motion_report.hpp"
#include "output/library_output.hpp"
#include "watch.hpp"

namespace {

// Prints what the run would draw on each frame: its size, then every region.
struct PrintingWindows {
  static void drawReport(cv::Mat& img, const stirwatch::MotionReport& report) {
    std::string line = std::to_string(img.cols) + "x" + std::to_string(img.rows);
    for (const cv::Rect& r : report.regions) {
      line += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
              std::to_string(r.width) + "," + std::to_string(r.height);
    }
    std::puts(line.c_str());
  }
  void show(const cv::Mat&, const cv::Mat&) {}
  int pollKey() { return -1; }
};

// The probe makes no windows: nothing to bound.
struct NoGuard {
  void arm() {}
  void disarm() {}
  void failed() {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, for a caller that watches
  stirwatch::quietLibraries();
  stirwatch::CaptureSource source;
  if (!source.open(argv[1])) {
    std::puts("open failed");
    return 1;
  }
  std::FILE* messages = std::fopen("/dev/null", "w");  // the run's own messages are not the probe's
  if (messages == nullptr) return 1;
  NoGuard guard;
  const int status = stirwatch::watch<PrintingWindows, stirwatch::MotionAnalyzer>(
      source, argv[1], stirwatch::readMinArea(argv[2]), [](std::chrono::nanoseconds) {}, guard,
      messages);
  std::fclose(messages);
  std::puts("end");
  return status;
}
