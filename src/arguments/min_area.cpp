// SPDX-License-Identifier: Apache-2.0
#include "arguments/min_area.hpp"

#include <cstddef>
#include <limits>

#include "arguments/decimal_text.hpp"

namespace stirwatch {
namespace {

// True when some '_' in the text lacks a digit on either side.
bool hasStrayUnderscore(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') continue;
    // The bounds checks make an underscore at either end of the text stray; in "1__2" the first
    // one already lacks a digit after it.
    const bool digitBefore = i > 0 && isDecimalDigit(text[i - 1]);
    const bool digitAfter = i + 1 < text.size() && isDecimalDigit(text[i + 1]);
    if (!digitBefore || !digitAfter) return true;
  }
  return false;
}

std::int64_t saturated(const LeadingDecimal& number) {
  if (!fitsInt64(number)) {
    return number.negative ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
  }
  // The minimum survives this too: negating 2^63 modulo 2^64 gives 2^63 again, its own bit
  // pattern.
  return static_cast<std::int64_t>(bitsOf(number));
}

}  // namespace

std::int64_t readMinArea(std::string_view text) {
  const LeadingDecimal number = scanLeadingDecimal(text);
  if (number.whole) return saturated(number);
  // "12abc" falls through to 0, but "99999999999999999999abc" gives the maximum; with "_" in place
  // of "abc" it gives 0.
  if (number.exceedsUint64 && !hasStrayUnderscore(text)) return saturated(number);
  return 0;
}

}  // namespace stirwatch
