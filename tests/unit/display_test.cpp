// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "display/display_windows.hpp"
#include "motion/motion_report.hpp"

namespace {

using stirwatch::DisplayWindows;
using stirwatch::MotionReport;

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kRed(0, 0, 255);

MotionReport motion(std::vector<cv::Rect> regions) {
  MotionReport report;
  report.status = "MOTION DETECTED";
  report.statusColor = cv::Scalar(0, 0, 255, 0);
  report.regions = std::move(regions);
  return report;
}

// The core of an anti-aliased one-pixel stroke on black: pure blue, at near full strength.
::testing::AssertionResult isBlueCore(const cv::Mat& frame, cv::Point at) {
  const cv::Vec3b pixel = frame.at<cv::Vec3b>(at);
  if (pixel[1] == 0 && pixel[2] == 0 && pixel[0] >= 200) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << pixel << " at " << at;
}

cv::Mat blackFrame(cv::Size size = {200, 150}) {
  return cv::Mat::zeros(size, CV_8UC3);
}

// Pixels of the frame that are exactly `color`.
cv::Mat pixelsOf(const cv::Mat& frame, cv::Vec3b color) {
  cv::Mat mask;
  cv::inRange(frame, cv::Scalar(color[0], color[1], color[2]),
              cv::Scalar(color[0], color[1], color[2]), mask);
  return mask;
}

// The most common length of the horizontal runs of ink: the width of the upright strokes.
int strokeWidth(const cv::Mat& ink) {
  std::map<int, int> runs;
  for (int y = 0; y < ink.rows; ++y) {
    int run = 0;
    for (int x = 0; x <= ink.cols; ++x) {
      if (x < ink.cols && ink.at<uchar>(y, x) != 0) {
        ++run;
      } else if (run > 0) {
        ++runs[run];
        run = 0;
      }
    }
  }
  return std::max_element(runs.begin(), runs.end(),
                          [](const auto& l, const auto& r) { return l.second < r.second; })
      ->first;
}

// The status line is the plain Hershey font at 1.2 times its size with a pen of thickness 2,
// which the library rasterises as a round brush 3 pixels across. Its capitals stand on the
// baseline, row 20, and the first one starts just right of column 10. The library's own
// measure of such a line agrees: as tall as the font's height plus the pen, about as wide. Every
// pixel drawn is the status colour: with no regions, nothing else is drawn.
TEST(DrawReport, StatusTextHasItsSizeStrokeColourAndPlace) {
  struct Case {
    MotionReport report;
    cv::Rect ink;  // the bounding box of every drawn pixel
    cv::Vec3b color;
  };
  const Case cases[] = {
      {MotionReport{}, {11, 7, 60, 14}, kGreen},
      {motion({}), {11, 7, 175, 14}, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.status);
    cv::Mat frame = blackFrame({220, 40});
    DisplayWindows::drawReport(frame, c.report);
    cv::Mat ink;
    cv::cvtColor(frame, ink, cv::COLOR_BGR2GRAY);
    ink = ink != 0;
    const cv::Rect box = cv::boundingRect(ink);
    EXPECT_EQ(box, c.ink);
    EXPECT_EQ(box.br().y - 1, 20) << "the lowest row of ink is the baseline";
    EXPECT_EQ(strokeWidth(ink), 3);
    EXPECT_EQ(cv::countNonZero(pixelsOf(frame, c.color)), cv::countNonZero(ink))
        << "every drawn pixel is the pure status colour";

    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(c.report.status, cv::FONT_HERSHEY_PLAIN, 1.2, 2, &baseline);
    EXPECT_EQ(box.height, size.height + 2);
    EXPECT_NEAR(box.width, size.width, 3);
  }
}

TEST(DrawReport, RectangleFarCornerLiesOnePixelBeyondTheBlob) {
  const cv::Rect region(60, 70, 30, 20);
  cv::Mat frame = blackFrame();
  DisplayWindows::drawReport(frame, motion({region}));
  const int left = region.x, top = region.y;
  const int right = region.x + region.width, bottom = region.y + region.height;
  // The strokes' cores, midway along each side, are pure blue and the strongest of their
  // cross-section: the far sides run through x + width and y + height.
  EXPECT_TRUE(isBlueCore(frame, {left + 15, top}));
  EXPECT_TRUE(isBlueCore(frame, {left + 15, bottom}));
  EXPECT_TRUE(isBlueCore(frame, {left, top + 10}));
  EXPECT_TRUE(isBlueCore(frame, {right, top + 10}));
  EXPECT_GT(frame.at<cv::Vec3b>(top + 10, right)[0], frame.at<cv::Vec3b>(top + 10, right - 1)[0]);
  EXPECT_GT(frame.at<cv::Vec3b>(top + 10, right)[0], frame.at<cv::Vec3b>(top + 10, right + 1)[0]);
  EXPECT_GT(frame.at<cv::Vec3b>(bottom, left + 15)[0],
            frame.at<cv::Vec3b>(bottom - 1, left + 15)[0]);
  EXPECT_EQ(frame.at<cv::Vec3b>(top + 10, left + 15), cv::Vec3b(0, 0, 0)) << "inside stays";
  // The outline is one pixel thick: its blue and near-blue pixels hug the four sides.
  cv::Mat blueish;
  cv::inRange(frame, cv::Scalar(1, 0, 0), cv::Scalar(255, 0, 0), blueish);
  EXPECT_EQ(cv::boundingRect(blueish).br(), cv::Point(right + 2, bottom + 2) - cv::Point(0, 0))
      << "anti-aliasing spreads at most one pixel beyond the far side";
}

TEST(DrawReport, RectangleOnTheRightAndBottomEdgesIsClipped) {
  cv::Mat frame = blackFrame({120, 90});
  const cv::Rect region(80, 60, 40, 30);  // reaches the last column and row
  DisplayWindows::drawReport(frame, motion({region}));
  EXPECT_TRUE(isBlueCore(frame, {100, 60})) << "top side";
  EXPECT_TRUE(isBlueCore(frame, {80, 75})) << "left side";
  // The right and bottom sides fall at x = 120 and y = 90, outside: at most their fringe shows.
  EXPECT_LT(frame.at<cv::Vec3b>(75, 119)[0], 100) << "no right side inside the frame";
  EXPECT_LT(frame.at<cv::Vec3b>(89, 100)[0], 100) << "no bottom side inside the frame";
}

TEST(DrawReport, StatusTextLiesOverTheRectanglesItCrosses) {
  const cv::Rect region(4, 12, 180, 40);  // its top side runs through the status text
  cv::Mat textOnly = blackFrame();
  DisplayWindows::drawReport(textOnly, motion({}));
  const cv::Mat textPixels = pixelsOf(textOnly, kRed);
  ASSERT_GT(cv::countNonZero(textPixels), 50);

  cv::Mat frame = blackFrame();
  DisplayWindows::drawReport(frame, motion({region}));
  EXPECT_EQ(cv::countNonZero(pixelsOf(frame, kRed) & textPixels), cv::countNonZero(textPixels))
      << "every text pixel keeps the status colour";
  cv::Mat crossing = cv::Mat::zeros(frame.size(), CV_8UC1);
  crossing.row(region.y).setTo(255);
  EXPECT_GT(cv::countNonZero(crossing & textPixels), 0) << "the rectangle does cross the text";
  EXPECT_TRUE(isBlueCore(frame, {region.x + 170, region.y})) << "past the text the side is blue";
}

TEST(DrawReport, EveryRegionIsOutlined) {
  const std::vector<cv::Rect> regions = {{30, 40, 20, 20}, {100, 90, 50, 30}, {160, 30, 10, 70}};
  cv::Mat frame = blackFrame();
  DisplayWindows::drawReport(frame, motion(regions));
  for (const cv::Rect& r : regions) {
    EXPECT_TRUE(isBlueCore(frame, {r.x + r.width / 2, r.y})) << r;
    EXPECT_TRUE(isBlueCore(frame, {r.x + r.width / 2, r.y + r.height})) << r;
  }
}

}  // namespace
