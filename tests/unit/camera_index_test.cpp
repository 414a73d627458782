// SPDX-License-Identifier: Apache-2.0
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "arguments/camera_index.hpp"

namespace {

struct CameraCase {
  std::string text;
  std::optional<int> expected;  // nullopt: a source name
};

TEST(ReadCameraIndex, TellsCameraIndicesFromNames) {
  const CameraCase cases[] = {
      {"0", 0},
      {"1", 1},
      {"+1", 1},
      {"01", 1},
      {"000", 0},
      {"-1", -1},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<int>::min()},
      {"4294967295", -1},  // two to the power 32, less one
      {"4294967296", 0},   // two to the power 32: low 32 bits are 0
      {"4294967297", 1},
      {"-4294967296", 0},
      {"9223372036854775807", -1},
      {"-9223372036854775808", 0},
      {"9223372036854775808", std::nullopt},  // out of the signed 64-bit range
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"1.0", std::nullopt},
      {"1a", std::nullopt},
      {"+-1", std::nullopt},
      {"/dev/video0", std::nullopt},
      {"clip.avi", std::nullopt},
  };
  for (const CameraCase& c : cases) {
    EXPECT_EQ(stirwatch::readCameraIndex(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
