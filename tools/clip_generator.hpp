// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stirwatch::clip {

// A solid rectangle that appears at `start` (top-left) on frame `firstFrame`, moves by `step`
// pixels each frame and is drawn up to and including `lastFrame`.
struct MovingObject {
  cv::Size size{40, 40};
  cv::Point start{0, 0};
  cv::Point step{4, 0};
  int firstFrame = 0;
  int lastFrame = 1 << 30;
  cv::Scalar color{40, 40, 220};
};

// How a clip's frames are stored: MJPG, lossy at the plan's quality, as cameras and most files
// carry them; or FFV1, lossless, so that every frame decodes to exactly the pixels drawn.
enum class Codec { Mjpg, Ffv1 };

// A synthetic scene: a fixed textured background, per-frame Gaussian sensor noise of `noise`
// standard deviation, and the objects drawn in order on top. Every frame is reproducible.
struct ClipPlan {
  cv::Size frameSize{320, 240};
  int frameCount = 100;
  double fps = 25.0;
  double noise = 2.0;
  unsigned seed = 1;
  Codec codec = Codec::Mjpg;
  int quality = 100;  // JPEG quality of every MJPG frame, 1 to 100
  std::vector<MovingObject> objects;
};

// Where the object lies on `frame`, clipped to the frame; empty when it is not drawn.
cv::Rect objectRect(const MovingObject& object, int frame, cv::Size frameSize);

// The background every frame starts from.
cv::Mat renderBackground(const ClipPlan& plan);

// Frame `index` of the clip, 8-bit BGR, into `frame`, given the clip's background.
void renderFrame(const ClipPlan& plan, const cv::Mat& background, int index, cv::Mat& frame);

// Writes the clip in AVI in the plan's codec, whatever the file's name. False when it cannot be
// written.
bool writeClip(const ClipPlan& plan, const std::string& path);

// The clip `make demo` plays: a still start, then large objects that count as motion at the
// demo's minimum area of 1500 and a small one that does not, all leaving the scene before the end.
ClipPlan demoClip();

}  // namespace stirwatch::clip
