// SPDX-License-Identifier: Apache-2.0
#include "secrets/command_line.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secrets/source_name.hpp"

extern char** environ;

namespace stirwatch {
namespace {

// A copy that outlives the command line's area, or nullptr when memory runs out.
bool moveOut(char*& text) {
  char* copy = strdup(text);
  if (copy == nullptr) return false;
  text = copy;
  return true;
}

}  // namespace

void maskCommandLine(int argc, char** argv) {
  if (argc < 2) return;
  const MaskedName source = maskCredentials(argv[1]);
  if (source.masks == 0) return;

  // The kernel shows [argv[0], end of the last argument); when that area's last byte is not a
  // NUL, it shows instead the string at its start, up to its first NUL, which may run on into
  // the environment strings that follow (fs/proc/base.c: get_mm_cmdline, get_mm_proctitle).
  char* const start = argv[0];
  char* end = start;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != end) return;
    end += std::strlen(argv[i]) + 1;
  }
  char* roomEnd = end;
  int following = 0;
  while (environ != nullptr && environ[following] == roomEnd) {
    roomEnd += std::strlen(environ[following]) + 1;
    ++following;
  }

  std::string line;
  std::string fallback;
  for (int i = 0; i < argc; ++i) {
    const std::string word = i == 1 ? source.text : argv[i];
    line.append(i > 0 ? " " : "").append(word);
    fallback.append(i > 0 ? " " : "").append(i == 1 ? std::string(kMask) : word);
  }
  // The room the line may count on is reckoned as if every secret were empty, so that which
  // line shows says nothing of their lengths.
  const std::size_t secrets =
      std::strlen(argv[1]) - (source.text.size() - source.masks * kMask.size());
  const std::size_t area = static_cast<std::size_t>(end - start);
  const std::size_t room = static_cast<std::size_t>(roomEnd - start) - secrets;
  if (line.size() + 1 > room) line = fallback;

  // The environment strings the line covers move out first, and so do the program's names.
  std::size_t cover = area;
  for (int k = 0; k < following && static_cast<std::size_t>(environ[k] - start) < line.size() + 1;
       ++k) {
    cover = static_cast<std::size_t>(environ[k] - start) + std::strlen(environ[k]) + 1;
    if (!moveOut(environ[k])) {
      line = fallback;
      cover = area;
      break;
    }
  }
  const auto inArea = [start, end](const char* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= reinterpret_cast<std::uintptr_t>(start) &&
           at < reinterpret_cast<std::uintptr_t>(end);
  };
  if (inArea(program_invocation_name)) {
    char* name = program_invocation_name;
    if (moveOut(name)) {
      program_invocation_short_name =
          name + (program_invocation_short_name - program_invocation_name);
      program_invocation_name = name;
    }
  }

  // Shown empty first (a NUL at the start, a last byte that is not), then cleared and written
  // behind that NUL, then the first byte: a reader sees the whole argument, nothing, or the line.
  start[0] = '\0';
  std::atomic_thread_fence(std::memory_order_seq_cst);
  end[-1] = ' ';
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memset(start + 1, 0, area - 2);
  std::memset(end, 0, cover - area);
  std::memcpy(start + 1, line.data() + 1, line.size() - 1);
  start[line.size()] = '\0';
  std::atomic_thread_fence(std::memory_order_seq_cst);
  start[0] = line[0];
}

}  // namespace stirwatch
