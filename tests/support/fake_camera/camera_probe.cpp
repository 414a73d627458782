// SPDX-License-Identifier: Apache-2.0
// camera_probe <source> <minArea>: reads the source through the program's capture source and
// analyses every frame with its motion analyzer, as a run of stirwatch does, without windows.
// Prints "open failed", or one line per non-empty frame, "<width>x<height>" and then
// " x,y,w,h" for each region that counts, and last "end".

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "common/decimal.hpp"
#include "common/library_logs.hpp"
#include "motion/motion_analyzer.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  stirwatch::quietLibraryLogs();
  stirwatch::CaptureSource source;
  if (!source.open(argv[1])) {
    std::puts("open failed");
    return 1;
  }
  stirwatch::MotionAnalyzer analyzer(stirwatch::readMinArea(argv[2]));
  cv::Mat img;
  while (source.read(img)) {
    if (img.empty()) continue;
    std::string line = std::to_string(img.cols) + "x" + std::to_string(img.rows);
    for (const cv::Rect& r : analyzer.analyze(img).regions) {
      line += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
              std::to_string(r.width) + "," + std::to_string(r.height);
    }
    std::puts(line.c_str());
  }
  std::puts("end");
  return 0;
}
