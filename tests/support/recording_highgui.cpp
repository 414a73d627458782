// SPDX-License-Identifier: Apache-2.0
// Preloaded into stirwatch, keeps every picture the run shows: each one shown in "Motion Window"
// or "Threshold window" is written, as it was handed over, to the folder SHOWN_PICTURES names,
// as motion-NNNN.png or mask-NNNN.png numbered from 0 in the order shown, then shown as usual.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

namespace cv {

void imshow(const String& winname, InputArray mat) {
  static int shown[2] = {0, 0};
  const char* folder = std::getenv("SHOWN_PICTURES");
  const bool motion = winname == "Motion Window";
  if (folder != nullptr && (motion || winname == "Threshold window")) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04d.png", motion ? "motion" : "mask", shown[motion]++);
    cv::imwrite(std::string(folder) + "/" + name, mat);
  }
  using Imshow = void (*)(const String&, InputArray);
  static const auto real = reinterpret_cast<Imshow>(::dlsym(
      RTLD_NEXT,
      "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE"));
  if (real != nullptr) real(winname, mat);
}

}  // namespace cv
