// SPDX-License-Identifier: Apache-2.0
#include "guard/silence_judge.hpp"

namespace stirwatch {

// The baseline itself counts as a sign of life, so the full silence bound runs from it.
SilenceJudge::SilenceJudge(const ActivitySample& baseline, std::int64_t silenceBoundNs,
                           std::int64_t workBoundNs)
    : startNs_(baseline.atNs),
      lastSignNs_(baseline.atNs),
      lastSeenNs_(baseline.atNs),
      lastBusyNs_(baseline.busyNs),
      silenceBoundNs_(silenceBoundNs),
      workBoundNs_(workBoundNs) {}

SilenceJudge::Verdict SilenceJudge::judge(const ActivitySample& sample) {
  const std::int64_t elapsedNs = sample.atNs - lastSeenNs_;
  bool sign = sample.readingDisk;
  if (sample.busyNs >= 0 && lastBusyNs_ >= 0) {
    const std::int64_t workNs = sample.busyNs - lastBusyNs_;
    // Multiplying avoids a rounded quarter: over 100 ms, 30 ms of work is a sign (120 >= 100), 20
    // ms is not (80).
    sign = sign || workNs < 0 || workNs * 4 >= elapsedNs;
  }
  if (sign) lastSignNs_ = sample.atNs;
  lastSeenNs_ = sample.atNs;
  lastBusyNs_ = sample.busyNs;
  // Tested first, so a process past the work bound is overworked even if this sample showed a
  // sign.
  if (sample.atNs - startNs_ >= workBoundNs_) return Verdict::kOverworked;
  if (sample.atNs - lastSignNs_ >= silenceBoundNs_) return Verdict::kSilent;
  return Verdict::kWaiting;
}

}  // namespace stirwatch
