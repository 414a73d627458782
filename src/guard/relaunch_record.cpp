// SPDX-License-Identifier: Apache-2.0
#include "guard/relaunch_record.hpp"

#include <string>

namespace stirwatch {
namespace {

// A record is its magic, then lists, each its count then its entries, every part ended by a NUL.
constexpr std::string_view kMagic = "stirwatch relaunch 1";

void put(std::string& out, std::string_view part) {
  out.append(part);
  out.push_back('\0');
}

void putList(std::string& out, const std::vector<std::string>& list) {
  put(out, std::to_string(list.size()));
  for (const std::string& entry : list) put(out, entry);
}

// Reads the next part; false at the end of the bytes or when the part is not ended.
bool take(std::string_view& bytes, std::string_view& part) {
  const std::size_t end = bytes.find('\0');
  if (end == std::string_view::npos) return false;
  part = bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  return true;
}

bool takeCount(std::string_view& bytes, std::size_t& count) {
  std::string_view part;
  if (!take(bytes, part) || part.empty() || part.size() > 6 ||
      part.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  count = std::stoul(std::string(part));
  return true;
}

bool takeList(std::string_view& bytes, std::vector<std::string>& list) {
  std::size_t count = 0;
  if (!takeCount(bytes, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view entry;
    if (!take(bytes, entry)) return false;
    list.emplace_back(entry);
  }
  return true;
}

}  // namespace

std::string encodeRecord(const RelaunchRecord& record) {
  std::string out;
  put(out, kMagic);
  putList(out, record.arguments);
  put(out, std::to_string(record.environments.size()));
  for (const std::vector<std::string>& environment : record.environments) {
    putList(out, environment);
  }
  return out;
}

std::optional<RelaunchRecord> decodeRecord(std::string_view bytes) {
  RelaunchRecord record;
  std::string_view magic;
  std::size_t environments = 0;
  if (!take(bytes, magic) || magic != kMagic || !takeList(bytes, record.arguments) ||
      !takeCount(bytes, environments)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < environments; ++i) {
    if (!takeList(bytes, record.environments.emplace_back())) return std::nullopt;
  }
  if (!bytes.empty() || record.arguments.empty()) return std::nullopt;
  return record;
}

}  // namespace stirwatch
