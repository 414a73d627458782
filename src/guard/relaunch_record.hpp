// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stirwatch {

// What a run hands to the fresh image of the program it goes on in: the arguments as the user
// gave them (the image's own command line shows them masked), and the environment of each window
// variant still to try, in order of preference.
struct RelaunchRecord {
  std::vector<std::string> arguments;
  std::vector<std::vector<std::string>> environments;  // "NAME=value" entries
};

// The record as bytes, and back; nullopt for bytes that are no whole record of this program's.
std::string encodeRecord(const RelaunchRecord& record);
std::optional<RelaunchRecord> decodeRecord(std::string_view bytes);

}  // namespace stirwatch
