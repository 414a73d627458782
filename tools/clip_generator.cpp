// SPDX-License-Identifier: Apache-2.0
#include "clip_generator.hpp"

#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace stirwatch::clip {

cv::Rect objectRect(const MovingObject& object, int frame, cv::Size frameSize) {
  if (frame < object.firstFrame || frame > object.lastFrame) return {};
  const int t = frame - object.firstFrame;
  const cv::Rect placed(object.start + object.step * t, object.size);
  return placed & cv::Rect(cv::Point(0, 0), frameSize);
}

cv::Mat renderBackground(const ClipPlan& plan) {
  // Soft blotches over a gradient: enough texture for the subtractor to model, no hard edges.
  cv::Mat background(plan.frameSize, CV_8UC3);
  for (int y = 0; y < background.rows; ++y) {
    for (int x = 0; x < background.cols; ++x) {
      background.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(90 + 60 * x / background.cols),
                    static_cast<uchar>(110 + 40 * y / background.rows), static_cast<uchar>(100));
    }
  }
  cv::Mat blotches(plan.frameSize, CV_8UC3);
  cv::RNG rng(plan.seed);
  rng.fill(blotches, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(60));
  cv::GaussianBlur(blotches, blotches, cv::Size(0, 0), 3.0);
  cv::addWeighted(background, 1.0, blotches, 1.0, -30.0, background);
  return background;
}

void renderFrame(const ClipPlan& plan, const cv::Mat& background, int index, cv::Mat& frame) {
  background.copyTo(frame);
  if (plan.noise > 0) {
    cv::Mat noise(plan.frameSize, CV_16SC3);
    cv::RNG rng(plan.seed * 7919u + static_cast<unsigned>(index) + 1u);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(plan.noise));
    cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
  }
  for (const MovingObject& object : plan.objects) {
    const cv::Rect rect = objectRect(object, index, plan.frameSize);
    if (!rect.empty()) cv::rectangle(frame, rect, object.color, cv::FILLED);
  }
}

namespace {
// MJPG with OpenCV's own writer, always present and whose quality can be set; FFV1 with FFmpeg's,
// which keeps the BGR frames as 8-bit BGRA, with no loss.
bool writeAvi(const ClipPlan& plan, const std::string& path) {
  const bool lossless = plan.codec == Codec::Ffv1;
  cv::VideoWriter writer(path, lossless ? cv::CAP_FFMPEG : cv::CAP_OPENCV_MJPEG,
                         lossless ? cv::VideoWriter::fourcc('F', 'F', 'V', '1')
                                  : cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                         plan.fps, plan.frameSize, true);
  if (!writer.isOpened()) return false;
  if (!lossless) writer.set(cv::VIDEOWRITER_PROP_QUALITY, plan.quality);
  const cv::Mat background = renderBackground(plan);
  cv::Mat frame;
  for (int i = 0; i < plan.frameCount; ++i) {
    renderFrame(plan, background, i, frame);
    writer.write(frame);
  }
  return true;
}
}  // namespace

bool writeClip(const ClipPlan& plan, const std::string& path) {
  // OpenCV's own MJPG writer insists on an ".avi" name, and FFmpeg's picks the container by the
  // name; other names are written beside and renamed.
  const bool aviName = path.size() >= 4 && path.compare(path.size() - 4, 4, ".avi") == 0;
  const std::string writePath = aviName ? path : path + ".tmp.avi";
  if (!writeAvi(plan, writePath)) return false;
  return aviName || std::rename(writePath.c_str(), path.c_str()) == 0;
}

ClipPlan demoClip() {
  ClipPlan plan;
  plan.frameSize = {640, 480};
  plan.frameCount = 750;
  plan.fps = 25.0;
  plan.quality = 85;
  // A large object (80x60, well above the demo's minimum area) crosses from the left...
  MovingObject large;
  large.size = {80, 60};
  large.start = {-80, 150};
  large.step = {3, 1};
  large.firstFrame = 100;
  large.lastFrame = 340;
  large.color = {40, 40, 210};
  // ...while a small one (24x24, below it) drifts down; then a second large one rises.
  MovingObject small;
  small.size = {24, 24};
  small.start = {500, -24};
  small.step = {0, 2};
  small.firstFrame = 160;
  small.lastFrame = 420;
  small.color = {200, 160, 30};
  MovingObject late;
  late.size = {60, 90};
  late.start = {300, 480};
  late.step = {-1, -3};
  late.firstFrame = 450;
  late.lastFrame = 640;
  late.color = {30, 200, 230};
  plan.objects = {large, small, late};
  return plan;
}

}  // namespace stirwatch::clip
