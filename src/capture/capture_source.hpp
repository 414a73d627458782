// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace stirwatch {

// How long opening a network stream, and each read from it, may wait before it fails.
constexpr int kNetworkTimeoutMs = 10000;

// How `open` hands a source argument to the library: a camera index or a name, the back-end and
// the open parameters.
struct OpenPlan {
  std::optional<int> index;  // a camera; none: the source `name`
  std::string name;
  int api = cv::CAP_ANY;
  std::vector<int> params;
  std::optional<std::chrono::milliseconds> readTimeout;  // a network stream's, for ReadBound
};

// A network stream's decoder threads: one, since FFmpeg's frame threading holds back about one
// decoded frame per thread, which a live picture shows as that many frame intervals of delay.
constexpr int kNetworkDecoderThreads = 1;

// The open parameter that sets the FFmpeg decoder's threads (CAP_PROP_N_THREADS, OpenCV 4.7 on),
// unless the user chose them with OPENCV_FFMPEG_THREADS, which the parameter would override.
// None on an older OpenCV, whose reader takes no thread count.
std::optional<int> decoderThreadsProperty();

// A camera index from 0 to 99, or negative, opens with V4L2 when `haveV4l2`, whose waits are
// bounded (CAP_ANY would try GStreamer first, which may wait for ever); 100 and up name their own
// back-end. A URL of a network scheme (tcp, rtsp, http, hls+http, ...: in any case, then ":")
// opens with FFmpeg and the network time-outs, its scheme lower-cased, and with
// kNetworkDecoderThreads through `threadsProperty` when there is one; any other name with
// CAP_ANY, behind "./" when it is an existing file that FFmpeg would read as "protocol:rest".
OpenPlan planOpen(std::string_view deviceID, bool haveV4l2, std::optional<int> threadsProperty);

// The plan `open` follows in this process: with V4L2 if the library has it, and with
// decoderThreadsProperty.
OpenPlan planOpen(std::string_view deviceID);

// Keeps a network stream's read time-out whatever the library release does between reads: a read
// that used up the whole time-out is the last one (a frame it returned still counts), and every
// later read fails without asking the library. Without a time-out every read goes to the library.
template <typename Clock = std::chrono::steady_clock>
class ReadBound {
 public:
  explicit ReadBound(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
      : timeout_(timeout) {}

  // `libraryRead`'s result, or false without calling it once the time-out is used up.
  template <typename LibraryRead>
  bool read(LibraryRead&& libraryRead) {
    if (usedUp_) return false;
    const typename Clock::time_point start = Clock::now();
    const bool frame = libraryRead();
    usedUp_ = timeout_ && Clock::now() - start >= *timeout_;
    return frame;
  }

 private:
  std::optional<std::chrono::milliseconds> timeout_;
  bool usedUp_ = false;
};

// Whether opening the source a second time gives it from its start again: false for a pipe, a
// FIFO or a socket, which the first open has read from (FFmpeg's "pipe:" and "fd:", or a path to
// one, /dev/stdin among them).
bool canBeOpenedAgain(std::string_view deviceID);

// Owns the run's one cv::VideoCapture, released when the source is destroyed.
class CaptureSource {
 public:
  // Opens the source as planOpen plans it. False when the library fails, which for a network
  // stream or a V4L2 camera happens within its time-out.
  bool open(const std::string& deviceID);

  // Reads the next frame into `img` as its 8-bit BGR picture (toBgrPicture), which a true result
  // leaves non-empty. Frames the library delivers in 8-bit BGR go into `img` as they come; from
  // the first frame of another kind on, each goes into a buffer of the source's and is converted
  // (a frame of no picture's channel count throws toBgrPicture's cv::Exception). False at the end
  // of the source, and after a network read that waited the whole time-out (ReadBound).
  bool read(cv::Mat& img);

 private:
  // `read` without the time-out's bound.
  bool readPicture(cv::Mat& img);

  cv::VideoCapture capture_;
  ReadBound<> bound_;
  bool converting_ = false;  // a frame has come in another kind than 8-bit BGR
  cv::Mat frame_;            // the library's frame while converting
};

}  // namespace stirwatch
