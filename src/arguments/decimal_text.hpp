// SPDX-License-Identifier: Apache-2.0
#pragma once

// The scan of a decimal text the argument readers share: no locale, no allocation, no failure.

#include <cstdint>
#include <string_view>

namespace stirwatch {

// '0' to '9', in any locale.
inline bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// The leading "[+-]digits" of a text; `magnitude` saturates at the unsigned 64-bit maximum.
struct LeadingDecimal {
  bool negative = false;
  bool whole = false;          // one or more digits, and nothing after them
  bool exceedsUint64 = false;  // the digits' value is larger than the unsigned 64-bit maximum
  std::uint64_t magnitude = 0;
};

LeadingDecimal scanLeadingDecimal(std::string_view text);

// True when the value lies inside the signed 64-bit range.
bool fitsInt64(const LeadingDecimal& number);

// The value as a two's complement bit pattern: exact inside the signed 64-bit range.
std::uint64_t bitsOf(const LeadingDecimal& number);

}  // namespace stirwatch
