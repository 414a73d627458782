// SPDX-License-Identifier: Apache-2.0
#include "common/arguments.hpp"

#include <cstddef>
#include <limits>

namespace stirwatch {
namespace {

constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kInt64MaxMagnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// True when some '_' in the text lacks a digit on either side.
bool hasStrayUnderscore(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') continue;
    const bool digitBefore = i > 0 && isDigit(text[i - 1]);
    const bool digitAfter = i + 1 < text.size() && isDigit(text[i + 1]);
    if (!digitBefore || !digitAfter) return true;
  }
  return false;
}

// The leading "[+-]digits" of a text; `magnitude` saturates at the unsigned 64-bit maximum.
struct Leading {
  bool negative = false;
  bool whole = false;          // one or more digits, and nothing after them
  bool exceedsUint64 = false;  // the digits' value is larger than the unsigned 64-bit maximum
  std::uint64_t magnitude = 0;
};

Leading scanLeading(std::string_view text) {
  Leading number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    number.negative = text[i] == '-';
    ++i;
  }
  const std::size_t first = i;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (number.exceedsUint64) continue;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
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

bool fitsInt64(const Leading& number) {
  if (number.exceedsUint64) return false;
  return number.negative ? number.magnitude <= kInt64MaxMagnitude + 1
                         : number.magnitude <= kInt64MaxMagnitude;
}

// The value as a two's complement bit pattern: exact inside the signed 64-bit range.
std::uint64_t bitsOf(const Leading& number) {
  return number.negative ? 0 - number.magnitude : number.magnitude;
}

std::int64_t saturated(const Leading& number) {
  if (!fitsInt64(number)) {
    return number.negative ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bitsOf(number));
}

}  // namespace

std::optional<int> readCameraIndex(std::string_view deviceID) {
  const Leading number = scanLeading(deviceID);
  if (!number.whole || !fitsInt64(number)) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bitsOf(number)));
}

std::int64_t readMinArea(std::string_view text) {
  const Leading number = scanLeading(text);
  if (number.whole) return saturated(number);
  if (number.exceedsUint64 && !hasStrayUnderscore(text)) return saturated(number);
  return 0;
}

}  // namespace stirwatch
