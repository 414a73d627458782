// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "guard/silence_judge.hpp"

namespace stirwatch {

// This process's activity now, over all its threads: the time each has run and waited for a
// processor (/proc/self/task/TID/schedstat), or where the kernel keeps no such account the time
// they ran (/proc/self/stat), and whether one is reading the disk (state D). Uses only calls a
// signal handler may make. busyNs stays negative when the kernel tells neither.
ActivitySample sampleThisProcess();

// The two parts of a schedstat line ("run wait slices"): false unless both are there.
bool parseSchedstat(std::string_view text, long long& runNs, long long& waitNs);

// The state letter of a /proc stat line (after the name in parentheses, which may hold
// anything), or 0.
char parseStatState(std::string_view text);

}  // namespace stirwatch
