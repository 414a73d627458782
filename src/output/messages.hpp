// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace stirwatch {

// Every message the program writes, each on standard output. Those that end with ": " are
// followed by the source as typed (masked: say) or by the library's description (oneLine).
inline const char* const kHowToRun = "How to run:\n\tstirwatch [camera ID]\n";
inline const char* const kHowToRunWithMinArea = "How to run:\n\tstirwatch [camera ID] [min area]\n";
inline const char* const kOpenError = "Error opening video capture device: ";
inline const char* const kNoDisplay = "Error opening windows: no graphical display\n";
inline const char* const kNoWindowSupport =
    "Error opening windows: this OpenCV was built without window support\n";
inline const char* const kStartReading = "Start reading device: ";
inline const char* const kDeviceClosed = "Device closed: ";
inline const char* const kPreparingError = "Error preparing the analysis: ";
inline const char* const kFrameError = "Error processing frame: ";

// Writes `text` to `out` and flushes it, so that every message is out at once.
void say(std::FILE* out, std::string_view text);

// Writes `text`, then `deviceID` with its credentials masked (maskCredentials) and a newline,
// as one message.
void say(std::FILE* out, std::string_view text, std::string_view deviceID);

// The library's description of an error on one line: each line break, with the blanks around
// it, becomes one space.
std::string oneLine(const std::string& text);

}  // namespace stirwatch
