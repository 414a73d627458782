// SPDX-License-Identifier: Apache-2.0
#pragma once

// Deliberately plain models of the two argument readers, for the fuzzers to check against. They
// work on the digit string as text (length and character comparisons), never by accumulating
// the value in a machine integer, so they share no arithmetic with the code under test.

#include <string>

namespace model {

// The decimal text of the minimum area a command-line argument gives.
std::string minArea(const std::string& text);

// "name" when the text names a source, otherwise the decimal text of the camera index.
std::string cameraIndex(const std::string& text);

}  // namespace model
