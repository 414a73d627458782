// SPDX-License-Identifier: Apache-2.0
#include "display/display_trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "display/toolkit_environment.hpp"

namespace stirwatch {
namespace {

using Clock = std::chrono::steady_clock;

// How long a trial may wait on a display or a bus without a sign of life: it neither runs, nor
// waits for the processor, nor reads the disk. A trial that keeps working (a slow or loaded
// machine, a start under valgrind) is waited for, up to kWorkBound.
constexpr std::chrono::seconds kSilenceBound(5);
constexpr std::chrono::seconds kWorkBound(120);
// How long the first trial, which nearly always answers, may be silent before the others start:
// until then they take no processor from it.
constexpr std::chrono::milliseconds kHeadStart(500);
// The others, started late, are given up with the first where they wait as long, but never
// before this much silence of their own: a busy server may take that long to answer.
constexpr std::chrono::milliseconds kLeastSilence(2500);
constexpr std::chrono::milliseconds kSampling(100);

const char* const kTrialWindow = "stirwatch display trial";

enum Variant { kAsIs, kBusesOffWayland, kBusesOffX };

// The variant's settings over the environment as it is. A display pinned by the user stays so.
void applyVariant(int variant) {
  if (variant == kAsIs) return;
  const ToolkitRole pin =
      variant == kBusesOffWayland ? ToolkitRole::kPinWayland : ToolkitRole::kPinX;
  for (const ToolkitVariable& row : toolkitVariables()) {
    if (row.role == pin && std::getenv(row.name) == nullptr) ::setenv(row.name, row.value, 1);
    if (row.role != ToolkitRole::kBusesOff) continue;
    if (row.value == nullptr) {
      ::unsetenv(row.name);
    } else {
      ::setenv(row.name, row.value, 1);
    }
  }
}

void toDevNull(int fd) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, fd);
}

// The child's whole life: one window made, shown, closed, then the report. A window that cannot
// be made ends it by the library's exception (std::terminate, here) or by the toolkit's own
// abort, with no report; one that never answers leaves it waiting until it is killed.
[[noreturn]] void runTrial(int variant, int report, int go, pid_t parent,
                           bool diagnostics) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  if (go >= 0) {
    pollfd start{go, POLLIN, 0};
    while (::poll(&start, 1, -1) < 0 && errno == EINTR) {
    }
  }
  ::prctl(PR_SET_DUMPABLE, 0);  // no core file from a toolkit's abort
  toDevNull(STDOUT_FILENO);
  if (!diagnostics) toDevNull(STDERR_FILENO);
  applyVariant(variant);
  cv::namedWindow(kTrialWindow, cv::WINDOW_NORMAL);
  cv::imshow(kTrialWindow, cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)));
  cv::waitKey(1);
  cv::destroyWindow(kTrialWindow);
  cv::waitKey(1);
  const char answered = 1;
  ::_exit(::write(report, &answered, 1) == 1 ? 0 : 1);
}

#if !defined(STIRWATCH_OPENCV_NAMES_UI_FRAMEWORK)
// The "GUI:" entry of OpenCV's build summary, "NONE" for a build without a back-end. A summary
// without one names no back-end either way: the trial judges.
std::string builtBackend() {
  const std::string info = cv::getBuildInformation();
  const std::string_view key = "GUI:";
  const std::size_t entry = info.find(key);
  const std::size_t at =
      entry == std::string::npos ? entry : info.find_first_not_of(" \t", entry + key.size());
  if (at == std::string::npos) return "unknown";
  const std::string name = info.substr(at, info.find_first_of(" \t\r\n", at) - at);
  return name == "NONE" ? std::string() : name;
}
#endif

// The nanoseconds process `pid` has run or waited to run, and whether it reads the disk now
// (/proc/PID/schedstat and /proc/PID/stat); false when the kernel does not tell.
bool activity(pid_t pid, long long& busyNs, bool& onDisk) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::FILE* schedstat = std::fopen((proc + "/schedstat").c_str(), "re");
  if (schedstat == nullptr) return false;
  long long runNs = 0;
  long long waitNs = 0;
  const bool read = std::fscanf(schedstat, "%lld %lld", &runNs, &waitNs) == 2;
  std::fclose(schedstat);
  if (!read) return false;
  busyNs = runNs + waitNs;
  onDisk = false;
  if (std::FILE* stat = std::fopen((proc + "/stat").c_str(), "re")) {
    char line[512];
    if (std::fgets(line, sizeof line, stat) != nullptr) {
      const char* const end = std::strrchr(line, ')');  // the name may hold anything
      onDisk = end != nullptr && end[1] == ' ' && end[2] == 'D';
    }
    std::fclose(stat);
  }
  return true;
}

}  // namespace

std::string windowBackend() {
#if defined(STIRWATCH_OPENCV_NAMES_UI_FRAMEWORK)
  return cv::currentUIFramework();
#else
  return builtBackend();
#endif
}

DisplayTrial::DisplayTrial(bool diagnostics) : started_(std::chrono::steady_clock::now()) {
  if (windowBackend().empty()) return;
  for (const ToolkitVariable& row : toolkitVariables()) {
    if (row.role == ToolkitRole::kNoOpenGl) ::setenv(row.name, row.value, /*overwrite=*/0);
  }
#if !defined(STIRWATCH_OPENCV_NAMES_UI_FRAMEWORK)
  // With no window open this only has highgui choose its back-end, as currentUIFramework() does
  // on newer releases: here once, for the trials and the run alike, rather than in each.
  cv::destroyAllWindows();
#endif
  const char* const session = std::getenv("XDG_SESSION_TYPE");
  const bool wayland = session != nullptr && std::string_view(session) == "wayland";
  for (const int variant : {int(kAsIs), int(wayland ? kBusesOffWayland : kBusesOffX),
                            int(wayland ? kBusesOffX : kBusesOffWayland)}) {
    Trial& trial = trials_.emplace_back(Trial{variant});
    // The others' start: the end of this pipe, closed by the parent once the first one failed
    // or went silent.
    if (variant != kAsIs && go_[0] < 0 && ::pipe2(go_, O_CLOEXEC) != 0) go_[0] = go_[1] = -1;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) continue;
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    trial.pid = ::fork();
    if (trial.pid == 0) {
      if (go_[1] >= 0) ::close(go_[1]);
      runTrial(variant, report[1], variant == kAsIs ? -1 : go_[0], parent, diagnostics);
    }
    ::close(report[1]);
    if (trial.pid < 0) {
      ::close(report[0]);
      continue;
    }
    trial.fd = report[0];
    trial.outcome = Outcome::kRunning;
    if (variant == kAsIs) trial.released = started_;
  }
}

DisplayTrial::~DisplayTrial() {
  stop();
}

void DisplayTrial::startTheOthers() {
  if (go_[1] < 0) return;
  for (Trial& trial : trials_) {
    if (trial.variant != kAsIs) trial.released = Clock::now();
  }
  for (int& fd : go_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void DisplayTrial::stop() {
  startTheOthers();
  // All are killed before any is reaped, so that they are torn down side by side.
  for (const Trial& trial : trials_) {
    if (trial.pid > 0) ::kill(trial.pid, SIGKILL);
  }
  for (Trial& trial : trials_) {
    if (trial.pid > 0) {
      while (::waitpid(trial.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      trial.pid = -1;
    }
    if (trial.fd >= 0) ::close(trial.fd);
    trial.fd = -1;
  }
}

void DisplayTrial::judge(Trial& trial, Clock::time_point now) {
  long long busyNs = 0;
  bool onDisk = false;
  if (!activity(trial.pid, busyNs, onDisk)) {
    busyNs = trial.busyNs;  // no word from the kernel: only the silence bound counts
  }
  if (trial.busyNs < 0) {
    // First seen: as if its work so far came first and silence followed.
    trial.lastSign = std::min(now, *trial.released + std::chrono::nanoseconds(busyNs));
  } else if (onDisk || (busyNs - trial.busyNs) * 4 >=
                           std::chrono::nanoseconds(now - trial.lastSeen).count()) {
    trial.lastSign = now;
  }
  trial.busyNs = busyNs;
  trial.lastSeen = now;
  const auto silenceBound =
      trial.variant == kAsIs
          ? std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceBound)
          : std::max(kLeastSilence, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        kSilenceBound - (*trial.released - started_)));
  if (now - trial.lastSign >= silenceBound || now - *trial.released >= kWorkBound) {
    trial.outcome = Outcome::kFailed;  // given up; stop() ends it
  }
}

DisplayVerdict DisplayTrial::settle() {
  if (trials_.empty()) return DisplayVerdict::kNoWindowSupport;
  const Trial* chosen = nullptr;
  for (;;) {
    const auto now = Clock::now();
    for (Trial& trial : trials_) {
      if (trial.outcome == Outcome::kRunning && trial.released) judge(trial, now);
    }
    const Trial& front = trials_.front();
    if (front.outcome == Outcome::kFailed ||
        (front.outcome == Outcome::kRunning && now - front.lastSign >= kHeadStart)) {
      startTheOthers();
    }
    // The first trial that may still answer, once every one before it has failed.
    const Trial* first = nullptr;
    for (const Trial& trial : trials_) {
      if (trial.outcome == Outcome::kFailed) continue;
      first = &trial;
      break;
    }
    if (first == nullptr || first->outcome == Outcome::kAnswered) {
      chosen = first;
      break;
    }
    std::vector<pollfd> fds;
    for (const Trial& trial : trials_) {
      if (trial.outcome == Outcome::kRunning) fds.push_back({trial.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(kSampling.count())) < 0 && errno != EINTR) {
      break;
    }
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      for (Trial& trial : trials_) {
        if (trial.fd != fd.fd) continue;
        char answered = 0;
        const ssize_t n = ::read(trial.fd, &answered, 1);
        if (n < 0 && errno == EINTR) continue;
        trial.outcome = n == 1 ? Outcome::kAnswered : Outcome::kFailed;
      }
    }
  }
  if (chosen == nullptr) {
    for (const Trial& trial : trials_) {
      if (trial.outcome == Outcome::kAnswered) {
        chosen = &trial;
        break;
      }
    }
  }
  const int variant = chosen != nullptr ? chosen->variant : -1;
  stop();
  if (variant < 0) return DisplayVerdict::kNoDisplay;
  applyVariant(variant);
  return DisplayVerdict::kAnswered;
}

}  // namespace stirwatch
