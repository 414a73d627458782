// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arguments/min_area.hpp"
#include "decimal_model.hpp"

// Compares readMinArea with the digit-string model as decimal text, so the expected value never
// passes through a machine integer; a difference aborts and so ends the fuzzer's run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string got = std::to_string(stirwatch::readMinArea(text));
  const std::string want = model::minArea(text);
  if (got != want) {
    std::fprintf(stderr, "readMinArea(\"%s\") = %s, the rules give %s\n", text.c_str(), got.c_str(),
                 want.c_str());
    std::abort();
  }
  return 0;
}
