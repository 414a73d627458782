// SPDX-License-Identifier: Apache-2.0
#include "arguments/decimal_text.hpp"

#include <cstddef>
#include <limits>

namespace stirwatch {
namespace {

// Scans a sign and leading digits into a saturating magnitude; fitsInt64 then tests the signed
// range, and callers check it before they rely on bitsOf.
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kInt64MaxMagnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

LeadingDecimal scanLeadingDecimal(std::string_view text) {
  LeadingDecimal number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    number.negative = text[i] == '-';
    ++i;
  }
  const std::size_t first = i;
  for (; i < text.size() && isDecimalDigit(text[i]); ++i) {
    // Digits past saturation are still walked, so that `whole` is right for an overlong number.
    if (number.exceedsUint64) continue;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, which could wrap: after 1844674407370955161 a 5 still fits, while
    // a 6 lowers the bound to 1844674407370955160 and saturates.
    if (number.magnitude > (kUint64Max - digit) / 10) {
      number.exceedsUint64 = true;
      number.magnitude = kUint64Max;
    } else {
      number.magnitude = number.magnitude * 10 + digit;
    }
  }
  number.whole = i > first && i == text.size();
  return number;
}

bool fitsInt64(const LeadingDecimal& number) {
  if (number.exceedsUint64) return false;
  // The negative side reaches one further, to 2^63.
  return number.negative ? number.magnitude <= kInt64MaxMagnitude + 1
                         : number.magnitude <= kInt64MaxMagnitude;
}

std::uint64_t bitsOf(const LeadingDecimal& number) {
  return number.negative ? 0 - number.magnitude : number.magnitude;
}

}  // namespace stirwatch
