// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace stirwatch {

// The camera index a source argument names: a whole "[+-]digits" text inside the signed 64-bit
// range, reduced to its low 32 bits. Any other text (the empty one included) names no camera.
std::optional<int> cameraIndexOf(std::string_view deviceID);

// True when `deviceID` starts with "scheme://" for a network scheme that FFmpeg reads (tcp, udp,
// rtp, rtsp, http, https, hls, rtmp, srt, ...), the scheme in any letter case. Such a name is
// opened with FFmpeg alone, under the open and read time-outs; every other name is not.
bool opensWithFfmpeg(std::string_view deviceID);

// How long opening a network stream, and each read from it, may wait before it fails.
constexpr int kNetworkTimeoutMs = 10000;

// Owns the run's one cv::VideoCapture, released when the source is destroyed.
class CaptureSource {
 public:
  // Opens a camera when `deviceID` is a camera index; a network stream (opensWithFfmpeg) with
  // FFmpeg and kNetworkTimeoutMs for the open and for every later read; any other text unchanged
  // as a file, image-sequence pattern, device or pipeline. Cameras and other names use CAP_ANY.
  // False when the library fails, which for a network stream happens within the time-out.
  bool open(const std::string& deviceID);

  // Reads the next frame into `img`. False when the source has no more frames, or when a
  // network stream delivered none for kNetworkTimeoutMs. The library reports a read that yields
  // no image as false, so a true result leaves a frame in `img`.
  bool read(cv::Mat& img);

 private:
  cv::VideoCapture capture_;
};

}  // namespace stirwatch
