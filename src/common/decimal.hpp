// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace stirwatch {

// The leading "[+-]digits" of a text. `magnitude` saturates at the unsigned 64-bit maximum;
// `exceedsUint64` says the digits' value is larger than that. `end` is the index of the first
// character after the digits (or after the sign when there are none).
struct DecimalPrefix {
  bool negative = false;
  std::size_t digits = 0;
  std::size_t end = 0;
  std::uint64_t magnitude = 0;
  bool exceedsUint64 = false;
};

DecimalPrefix scanDecimalPrefix(std::string_view text);

// True when the whole text is an optional single sign followed by one or more digits.
bool isWholeDecimal(std::string_view text, const DecimalPrefix& prefix);

// The prefix's value clamped to the signed 64-bit range.
std::int64_t saturatedValue(const DecimalPrefix& prefix);

// True when the prefix's value lies inside the signed 64-bit range.
bool fitsInt64(const DecimalPrefix& prefix);

// The minimum contour area given on the command line. A whole decimal gives its value clamped
// to the signed 64-bit limits; any other text gives 0, except a text whose leading digits already
// exceed the unsigned 64-bit maximum, which gives the limit unless it holds an underscore that
// does not stand between two digits. Never fails.
std::int64_t readMinArea(std::string_view text);

}  // namespace stirwatch
