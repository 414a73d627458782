// SPDX-License-Identifier: Apache-2.0
#include "capture/bgr_picture.hpp"

#include <opencv2/imgproc.hpp>

namespace stirwatch {

namespace {

// The scale and offset that take a depth's range of picture values onto 0..255.
struct ToEightBit {
  double scale;
  double offset;
};

ToEightBit toEightBit(int depth) {
  switch (depth) {
    case CV_8U:
      return {1.0, 0.0};
    case CV_8S:
      return {1.0, 128.0};
    case CV_16U:
      return {1.0 / 257.0, 0.0};
    case CV_16S:
      return {1.0 / 257.0, 32768.0 / 257.0};
    case CV_32S:
      return {255.0 / 4294967295.0, 2147483648.0 * 255.0 / 4294967295.0};
    default:  // CV_16F, CV_32F, CV_64F
      return {255.0, 0.0};
  }
}

}  // namespace

void toBgrPicture(const cv::Mat& frame, cv::Mat& img) {
  const ToEightBit to = toEightBit(frame.depth());
  if (frame.channels() == 3) {
    frame.convertTo(img, CV_8U, to.scale, to.offset);
    return;
  }
  cv::Mat eightBit = frame;  // also keeps the frame's pixels should `img` be `frame`
  if (frame.depth() != CV_8U) frame.convertTo(eightBit, CV_8U, to.scale, to.offset);
  cv::cvtColor(eightBit, img, eightBit.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
}

}  // namespace stirwatch
