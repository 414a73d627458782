// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace stirwatch {

// The messages for a run whose windows cannot be made.
inline const char* const kNoDisplay = "Error opening windows: no graphical display\n";
inline const char* const kNoWindowSupport =
    "Error opening windows: this OpenCV was built without window support\n";

// Writes `text` to `out` and flushes it, so that every message is out at once.
void say(std::FILE* out, std::string_view text);

// Writes `text`, then `deviceID` with its credentials masked (maskCredentials) and a newline,
// as one message.
void say(std::FILE* out, std::string_view text, std::string_view deviceID);

// The library's description of an error on one line: each line break, with the blanks around
// it, becomes one space.
std::string oneLine(const std::string& text);

}  // namespace stirwatch
