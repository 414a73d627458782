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

// `name` with every credential replaced by kMask, all else as typed. A URL is a name that starts
// with a scheme ([A-Za-z0-9+.-]+) and ':', read as FFmpeg reads it, or one that starts with a
// letter, follows a character that is not a scheme's, has "://", and runs to the blank or quote
// that ends it (a URL inside a GStreamer pipeline). In a URL, its user information (all before
// the authority's last '@') keeps the user before its first ':' and masks the rest, or is masked
// whole without a ':'; the value of every query parameter named in kSecretParameters, in any
// case, is masked up to the next '&'. Never fails.
MaskedName maskCredentials(std::string_view name);

// The query parameters whose value is a secret, compared without regard to case.
inline constexpr std::string_view kSecretParameters[] = {
    "pwd", "password", "passwd", "pass", "token", "auth", "key", "secret", "signature", "sig"};

}  // namespace stirwatch
