// SPDX-License-Identifier: Apache-2.0
// Preloaded into stirwatch, makes its highgui behave as one built without a GUI back-end: making
// a window throws the library's own error for that case.

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

namespace cv {

void namedWindow(const String& /*winname*/, int /*flags*/) {
  cv::error(cv::Error::StsError,
            "The function is not implemented. Rebuild the library with Windows, GTK+ 2.x or "
            "Cocoa support. If you are on Ubuntu or Debian, install libgtk2.0-dev and pkg-config, "
            "then re-run cmake or configure script",
            "cvNamedWindow", __FILE__, __LINE__);
}

}  // namespace cv
