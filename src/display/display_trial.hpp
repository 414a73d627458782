// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace stirwatch {

// The messages for a run whose windows cannot be made, on standard output.
inline const char* const kNoDisplay = "Error opening windows: no graphical display\n";
inline const char* const kNoWindowSupport =
    "Error opening windows: this OpenCV was built without window support\n";

// OpenCV's window back-end as OpenCV names it ("QT5", "GTK3", ...); empty for a build without one.
std::string windowBackend();

// Whether the run's windows can be made, and where.
enum class DisplayVerdict {
  kAnswered,         // a trial window opened; the environment is the one it opened in
  kNoDisplay,        // no trial window opened within the bound
  kNoWindowSupport,  // OpenCV has no window back-end; nothing was tried
};

// Trial windows, each made by highgui in a short-lived child process of its own, in the
// environment as it is and in the ones that turn off what can wait (the session and accessibility
// buses) with the display pinned to Wayland or to X (toolkit_environment.hpp). Every trial starts
// on construction, which must come while the process has one thread (the others wait, until
// settle() finds the first failed or silent for half a second, before they make their window);
// none leaves a window behind. From then on, unless the user chose otherwise, the toolkits draw
// every window, the trials' and the run's, without OpenGL, which the program's windows do not use.
// Each child's standard output, and its standard error but with `diagnostics`, go to /dev/null.
class DisplayTrial {
 public:
  explicit DisplayTrial(bool diagnostics);
  ~DisplayTrial();  // kills and reaps every trial still running
  DisplayTrial(const DisplayTrial&) = delete;
  DisplayTrial& operator=(const DisplayTrial&) = delete;

  // Waits for the trials and takes the first one in order of preference that answered: as it is,
  // then (Wayland before X in a Wayland session) with the buses off. A trial is given up once it
  // has shown no sign of life (run, waited for the processor or read the disk) for 5 s, or after
  // 120 s of work. On kAnswered the process's environment becomes that trial's. Every trial has
  // ended before it returns, its display connection closed: an X server without other clients
  // resets then, and would break a connection of the run's made meanwhile. Call it once.
  DisplayVerdict settle();

 private:
  enum class Outcome { kRunning, kAnswered, kFailed };
  struct Trial {
    int variant;
    pid_t pid = -1;
    int fd = -1;  // the child's report: one byte once its window opened and closed, EOF if not
    Outcome outcome = Outcome::kFailed;
    std::optional<std::chrono::steady_clock::time_point> released{};  // when it began its window
    std::chrono::steady_clock::time_point lastSign{};  // when it last showed a sign of life
    std::chrono::steady_clock::time_point lastSeen{};
    long long busyNs = -1;  // what it had run or waited to run then
  };

  // Notes the trial's signs of life, and gives it up after too long a silence or too much work.
  void judge(Trial& trial, std::chrono::steady_clock::time_point now);
  void startTheOthers();
  void stop();

  std::vector<Trial> trials_;  // in order of preference
  int go_[2] = {-1, -1};       // closed to start the trials after the first
  std::chrono::steady_clock::time_point started_;
};

}  // namespace stirwatch
