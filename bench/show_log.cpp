// SPDX-License-Identifier: Apache-2.0
// show_log: a shim on cv::imshow, loaded with LD_PRELOAD, that logs when each frame stamped by
// bench/stamp_sender.py is shown in "Motion Window": one line "N SECONDS" per shown frame, N the
// stamped number and SECONDS the monotonic clock's time at the call (the clock Python's
// time.monotonic reads), to the file named by SHOW_LOG. Frames without a valid stamp (the
// display trial's, a frame torn by a decoder) are left out. The real imshow runs after.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

namespace {

// The stamp, as the sender draws it: 12 bits of the frame number and their 12 complements, in
// squares of a fortieth of the frame's width along a row three squares above the bottom, from
// the eighth square on; a bright square is a 1.
constexpr int kBits = 12;

int stampOf(const cv::Mat& img) {
  if (img.depth() != CV_8U || img.cols < 320 || img.rows < 120) return -1;
  const int square = img.cols / 40;
  const int y = img.rows - 3 * square + square / 2;
  bool bits[2 * kBits];
  for (int i = 0; i < 2 * kBits; ++i) {
    const int x = (8 + i) * square + square / 2;
    const cv::Scalar mean =
        cv::mean(img(cv::Rect(x - square / 8, y - square / 8, square / 4 + 1, square / 4 + 1)));
    double level = 0;
    for (int c = 0; c < img.channels(); ++c) level += mean[c];
    bits[i] = level / img.channels() > 128;
  }
  int number = 0;
  for (int i = 0; i < kBits; ++i) {
    if (bits[i] == bits[kBits + i]) return -1;
    number |= static_cast<int>(bits[i]) << i;
  }
  return number;
}

void logShown(const cv::Mat& img) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int number = stampOf(img);
  if (number < 0) return;
  static const int fd = [] {
    const char* path = std::getenv("SHOW_LOG");
    return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  if (fd < 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%d %lld.%09ld\n", number,
                              static_cast<long long>(now.tv_sec), now.tv_nsec);
  // One write per line, so that a run killed at any moment leaves whole lines.
  if (::write(fd, line, static_cast<size_t>(n)) != n) return;
}

constexpr const char* kImshow =
    "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE";

// The library's imshow: the next one after this shim's, or, where highgui was loaded into a
// scope of its own (Python's modules are), the one of the highgui in the process.
void* realImshow() {
  if (void* next = dlsym(RTLD_NEXT, kImshow)) return next;
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (std::strstr(info->dlpi_name, "libopencv_highgui") != nullptr) {
          *static_cast<std::string*>(found) = info->dlpi_name;
        }
        return 0;
      },
      &path);
  void* highgui = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  return highgui ? dlsym(highgui, kImshow) : nullptr;
}

}  // namespace

namespace cv {

void imshow(const String& winname, InputArray mat) {
  using Imshow = void (*)(const String&, InputArray);
  static const Imshow real = reinterpret_cast<Imshow>(realImshow());
  if (winname == "Motion Window") logShown(mat.getMat());
  if (real == nullptr) std::abort();
  real(winname, mat);
}

}  // namespace cv
