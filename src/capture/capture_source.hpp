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

// Owns the run's one cv::VideoCapture, released when the source is destroyed.
class CaptureSource {
 public:
  // Opens a camera when `deviceID` is a camera index, otherwise the text unchanged as a file,
  // image-sequence pattern or stream address; both with CAP_ANY. False when the library fails.
  bool open(const std::string& deviceID);

  // Reads the next frame into `img`. False when the source has no more frames; a true result
  // may still leave `img` empty.
  bool read(cv::Mat& img);

 private:
  cv::VideoCapture capture_;
};

}  // namespace stirwatch
