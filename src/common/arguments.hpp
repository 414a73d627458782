// SPDX-License-Identifier: Apache-2.0
#pragma once

// The readers of the command line's two arguments: the source's camera index and minArea.

#include <cstdint>
#include <optional>
#include <string_view>

namespace stirwatch {

// The camera index a source argument names: a whole "[+-]digits" text inside the signed 64-bit
// range, reduced to its low 32 bits. Any other text (the empty one included) names no camera.
std::optional<int> readCameraIndex(std::string_view deviceID);

// The minimum contour area given on the command line. A whole decimal gives its value clamped
// to the signed 64-bit limits; any other text gives 0, except a text whose leading digits already
// exceed the unsigned 64-bit maximum, which gives the limit unless it holds an underscore that
// does not stand between two digits. Never fails.
std::int64_t readMinArea(std::string_view text);

}  // namespace stirwatch
