// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "arguments/min_area.hpp"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct MinAreaCase {
  std::string text;
  std::int64_t expected;
};

TEST(ReadMinArea, FollowsTheCommandLineRules) {
  const MinAreaCase cases[] = {
      // Whole decimals, signs and leading zeros.
      {"0", 0},
      {"1500", 1500},
      {"+1500", 1500},
      {"-1500", -1500},
      {"-0", 0},
      {"0007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // Saturation just past and far past both limits.
      {"9223372036854775808", kMax},
      {"-9223372036854775809", kMin},
      {"18446744073709551615", kMax},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {"+000000000000000000000000000042", 42},
      // Every other text is 0.
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" ", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"abc", 0},
      {"12abc", 0},
      {"0x10", 0},
      {"+-5", 0},
      {"--5", 0},
      {"++5", 0},
      {"1,000", 0},
      {"1_000", 0},
      {"1'000", 0},
      {"\xef\xbc\x95", 0},  // a full-width digit five
      // The exception: leading digits past the unsigned 64-bit maximum win over what follows.
      {"18446744073709551615x", 0},
      {"18446744073709551616x", kMax},
      {"-18446744073709551615x", 0},
      {"-18446744073709551616x", kMin},
      {"+18446744073709551616 ", kMax},
      {"0018446744073709551616.5", kMax},
      {"99999999999999999999abc", kMax},
      {"x99999999999999999999", 0},
      {" 99999999999999999999", 0},
      // ...unless an underscore stands beside something other than two digits.
      {"99999999999999999999_1", kMax},
      {"99999999999999999999x1_2", kMax},
      {"99999999999999999999_", 0},
      {"99999999999999999999__1", 0},
      {"99999999999999999999x_1", 0},
      {"99999999999999999999 1_", 0},
      {"-99999999999999999999_x", 0},
  };
  for (const MinAreaCase& c : cases) {
    EXPECT_EQ(stirwatch::readMinArea(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
