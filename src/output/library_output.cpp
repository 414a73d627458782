// SPDX-License-Identifier: Apache-2.0
#include "output/library_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <opencv2/core/utils/logger.hpp>

namespace stirwatch {

void quietLibraries() {
  namespace logging = cv::utils::logging;
  // The global level as OpenCV read the variable, whatever the spelling ("info", "I", "*:D");
  // a level given for some tags only leaves OpenCV's default.
  const char* const level = std::getenv("OPENCV_LOG_LEVEL");
  if (level != nullptr && *level != '\0' && logging::getLogLevel() != logging::LOG_LEVEL_SILENT) {
    return;
  }
  logging::setLogLevel(logging::LOG_LEVEL_SILENT);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  ::dup2(devNull, STDERR_FILENO);
  ::close(devNull);
}

}  // namespace stirwatch
