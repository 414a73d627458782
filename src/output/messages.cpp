// SPDX-License-Identifier: Apache-2.0
#include "output/messages.hpp"

#include "secrets/source_name.hpp"

namespace stirwatch {

// The three-argument say masks the source, joins the whole line in memory and passes it to the
// two-argument one, while oneLine folds text on its own.
void say(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void say(std::FILE* out, std::string_view text, std::string_view deviceID) {
  const std::string shown = maskCredentials(deviceID).text;
  std::string line;
  line.reserve(text.size() + shown.size() + 1);
  line.append(text).append(shown).append("\n");
  say(out, line);
}

std::string oneLine(const std::string& text) {
  std::string line;
  bool pendingSpace = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      // The space is only owed here and added before the next character that is not blank, so "a
      // \n\n b" gives "a b" and a trailing break adds nothing.
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace) {
      if (c == ' ' || c == '\t') continue;
      line += ' ';
      pendingSpace = false;
    }
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace stirwatch
