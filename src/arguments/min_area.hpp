// SPDX-License-Identifier: Apache-2.0
#pragma once

// The reader of the command line's minArea (the source's camera index: camera_index.hpp).

#include <cstdint>
#include <string_view>

namespace stirwatch {

// The minimum contour area given on the command line. A whole decimal gives its value clamped
// to the signed 64-bit limits; any other text gives 0, except a text whose leading digits already
// exceed the unsigned 64-bit maximum, which gives the limit unless it holds an underscore that
// does not stand between two digits. Never fails.
std::int64_t readMinArea(std::string_view text);

}  // namespace stirwatch
