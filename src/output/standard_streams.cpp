// SPDX-License-Identifier: Apache-2.0
#include "output/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace stirwatch {

bool fillClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd` itself, since every lower one is open by now.
    const int devNull = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (devNull < 0) return false;
    if (devNull != fd) {
      const bool moved = ::dup2(devNull, fd) == fd;
      ::close(devNull);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace stirwatch
