// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace stirwatch {

// What the process had done by one moment: the nanoseconds its threads had run or waited to run
// (negative: the kernel does not tell), and whether one of them was reading the disk then.
struct ActivitySample {
  std::int64_t atNs = 0;  // on a monotonic clock
  std::int64_t busyNs = -1;
  bool readingDisk = false;
};

// Whether a process that is waiting on something (a display, a bus) is still getting anywhere,
// judged from its activity rather than the clock: a slow or loaded machine, or a start under
// valgrind, keeps working and is waited for. Calls nothing and allocates nothing, so a signal
// handler may use it.
class SilenceJudge {
 public:
  enum class Verdict {
    kWaiting,     // it showed a sign of life within the silence bound
    kSilent,      // no sign of life for the silence bound
    kOverworked,  // the work bound has passed since the baseline
  };

  // A sign of life is a sample in which it read the disk, or ran or waited to run for at least a
  // quarter of the time since the sample before (or lost a thread, which the sum cannot tell from
  // work).
  SilenceJudge(const ActivitySample& baseline, std::int64_t silenceBoundNs,
               std::int64_t workBoundNs);

  Verdict judge(const ActivitySample& sample);

 private:
  std::int64_t startNs_;
  std::int64_t lastSignNs_;
  std::int64_t lastSeenNs_;
  std::int64_t lastBusyNs_;
  std::int64_t silenceBoundNs_;
  std::int64_t workBoundNs_;
};

}  // namespace stirwatch
