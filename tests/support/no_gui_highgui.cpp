// SPDX-License-Identifier: Apache-2.0
// Preloaded into stirwatch, makes its highgui fail to make the run's windows, "Motion Window" and
// "Threshold window", with the library's own error for a build without a GUI back-end, as a
// library that fails after the display answered would; every other window is made as usual.

#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

namespace cv {

void namedWindow(const String& winname, int flags) {
  if (winname != "Motion Window" && winname != "Threshold window") {
    using NamedWindow = void (*)(const String&, int);
    static const auto real = reinterpret_cast<NamedWindow>(::dlsym(
        RTLD_NEXT, "_ZN2cv11namedWindowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"));
    if (real != nullptr) return real(winname, flags);
  }
  cv::error(cv::Error::StsError,
            "The function is not implemented. Rebuild the library with Windows, GTK+ 2.x or "
            "Cocoa support. If you are on Ubuntu or Debian, install libgtk2.0-dev and pkg-config, "
            "then re-run cmake or configure script",
            "cvNamedWindow", __FILE__, __LINE__);
}

}  // namespace cv
