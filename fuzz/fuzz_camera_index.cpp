// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "arguments/camera_index.hpp"
#include "decimal_model.hpp"

// Checks readCameraIndex against the digit-string model on each input, with both results as text
// and no index spelled "name"; a mismatch prints both and aborts, which the fuzzer records as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<int> index = stirwatch::readCameraIndex(text);
  const std::string got = index ? std::to_string(*index) : "name";
  const std::string want = model::cameraIndex(text);
  if (got != want) {
    std::fprintf(stderr, "readCameraIndex(\"%s\") = %s, the rules give %s\n", text.c_str(),
                 got.c_str(), want.c_str());
    std::abort();
  }
  return 0;
}
