// SPDX-License-Identifier: Apache-2.0
#include "common/decimal.hpp"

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

}  // namespace

// Reads an optional sign and the digit run after it, stopping at the first other character.
// Callers compare the resulting end with the text's size to learn whether anything follows.
DecimalPrefix scanDecimalPrefix(std::string_view text) {
  DecimalPrefix prefix;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    prefix.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && isDigit(text[i]); ++i) {
    ++prefix.digits;
    // After an overflow the loop goes on only to count digits and find the end of the run; the
    // magnitude stays at the maximum.
    if (prefix.exceedsUint64) continue;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, so the product cannot wrap. With magnitude 1844674407370955161,
    // digit 5 still fits and digit 6 does not.
    if (prefix.magnitude > (kUint64Max - digit) / 10) {
      prefix.exceedsUint64 = true;
      prefix.magnitude = kUint64Max;
    } else {
      prefix.magnitude = prefix.magnitude * 10 + digit;
    }
  }
  prefix.end = i;
  return prefix;
}

bool isWholeDecimal(std::string_view text, const DecimalPrefix& prefix) {
  // The digit count rules out the empty text and a lone sign, whose end also equals the size.
  return prefix.digits > 0 && prefix.end == text.size();
}

bool fitsInt64(const DecimalPrefix& prefix) {
  if (prefix.exceedsUint64) return false;
  // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
  return prefix.negative ? prefix.magnitude <= kInt64MaxMagnitude + 1
                         : prefix.magnitude <= kInt64MaxMagnitude;
}

std::int64_t saturatedValue(const DecimalPrefix& prefix) {
  if (!fitsInt64(prefix)) {
    return prefix.negative ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
  }
  // Negate in unsigned arithmetic so that the magnitude 2^63 maps onto the minimum exactly.
  return prefix.negative ? static_cast<std::int64_t>(0 - prefix.magnitude)
                         : static_cast<std::int64_t>(prefix.magnitude);
}

std::int64_t readMinArea(std::string_view text) {
  const DecimalPrefix prefix = scanDecimalPrefix(text);
  if (isWholeDecimal(text, prefix)) return saturatedValue(prefix);
  // A trailing character normally gives 0, as in "12x", but a digit run already past the unsigned
  // maximum saturates by sign: "-99999999999999999999x" gives the minimum.
  if (prefix.exceedsUint64 && !hasStrayUnderscore(text)) return saturatedValue(prefix);
  return 0;
}

}  // namespace stirwatch
