// SPDX-License-Identifier: Apache-2.0
#pragma once

// Which source arguments name a camera, apart from the capture code so that it builds without
// OpenCV.

#include <optional>
#include <string_view>

namespace stirwatch {

// The camera index a source argument names: a whole "[+-]digits" text inside the signed 64-bit
// range, reduced to its low 32 bits. Any other text (the empty one included) names no camera.
std::optional<int> readCameraIndex(std::string_view deviceID);

}  // namespace stirwatch
