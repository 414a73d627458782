// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/capture_source.hpp"
#include "files.hpp"
#include "motion/motion_analyzer.hpp"

namespace {

using stirwatch::MotionReport;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A raw subtractor mask with the given blobs of the given value; everything else background.
cv::Mat rawMask(cv::Size size, const std::vector<cv::Rect>& blobs, uchar value = 255) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  for (const cv::Rect& blob : blobs) mask(blob).setTo(value);
  return mask;
}

struct Analysed {
  cv::Mat imgThresh;
  stirwatch::Contours contours;
  MotionReport report;
};

Analysed analyseMask(const cv::Mat& imgDelta, std::int64_t minArea) {
  Analysed a;
  stirwatch::cleanMask(imgDelta, a.imgThresh);
  a.report = stirwatch::reportMotion(a.imgThresh, minArea, a.contours);
  return a;
}

void expectReady(const MotionReport& report) {
  EXPECT_EQ(report.status, "READY");
  EXPECT_EQ(report.statusColor, cv::Scalar(0, 255, 0, 0));
  EXPECT_TRUE(report.regions.empty());
}

void expectMotion(const MotionReport& report) {
  EXPECT_EQ(report.status, "MOTION DETECTED");
  EXPECT_EQ(report.statusColor, cv::Scalar(0, 0, 255, 0));
  EXPECT_FALSE(report.regions.empty());
}

TEST(MotionMask, NothingLeftAfterCleaningIsReady) {
  const cv::Size size(64, 48);
  for (const cv::Mat& delta : {rawMask(size, {}), rawMask(size, {{10, 10, 2, 2}, {30, 30, 1, 9}}),
                               rawMask(size, {{5, 5, 30, 30}}, 25)}) {
    const Analysed a = analyseMask(delta, 0);
    expectReady(a.report);
    EXPECT_EQ(cv::countNonZero(a.imgThresh), 0);
  }
}

// An 11x11 blob keeps its shape through the cleaning; its outline's corners are 10 apart, so
// its contour area is exactly 100.
TEST(MotionMask, AreaThresholdIsInclusive) {
  struct Case {
    std::int64_t minArea;
    bool counts;
  };
  const Case cases[] = {
      {100, true},   {101, false},     {99, true},
      {1, true},     {0, true},        {-1, true},
      {kMax, false}, {1000000, false}, {std::numeric_limits<std::int64_t>::min(), true}};
  const cv::Mat delta = rawMask({64, 48}, {{20, 15, 11, 11}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minArea);
    const Analysed a = analyseMask(delta, c.minArea);
    ASSERT_EQ(a.contours.size(), 1u);
    EXPECT_DOUBLE_EQ(cv::contourArea(a.contours[0]), 100.0);
    if (c.counts) {
      expectMotion(a.report);
      EXPECT_EQ(a.report.regions, std::vector<cv::Rect>{cv::Rect(20, 15, 11, 11)});
    } else {
      expectReady(a.report);
    }
    EXPECT_EQ(cv::countNonZero(a.imgThresh), 121) << "the mask still shows the blob";
  }
}

TEST(MotionMask, CleaningRemovesSpecksAndKeepsBlobs) {
  struct Case {
    const char* what;
    cv::Rect blob;
    std::vector<cv::Rect> regions;  // what survives, as bounding rectangles
  };
  const Case cases[] = {
      {"1x1 speck", {30, 20, 1, 1}, {}},
      {"2x2 speck", {30, 20, 2, 2}, {}},
      {"2-pixel-wide line", {10, 20, 40, 2}, {}},
      {"3x3 blob", {30, 20, 3, 3}, {{30, 20, 3, 3}}},
      {"large blob", {12, 8, 25, 17}, {{12, 8, 25, 17}}},
      {"blob in the top-left corner", {0, 0, 5, 4}, {{0, 0, 5, 4}}},
      {"blob on the bottom-right edge", {50, 40, 14, 8}, {{50, 40, 14, 8}}},
      {"2-pixel blob against the left edge", {0, 20, 2, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Analysed a = analyseMask(rawMask({64, 48}, {c.blob}), 0);
    EXPECT_EQ(a.report.regions, c.regions);
    EXPECT_EQ(cv::countNonZero(a.imgThresh), c.regions.empty() ? 0 : c.blob.area());
  }
}

TEST(MotionMask, ThresholdKeepsShadowsAndDropsFaintValues) {
  struct Case {
    uchar value;
    bool foreground;
  };
  for (const Case& c : {Case{127, true}, Case{26, true}, Case{25, false}, Case{1, false}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    const Analysed a = analyseMask(rawMask({64, 48}, {{10, 10, 21, 21}}, c.value), 400);
    if (c.foreground) {
      expectMotion(a.report);
    } else {
      expectReady(a.report);
    }
  }
}

TEST(MotionMask, EveryQualifyingBlobGetsOneRectangleInContourOrder) {
  const std::vector<cv::Rect> big = {{5, 5, 20, 20}, {40, 8, 15, 30}, {8, 60, 30, 10}};
  std::vector<cv::Rect> blobs = big;
  blobs.push_back({70, 70, 6, 6});  // area 25, below the minimum
  const Analysed a = analyseMask(rawMask({100, 90}, blobs), 100);
  expectMotion(a.report);
  ASSERT_EQ(a.contours.size(), 4u);
  std::vector<cv::Rect> inContourOrder;
  for (const auto& contour : a.contours) {
    if (cv::contourArea(contour) >= 100) inContourOrder.push_back(cv::boundingRect(contour));
  }
  EXPECT_EQ(a.report.regions, inContourOrder);
  EXPECT_EQ(a.report.regions.size(), big.size());
  for (const cv::Rect& rect : big) {
    EXPECT_EQ(std::count(a.report.regions.begin(), a.report.regions.end(), rect), 1) << rect;
  }
}

TEST(MotionMask, CleanedMaskIsBinary) {
  cv::Mat delta(120, 160, CV_8UC1);
  cv::RNG(7).fill(delta, cv::RNG::UNIFORM, 0, 256);
  cv::Mat imgThresh;
  stirwatch::cleanMask(delta, imgThresh);
  ASSERT_EQ(imgThresh.type(), CV_8UC1);
  ASSERT_EQ(imgThresh.size(), delta.size());
  EXPECT_EQ(cv::countNonZero(imgThresh == 0) + cv::countNonZero(imgThresh == 255),
            imgThresh.rows * imgThresh.cols);
  EXPECT_GT(cv::countNonZero(imgThresh), 0);
}

// A raw mask painted in order: each rectangle is filled with its value over what came before.
cv::Mat paintedMask(cv::Size size, const std::vector<std::pair<cv::Rect, uchar>>& paints) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  for (const auto& [rect, value] : paints) mask(rect).setTo(value);
  return mask;
}

// A blob with a hole is one moving thing: only its outer outline is a region, whatever lies in
// the hole and however large the hole is.
TEST(MotionMask, OnlyTheOuterOutlineOfABlobIsARegion) {
  struct Case {
    const char* what;
    std::vector<std::pair<cv::Rect, uchar>> paints;
    std::vector<cv::Rect> regions;
  };
  const cv::Rect outer(10, 10, 60, 40), hole(20, 18, 40, 24);
  const Case cases[] = {
      {"ring", {{outer, 255}, {hole, 0}}, {outer}},
      {"ring around a blob", {{outer, 255}, {hole, 0}, {{32, 24, 16, 12}, 255}}, {outer}},
      {"two rings",
       {{outer, 255}, {hole, 0}, {{80, 10, 30, 30}, 255}, {{86, 16, 18, 18}, 0}},
       {{80, 10, 30, 30}, outer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Analysed a = analyseMask(paintedMask({120, 60}, c.paints), 0);
    std::vector<cv::Rect> regions = a.report.regions;
    std::sort(regions.begin(), regions.end(), [](cv::Rect l, cv::Rect r) { return l.x > r.x; });
    EXPECT_EQ(regions, c.regions);
  }
}

// The area weighed against minArea is that of the outline through the centres of the blob's
// boundary pixels, so by Pick's theorem its pixel count, less half its boundary pixels, less
// one. Exactly that area still counts, one more does not: an outline simplified beyond
// dropping points on straight runs would change it.
TEST(MotionMask, AreaIsThatOfTheOutlineThroughTheBoundaryPixels) {
  struct Case {
    const char* what;
    void (*draw)(cv::Mat&);
  };
  const Case cases[] = {
      {"disc",
       [](cv::Mat& m) {
         cv::circle(m, {40, 30}, 15, 255, cv::FILLED);
       }},
      {"small disc",
       [](cv::Mat& m) {
         cv::circle(m, {40, 30}, 8, 255, cv::FILLED);
       }},
      {"plus",
       [](cv::Mat& m) {
         m(cv::Rect(35, 5, 11, 50)).setTo(255);
         m(cv::Rect(15, 25, 50, 11)).setTo(255);
       }},
      {"triangle",
       [](cv::Mat& m) {
         const std::vector<cv::Point> corners = {{10, 10}, {60, 10}, {10, 50}};
         cv::fillConvexPoly(m, corners, 255);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat delta = cv::Mat::zeros(60, 80, CV_8UC1);
    c.draw(delta);
    cv::Mat imgThresh;
    stirwatch::cleanMask(delta, imgThresh);
    cv::Mat inner;  // pixels whose four neighbours are all in the blob
    cv::erode(imgThresh, inner, cv::getStructuringElement(cv::MORPH_CROSS, {3, 3}), {-1, -1}, 1,
              cv::BORDER_CONSTANT, 0);
    const int pixels = cv::countNonZero(imgThresh);
    const int boundary = pixels - cv::countNonZero(inner);
    const double area = pixels - boundary / 2.0 - 1;
    ASSERT_GT(area, 100);
    const auto minArea = static_cast<std::int64_t>(area);
    stirwatch::Contours contours;
    const MotionReport counts = stirwatch::reportMotion(imgThresh, minArea, contours);
    EXPECT_EQ(counts.regions, std::vector<cv::Rect>{cv::boundingRect(imgThresh)}) << area;
    expectReady(stirwatch::reportMotion(imgThresh, minArea + 1, contours));
  }
}

// Frames drawn here and handed straight to the analyzer: a flat grey, noise-free scene with solid
// squares of the given colours over it.
using Squares = std::vector<std::pair<cv::Rect, cv::Scalar>>;
const cv::Scalar kGrey(100, 100, 100);

cv::Mat scene(cv::Size size, const Squares& squares = {}) {
  cv::Mat img(size, CV_8UC3, kGrey);
  for (const auto& [rect, color] : squares) img(rect).setTo(color);
  return img;
}

// An object that appears and stays counts as motion until the model has taken it in. The model's
// background is its heaviest components up to 90% of their weight, and each frame moves a share
// of the weight, the learning rate, to what the pixel shows: 1/(2n) on the n-th frame, until that
// falls to 1/history. The object joins the background once the old scene's weight is below 90%:
//  - on the second frame the rate is 1/4, so an object that appears then is taken in at once;
//  - from the 250th frame on the rate is 1/500, and (1 - 1/500)^n < 0.9 needs some 53 frames.
TEST(MotionAnalyzerOnFrames, StoppedObjectFadesIntoTheBackgroundAtTheLearningRate) {
  struct Case {
    int stillFrames;  // of the empty scene, before the object appears
    int fadesAfterAtLeast;
    int fadesAfterAtMost;
  };
  const cv::Size size(64, 48);
  const cv::Rect object(20, 12, 20, 16);
  const cv::Mat empty = scene(size);
  const cv::Mat withObject = scene(size, {{object, {40, 40, 220}}});
  for (const Case& c : {Case{1, 1, 2}, Case{300, 50, 60}}) {
    SCOPED_TRACE(c.stillFrames);
    stirwatch::MotionAnalyzer analyzer(100);
    for (int i = 0; i < c.stillFrames; ++i) analyzer.analyze(empty);
    int frames = 0;
    for (; frames < 200; ++frames) {
      const MotionReport report = analyzer.analyze(withObject);
      if (report.regions.empty()) break;
      ASSERT_EQ(report.regions, std::vector<cv::Rect>{object}) << "frame " << frames;
    }
    EXPECT_GE(frames, c.fadesAfterAtLeast);
    EXPECT_LE(frames, c.fadesAfterAtMost);
  }
}

// On a still, noise-free scene the model's variance shrinks to its floor of 4, and a pixel counts
// as foreground when its squared distance from the background reaches the variance threshold
// times that, 16 x 4 = 64: a difference of 8 in one channel, or of 5 in all three
// (3 x 5^2 = 75 reaches 64, 3 x 4^2 = 48 does not).
TEST(MotionAnalyzerOnFrames, FaintestContrastThatCounts) {
  struct Case {
    const char* what;
    cv::Scalar direction;  // per channel, times the contrast
    int faintest;
  };
  const Case cases[] = {
      {"brighter blue", {1, 0, 0}, 8},
      {"darker red", {0, 0, -1}, 8},
      {"brighter grey", {1, 1, 1}, 5},
      {"darker grey", {-1, -1, -1}, 5},
  };
  constexpr int kContrasts = 16;  // 1 to 16, one square each, left to right
  auto square = [](int contrast) { return cv::Rect(4 + 18 * (contrast - 1), 8, 12, 12); };
  const cv::Size size(18 * kContrasts + 4, 28);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Squares squares;
    for (int contrast = 1; contrast <= kContrasts; ++contrast) {
      squares.push_back({square(contrast), kGrey + c.direction * contrast});
    }
    stirwatch::MotionAnalyzer analyzer(0);
    const cv::Mat empty = scene(size);
    for (int i = 0; i < 100; ++i) analyzer.analyze(empty);
    const MotionReport report = analyzer.analyze(scene(size, squares));
    std::vector<cv::Rect> expected;
    for (int contrast = c.faintest; contrast <= kContrasts; ++contrast) {
      expected.push_back(square(contrast));
    }
    std::vector<cv::Rect> regions = report.regions;
    std::sort(regions.begin(), regions.end(), [](cv::Rect l, cv::Rect r) { return l.x < r.x; });
    EXPECT_EQ(regions, expected);
  }
}

// Through the real subtractor, on a generated clip: a still start, then one object crossing. The
// clip is lossless, so the frames analysed are the frames drawn, and the rectangles found are
// measured against the object's drawn place, whatever encoders the system has.
class MotionAnalyzerOnClip : public ::testing::Test {
 protected:
  static constexpr int kStill = 80;
  static constexpr int kFrames = 125;
  // The object moves its own width in 7 frames, too fast for the model to absorb it.
  void SetUp() override {
    object_.size = {40, 30};
    object_.start = {10, 100};
    object_.step = {6, 1};
    object_.firstFrame = kStill;
    plan_ = fixtures::smallClip(kFrames, {object_});
    plan_.codec = stirwatch::clip::Codec::Ffv1;
    path_ = dir_.file("crossing.avi");
    fixtures::writeClipOrFail(plan_, path_);
  }
  fixtures::TempDir dir_;
  stirwatch::clip::MovingObject object_;
  stirwatch::clip::ClipPlan plan_;
  std::string path_;
};

TEST_F(MotionAnalyzerOnClip, StillSceneSettlesThenMovingObjectIsFramed) {
  stirwatch::CaptureSource source;
  ASSERT_TRUE(source.open(path_));
  stirwatch::MotionAnalyzer analyzer(200);
  const cv::Mat background = stirwatch::clip::renderBackground(plan_);
  cv::Mat img, drawn;
  int frame = 0;
  while (source.read(img)) {
    ASSERT_FALSE(img.empty());
    stirwatch::clip::renderFrame(plan_, background, frame, drawn);
    ASSERT_EQ(cv::norm(img, drawn, cv::NORM_INF), 0.0) << "frame " << frame << " is not as drawn";
    const MotionReport report = analyzer.analyze(img);
    EXPECT_EQ(cv::norm(img, drawn, cv::NORM_INF), 0.0) << "frame " << frame << " was changed";
    ASSERT_EQ(analyzer.imgThresh().size(), img.size());
    SCOPED_TRACE(frame);
    if (frame >= 30 && frame < kStill) expectReady(report);
    if (frame >= kStill + 2) {
      expectMotion(report);
      const cv::Rect truth = stirwatch::clip::objectRect(object_, frame, plan_.frameSize);
      ASSERT_EQ(report.regions.size(), 1u);
      const cv::Rect found = report.regions[0];
      const int off =
          std::max({std::abs(found.x - truth.x), std::abs(found.y - truth.y),
                    std::abs(found.br().x - truth.br().x), std::abs(found.br().y - truth.br().y)});
      EXPECT_LE(off, 2) << found << " vs " << truth;
    }
    ++frame;
  }
  EXPECT_EQ(frame, kFrames);
}

TEST_F(MotionAnalyzerOnClip, MasksAreAllocatedOnceAndReused) {
  stirwatch::CaptureSource source;
  ASSERT_TRUE(source.open(path_));
  stirwatch::MotionAnalyzer analyzer(200);
  cv::Mat img;
  ASSERT_TRUE(source.read(img));
  analyzer.analyze(img);
  const uchar* first = analyzer.imgThresh().data;
  while (source.read(img)) {
    analyzer.analyze(img);
    ASSERT_EQ(analyzer.imgThresh().data, first);
  }
}

}  // namespace
