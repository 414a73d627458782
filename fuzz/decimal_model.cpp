// SPDX-License-Identifier: Apache-2.0
#include "decimal_model.hpp"

#include <cstdint>
#include <vector>

namespace model {
namespace {

const std::string kInt64Max = "9223372036854775807";
const std::string kInt64MinMagnitude = "9223372036854775808";
const std::string kUint64Max = "18446744073709551615";

bool digit(char c) {
  return c >= '0' && c <= '9';
}

struct Parts {
  bool negative = false;
  std::string digits;  // without leading zeros; "0" for a run of zeros; "" for no digits
  bool whole = false;  // sign and digits are the entire text
};

Parts split(const std::string& text) {
  Parts parts;
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    parts.negative = text[0] == '-';
    i = 1;
  }
  std::size_t end = i;
  while (end < text.size() && digit(text[end])) ++end;
  if (end == i) return parts;
  std::size_t first = i;
  while (first + 1 < end && text[first] == '0') ++first;
  parts.digits = text.substr(first, end - first);
  parts.whole = end == text.size();
  return parts;
}

// a > b for digit strings without leading zeros.
bool greater(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

bool outsideInt64(const Parts& p) {
  return greater(p.digits, p.negative ? kInt64MinMagnitude : kInt64Max);
}

std::string limit(const Parts& p) {
  return p.negative ? "-" + kInt64MinMagnitude : kInt64Max;
}

std::string signedText(const Parts& p) {
  return p.digits == "0" ? "0" : (p.negative ? "-" : "") + p.digits;
}

// Cut at every '_': each cut must have a digit on both sides, so every piece but the first must
// start with a digit and every piece but the last must end with one (an empty piece fails both).
bool strayUnderscore(const std::string& text) {
  std::vector<std::string> pieces{std::string()};
  for (char c : text) {
    if (c == '_') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    if (k > 0 && (piece.empty() || !digit(piece.front()))) return true;
    if (k + 1 < pieces.size() && (piece.empty() || !digit(piece.back()))) return true;
  }
  return false;
}

}  // namespace

std::string minArea(const std::string& text) {
  const Parts p = split(text);
  if (p.digits.empty()) return "0";
  if (p.whole) return outsideInt64(p) ? limit(p) : signedText(p);
  if (greater(p.digits, kUint64Max) && !strayUnderscore(text)) return limit(p);
  return "0";
}

std::string cameraIndex(const std::string& text) {
  const Parts p = split(text);
  if (!p.whole || outsideInt64(p)) return "name";
  // The low 32 bits: the remainder modulo 2^32, taken digit by digit as in long division.
  const std::uint64_t modulus = 4294967296u;
  std::uint64_t remainder = 0;
  for (char c : p.digits)
    remainder = (remainder * 10 + static_cast<std::uint64_t>(c - '0')) % modulus;
  if (p.negative) remainder = (modulus - remainder) % modulus;
  const long long value = remainder >= modulus / 2
                              ? static_cast<long long>(remainder) - 4294967296LL
                              : static_cast<long long>(remainder);
  return std::to_string(value);
}

}  // namespace model
