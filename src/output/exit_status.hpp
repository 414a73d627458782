// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// 0 after the usage text and after a run that ended at the end of the source or by Esc; 1 after
// a failure that one message named; 2 when the minimum area is missing.
enum ExitStatus : int { kOk = 0, kFailure = 1, kUsage = 2 };

}  // namespace stirwatch
