// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one rule for where a URL's scheme ends, as FFmpeg reads names (libavformat:
// url_find_protocol in avio.c), shared by the masking of secrets and the capture's plan: a scheme
// is a run of letters, digits, "+", "-" and "." that ends at a ":".

#include <cstddef>
#include <optional>
#include <string_view>

namespace stirwatch {

inline constexpr std::string_view kSchemeCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

// Where the run of scheme characters from `from` on ends: the first other character, or npos
// when the run reaches the end of the name.
inline std::size_t schemeRunEnd(std::string_view name, std::size_t from = 0) {
  return name.find_first_not_of(kSchemeCharacters, from);
}

// The scheme the name starts with, as written, when a ":" ends its leading run ("" for a name
// that starts with ":"); nullopt otherwise.
inline std::optional<std::string_view> leadingScheme(std::string_view name) {
  const std::size_t end = schemeRunEnd(name);
  if (end == std::string_view::npos || name[end] != ':') return std::nullopt;
  return name.substr(0, end);
}

}  // namespace stirwatch
