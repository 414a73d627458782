// SPDX-License-Identifier: Apache-2.0
#pragma once

// The source name as messages and the process list show it: its credentials masked.

#include <cstddef>
#include <string>
#include <string_view>

namespace stirwatch {

// What a secret prints as, whatever its length.
inline constexpr std::string_view kMask = "***";

struct MaskedName {
  std::string text;
  std::size_t masks = 0;  // how many kMask stand in text in place of a secret
};

// `name` with each credential replaced by kMask and all else as typed: in a URL, read as FFmpeg
// reads it (whole, or inside a GStreamer pipeline), the password or token of its user
// information and the values of the kSecretParameters of its query. Never fails.
MaskedName maskCredentials(std::string_view name);

// The query parameters whose value is a secret, compared without regard to case.
inline constexpr std::string_view kSecretParameters[] = {
    "pwd", "password", "passwd", "pass", "token", "auth", "key", "secret", "signature", "sig"};

}  // namespace stirwatch
