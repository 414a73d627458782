// SPDX-License-Identifier: Apache-2.0
#include "guard/process_activity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace stirwatch {
namespace {

// Read once at start-up so that sampling only uses the stored value. sysconf can return -1, hence
// the test for a positive value before the division.
const long kTicksPerSecond = ::sysconf(_SC_CLK_TCK);

// Reads the whole of a small /proc file into `buffer`; its length, or -1.
long readSmallFile(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  // Only a failed open returns -1, and errno is then still the one open set, which
  // sampleThisProcess reads to recognise an ended thread.
  if (fd < 0) return -1;
  long total = 0;
  // Stops at the end of the file, on an error or when the buffer is full, so longer content is
  // cut. No NUL is added: callers must go by the length.
  while (static_cast<std::size_t>(total) < size) {
    const ssize_t n = ::read(fd, buffer + total, size - total);
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  return total;
}

// Skips blanks, then reads a decimal number; false when there is none.
bool readNumber(std::string_view text, std::size_t& at, long long& value) {
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  // Tells a real 0 from no digits at all, since value is 0 in both cases.
  return at > start;
}

// "/proc/self/task/" + tid + "/" + leaf, in `path`.
void taskPath(char* path, std::size_t size, const char* tid, const char* leaf) {
  std::size_t at = 0;
  for (const char* part : {"/proc/self/task/", tid, "/", leaf}) {
    // The bound keeps one byte free for the NUL, so a path that is too long is cut rather than
    // written past the end.
    for (; *part != '\0' && at + 1 < size; ++part) path[at++] = *part;
  }
  path[at] = '\0';
}

// The utime and stime of the whole process, in clock ticks, from /proc/self/stat; -1 if unread.
long long processTicks() {
  char line[1024];
  const long n = readSmallFile("/proc/self/stat", line, sizeof line);
  if (n <= 0) return -1;
  const std::string_view text(line, static_cast<std::size_t>(n));
  // The last parenthesis is the one that counts: in "42 (a) b) S 1" the name is "a) b" minus its
  // final part only if the first were taken.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return -1;
  // After ")": state, then fields 4 to 13; utime and stime are fields 14 and 15.
  std::size_t at = close + 1;
  while (at < text.size() && text[at] == ' ') ++at;
  ++at;  // the state
  long long value = 0;
  for (int field = 4; field <= 13; ++field) {
    while (at < text.size() && text[at] == ' ') ++at;
    // Some of these fields can be negative, such as the terminal's process group when there is
    // none. readNumber takes digits only, and the values are dropped, so losing the sign is
    // harmless.
    if (at < text.size() && text[at] == '-') ++at;
    if (!readNumber(text, at, value)) return -1;
  }
  long long utime = 0;
  long long stime = 0;
  if (!readNumber(text, at, utime) || !readNumber(text, at, stime)) return -1;
  return utime + stime;
}

}  // namespace

bool parseSchedstat(std::string_view text, long long& runNs, long long& waitNs) {
  std::size_t at = 0;
  // The first call moves `at` past its number, so the order matters: "5000 300 7" gives 5000 and
  // 300, and the third number is ignored.
  return readNumber(text, at, runNs) && readNumber(text, at, waitNs);
}

char parseStatState(std::string_view text) {
  const std::size_t close = text.rfind(')');
  // Makes sure a character exists after the blank: "7 (x) D" gives 'D', while "7 (x)" gives 0.
  if (close == std::string_view::npos || close + 2 >= text.size() || text[close + 1] != ' ') {
    return 0;
  }
  return text[close + 2];
}

ActivitySample sampleThisProcess() {
  ActivitySample sample;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  sample.atNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;

  const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return sample;
  long long busyNs = 0;
  bool everyThreadTold = true;
  // Directory entries are read in place through a cast, so the buffer needs the alignment of their
  // 64-bit fields. The raw system call avoids opendir, which allocates memory.
  alignas(8) char entries[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      // Entries vary in length. Advancing before the tests below keeps a skipped entry from being
      // visited again.
      offset += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      char path[64];
      char text[512];
      taskPath(path, sizeof path, entry->d_name, "schedstat");
      long length = readSmallFile(path, text, sizeof text);
      if (length < 0 && errno == ENOENT) continue;  // the thread has ended since the listing
      long long runNs = 0;
      long long waitNs = 0;
      if (length > 0 &&
          parseSchedstat(std::string_view(text, static_cast<std::size_t>(length)), runNs, waitNs)) {
        busyNs += runNs + waitNs;
      } else {
        // A sum that lacks one thread would understate the work, so the whole sum is given up for
        // processTicks. The loop still goes on, to look for threads in state D.
        everyThreadTold = false;
      }
      taskPath(path, sizeof path, entry->d_name, "stat");
      length = readSmallFile(path, text, sizeof text);
      if (length > 0 &&
          parseStatState(std::string_view(text, static_cast<std::size_t>(length))) == 'D') {
        sample.readingDisk = true;
      }
    }
  }
  ::close(tasks);
  if (everyThreadTold) {
    sample.busyNs = busyNs;
  } else if (const long long ticks = processTicks(); ticks >= 0 && kTicksPerSecond > 0) {
    // At 100 ticks per second a tick is 10,000,000 ns, so 250 ticks become 2.5 s. Time spent
    // waiting for a processor is not in this figure.
    sample.busyNs = ticks * (1000000000 / kTicksPerSecond);
  }
  return sample;
}

}  // namespace stirwatch
