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

// The back-end a camera index opens with. An index from 0 to 99, or a negative one (-1: the
// first node found), opens with V4L2, whose every wait ends within its 10 s select time-out;
// CAP_ANY would try GStreamer first, which waits for a frame without end. An index of 100 or
// more names its back-end itself (200 + n: V4L2's camera n), and without V4L2 every index
// keeps CAP_ANY.
int cameraApiFor(int index, bool haveV4l2);

// True when FFmpeg reads `deviceID` as a URL of a network scheme (tcp, udp, rtp, rtsp, http,
// https, hls+http, rtmp, srt, ...): the name starts with the scheme and ":", as in "tcp://h:p",
// "tcp:/h:p" or "tcp:h:p", the scheme in any letter case. Such a name is opened with FFmpeg
// alone, under the open and read time-outs; every other name is not.
bool opensWithFfmpeg(std::string_view deviceID);

// The name `open` hands the library for a source name that is no camera index: a network URL
// with its scheme in lower case; an existing file whose relative name FFmpeg would read as
// "protocol:rest" ("cam-12:30.mp4") behind "./"; any other name unchanged.
std::string libraryNameOf(std::string_view deviceID);

// How long opening a network stream, and each read from it, may wait before it fails.
constexpr int kNetworkTimeoutMs = 10000;

// Owns the run's one cv::VideoCapture, released when the source is destroyed.
class CaptureSource {
 public:
  // Opens a camera when `deviceID` is a camera index, with the back-end of cameraApiFor; a
  // network stream (opensWithFfmpeg) with FFmpeg and kNetworkTimeoutMs for the open and for every
  // later read; any other text, named as libraryNameOf gives it, with CAP_ANY, as a file,
  // image-sequence pattern, device or pipeline. False when the library fails, which for a network
  // stream or a V4L2 camera happens within its time-out.
  bool open(const std::string& deviceID);

  // Reads the next frame into `img`. False when the source has no more frames, or when a
  // network stream delivered none for kNetworkTimeoutMs. The library reports a read that yields
  // no image as false, so a true result leaves a frame in `img`.
  bool read(cv::Mat& img);

 private:
  cv::VideoCapture capture_;
};

}  // namespace stirwatch
