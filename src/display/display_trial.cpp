// SPDX-License-Identifier: Apache-2.0
#include "display/display_trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "display/toolkit_environment.hpp"

namespace stirwatch {
namespace {

// How long the display may take to open a first window.
constexpr std::chrono::seconds kAnswerBound(5);
// How long the other trials wait for the one in the environment as it is, which nearly always
// answers first, before they start on their own: until then they take no processor from it.
constexpr int kHeadStartMs = 1000;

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
    while (::poll(&start, 1, kHeadStartMs) < 0 && errno == EINTR) {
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
  const char* const session = std::getenv("XDG_SESSION_TYPE");
  const bool wayland = session != nullptr && std::string_view(session) == "wayland";
  for (const int variant : {int(kAsIs), int(wayland ? kBusesOffWayland : kBusesOffX),
                            int(wayland ? kBusesOffX : kBusesOffWayland)}) {
    Trial& trial = trials_.emplace_back(Trial{variant});
    // The others' start: the end of this pipe, closed by the parent once the first one failed.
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
  }
}

DisplayTrial::~DisplayTrial() {
  stop();
}

void DisplayTrial::startTheOthers() {
  for (int& fd : go_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void DisplayTrial::stop() {
  startTheOthers();
  for (Trial& trial : trials_) {
    if (trial.pid > 0) {
      ::kill(trial.pid, SIGKILL);
      while (::waitpid(trial.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      trial.pid = -1;
    }
    if (trial.fd >= 0) ::close(trial.fd);
    trial.fd = -1;
  }
}

DisplayVerdict DisplayTrial::settle() {
  if (trials_.empty()) return DisplayVerdict::kNoWindowSupport;
  const auto deadline = started_ + kAnswerBound;
  const Trial* chosen = nullptr;
  for (;;) {
    if (trials_.front().outcome == Outcome::kFailed) startTheOthers();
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> fds;
    for (const Trial& trial : trials_) {
      if (trial.outcome == Outcome::kRunning) fds.push_back({trial.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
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
