// SPDX-License-Identifier: Apache-2.0
#include "guard/window_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "display/toolkit_environment.hpp"
#include "guard/process_activity.hpp"
#include "guard/relaunch_record.hpp"
#include "guard/silence_judge.hpp"
#include "output/exit_status.hpp"
#include "output/messages.hpp"
#include "secrets/source_name.hpp"

extern char** environ;

namespace stirwatch {
namespace {

// How long making the windows may go without a sign of life, and how long it may work. A variant
// after the first is tried once a display or a bus has been silent already, so a display that
// never answers ends the run after 10 s in all; a busy server may still take 2.5 s to answer.
constexpr std::int64_t kSilenceBoundNs = 5'000'000'000;
constexpr std::int64_t kLaterSilenceBoundNs = 2'500'000'000;
constexpr std::int64_t kWorkBoundNs = 120'000'000'000;
constexpr long kSamplingNs = 100'000'000;

// Names the relaunch record's descriptor and the variant an image runs in: "FD,INDEX", INDEX
// counting the record's environments from 1. Read and removed as an image starts.
const char* const kRelaunchVariable = "STIRWATCH_RELAUNCH";

enum class Variant { kAsIs, kBusesOffWayland, kBusesOffX };

// Everything the signal handlers use, made before they may run.
struct Armed {
  Armed(const ActivitySample& baseline, std::int64_t silenceBoundNs)
      : judge(baseline, silenceBoundNs, kWorkBoundNs) {}
  SilenceJudge judge;
  timer_t timer{};
  bool haveTimer = false;
  int recordFd = -1;
  std::string program;  // this program's file
  std::vector<std::string> argvText;
  std::vector<char*> argv;
  std::vector<std::string> envText;  // empty: no variant left to try
  std::vector<char*> envp;
  struct sigaction oldAlarm {};
  struct sigaction oldAbort {};
  sigset_t oldMask{};
};

Armed* armed = nullptr;  // set while the bound is armed
int recordFd = -1;       // this run's relaunch record, kept until the windows exist
std::optional<RelaunchRecord> record;
std::size_t variantIndex = 0;  // 0: the environment as it is; N: the record's Nth

void closeDescriptorsFrom3Except(int kept) {
  // close_range where the kernel has it; every possible number otherwise.
  const auto closeRange = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    rlimit limit{};
    unsigned end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < end) {
      end = static_cast<unsigned>(limit.rlim_cur);
    }
    for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
  };
  if (kept < 3) {
    closeRange(3, ~0U);
  } else {
    closeRange(3, static_cast<unsigned>(kept) - 1);
    closeRange(static_cast<unsigned>(kept) + 1, ~0U);
  }
}

// This try is over: the next variant in a fresh image, or the message and status 1. Only calls
// that a signal handler may make.
[[noreturn]] void goOn(const Armed& state) {
  if (!state.envText.empty() && state.recordFd >= 0) {
    ::fcntl(state.recordFd, F_SETFD, 0);
    closeDescriptorsFrom3Except(state.recordFd);
    ::execve(state.program.c_str(), state.argv.data(), state.envp.data());
  }
  const std::size_t length = std::strlen(kNoDisplay);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(STDOUT_FILENO, kNoDisplay + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(kFailure);
}

void onTick(int /*signal*/) {
  const int saved = errno;
  if (armed != nullptr &&
      armed->judge.judge(sampleThisProcess()) != SilenceJudge::Verdict::kWaiting) {
    goOn(*armed);
  }
  errno = saved;
}

void onAbort(int /*signal*/) {
  if (armed != nullptr) goOn(*armed);
}

// A toolkit may also end the process with exit() when its display fails it. (One that calls
// _exit(), as Qt's Wayland platform does on a compositor that hangs up, ends the process as it
// chooses.)
void onExit() {
  if (armed != nullptr) goOn(*armed);
}

// The environment as it is, with `variant`'s settings: the buses off, and the display pinned
// unless the user pinned it.
std::vector<std::string> environmentOf(Variant variant, std::size_t index, int fd) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  const auto set = [&entries](std::string_view name, const char* value, bool overwrite) {
    const std::string prefix = std::string(name) + "=";
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->compare(0, prefix.size(), prefix) != 0) continue;
      if (!overwrite) return;
      entries.erase(it);
      break;
    }
    if (value != nullptr) entries.push_back(prefix + value);
  };
  const ToolkitRole pin =
      variant == Variant::kBusesOffWayland ? ToolkitRole::kPinWayland : ToolkitRole::kPinX;
  for (const ToolkitVariable& row : toolkitVariables()) {
    if (row.role == pin) set(row.name, row.value, /*overwrite=*/false);
    if (row.role == ToolkitRole::kBusesOff) set(row.name, row.value, /*overwrite=*/true);
  }
  set(kRelaunchVariable, (std::to_string(fd) + "," + std::to_string(index)).c_str(), true);
  return entries;
}

// The first image's record: the arguments and every later variant, in order of preference
// (Wayland before X in a Wayland session); its descriptor, or -1.
int writeRecord(const std::vector<std::string>& arguments) {
  const int fd = ::memfd_create("stirwatch-relaunch", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* const session = std::getenv("XDG_SESSION_TYPE");
  const bool wayland = session != nullptr && std::string_view(session) == "wayland";
  RelaunchRecord made{arguments, {}};
  std::size_t index = 0;
  for (const Variant variant : {wayland ? Variant::kBusesOffWayland : Variant::kBusesOffX,
                                wayland ? Variant::kBusesOffX : Variant::kBusesOffWayland}) {
    made.environments.push_back(environmentOf(variant, ++index, fd));
  }
  const std::string bytes = encodeRecord(made);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != bytes.size()) {
    ::close(fd);
    return -1;
  }
  record = std::move(made);
  return fd;
}

// The record an earlier image left at `fd`, or nullopt.
std::optional<RelaunchRecord> readRecord(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return decodeRecord(bytes);
}

// "FD,INDEX" with an index from 1, or false.
bool readRelaunchVariable(const char* value, int& fd, std::size_t& index) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  const std::size_t comma = text.find(',');
  const auto number = [](std::string_view digits, long& out) {
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    out = std::stol(std::string(digits));
    return true;
  };
  long fdNumber = 0;
  long indexNumber = 0;
  if (comma == std::string_view::npos || !number(text.substr(0, comma), fdNumber) ||
      !number(text.substr(comma + 1), indexNumber) || indexNumber < 1) {
    return false;
  }
  fd = static_cast<int>(fdNumber);
  index = static_cast<std::size_t>(indexNumber);
  return true;
}

// This program's file as the kernel names it (an emulator too names the program it runs), or
// the kernel's own link to it where that file has been replaced since the program started.
std::string thisProgram() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  constexpr std::string_view kDeleted = " (deleted)";
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path - 1) return "/proc/self/exe";
  const std::string_view name(path, static_cast<std::size_t>(n));
  if (name.size() >= kDeleted.size() && name.substr(name.size() - kDeleted.size()) == kDeleted) {
    return "/proc/self/exe";
  }
  return std::string(name);
}

void blockGuardSignals(int how, sigset_t* old = nullptr) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGALRM);
  sigaddset(&signals, SIGABRT);
  ::pthread_sigmask(how, &signals, old);
}

}  // namespace

WindowGuard::WindowGuard(int argc, char** argv) {
  int fd = -1;
  std::size_t index = 0;
  const bool relaunched = readRelaunchVariable(std::getenv(kRelaunchVariable), fd, index);
  ::unsetenv(kRelaunchVariable);
  if (relaunched) {
    record = readRecord(fd);
    if (record && index <= record->environments.size()) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      recordFd = fd;
      variantIndex = index;
      arguments_ = record->arguments;
      blockGuardSignals(SIG_UNBLOCK);  // a handler's mask outlives the exec
      return;
    }
    record.reset();
  }
  arguments_.assign(argv, argv + argc);
}

WindowGuard::~WindowGuard() {
  disarm();
  if (recordFd >= 0) ::close(recordFd);
  recordFd = -1;
}

void WindowGuard::arm() {
  if (armed != nullptr) return;
  static const bool exitWatched = std::atexit(onExit) == 0;
  (void)exitWatched;
  for (const ToolkitVariable& row : toolkitVariables()) {
    if (row.role == ToolkitRole::kNoOpenGl) ::setenv(row.name, row.value, /*overwrite=*/0);
  }
  if (relaunchAllowed_ && recordFd < 0 && variantIndex == 0) recordFd = writeRecord(arguments_);
  auto* state =
      new Armed(sampleThisProcess(), variantIndex == 0 ? kSilenceBoundNs : kLaterSilenceBoundNs);
  state->recordFd = recordFd;
  if (relaunchAllowed_ && record && variantIndex < record->environments.size()) {
    state->envText = record->environments[variantIndex];
    for (std::string& entry : state->envText) state->envp.push_back(entry.data());
    state->envp.push_back(nullptr);
    state->program = thisProgram();
    state->argvText = arguments_;
    if (state->argvText.size() > 1) state->argvText[1] = maskCredentials(arguments_[1]).text;
    for (std::string& argument : state->argvText) state->argv.push_back(argument.data());
    state->argv.push_back(nullptr);
  }

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGALRM);
  sigaddset(&action.sa_mask, SIGABRT);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onTick;
  ::sigaction(SIGALRM, &action, &state->oldAlarm);
  action.sa_handler = onAbort;
  ::sigaction(SIGABRT, &action, &state->oldAbort);
  blockGuardSignals(SIG_UNBLOCK, &state->oldMask);  // whatever the mask the program was given

  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  armed = state;
  state->haveTimer = ::timer_create(CLOCK_MONOTONIC, &event, &state->timer) == 0;
  if (!state->haveTimer) return;  // no bound then, but the toolkit's abort is still caught
  const itimerspec every{{0, kSamplingNs}, {0, kSamplingNs}};
  ::timer_settime(state->timer, 0, &every, nullptr);
}

void WindowGuard::disarm() {
  Armed* const state = armed;
  if (state == nullptr) return;
  blockGuardSignals(SIG_BLOCK);
  if (state->haveTimer) ::timer_delete(state->timer);
  // A tick still pending is dropped, not delivered to the old disposition (which ends the
  // process).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGALRM, &ignore, nullptr);
  ::sigaction(SIGALRM, &state->oldAlarm, nullptr);
  ::sigaction(SIGABRT, &state->oldAbort, nullptr);
  armed = nullptr;
  ::pthread_sigmask(SIG_SETMASK, &state->oldMask, nullptr);
  if (recordFd >= 0) ::close(recordFd);
  recordFd = -1;
  delete state;
}

void WindowGuard::failed() {
  Armed* const state = armed;
  if (state == nullptr || state->envText.empty()) {
    disarm();
    return;
  }
  blockGuardSignals(SIG_BLOCK);
  std::fflush(nullptr);
  goOn(*state);
}

}  // namespace stirwatch
