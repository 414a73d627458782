// SPDX-License-Identifier: Apache-2.0
#include "arguments/camera_index.hpp"

#include <cstdint>

#include "arguments/decimal_text.hpp"

namespace stirwatch {

// Keeps the low 32 bits of a whole decimal as a signed index: "4294967295" gives -1 and
// "4294967296" gives 0.
std::optional<int> readCameraIndex(std::string_view deviceID) {
  const LeadingDecimal number = scanLeadingDecimal(deviceID);
  if (!number.whole || !fitsInt64(number)) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bitsOf(number)));
}

}  // namespace stirwatch
