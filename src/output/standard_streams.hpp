// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// Puts /dev/null (read-only for 0, write-only for 1 and 2) in place of each of the descriptors
// 0, 1 and 2 that the process was started without, so that no file, socket or device opened
// later takes their numbers and no message is ever written into a source. Open ones are left
// alone. False when /dev/null cannot be opened: a standard descriptor is still missing.
bool fillClosedStandardStreams();

}  // namespace stirwatch
