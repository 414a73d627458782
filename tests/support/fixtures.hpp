// SPDX-License-Identifier: Apache-2.0
#pragma once

// The tests' child processes: runs of the real binaries with their output, exit status and
// timing, the environments they run in, ffmpeg, and a virtual X server. The in-process helpers
// (scratch folders, clips) are in files.hpp.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "files.hpp"

namespace fixtures {

// The binary under test, as built next to the tests.
std::string stirwatchBinary();

using EnvChange = std::pair<std::string, std::optional<std::string>>;  // nullopt: unset

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<EnvChange> env;     // applied over the test's own environment
  std::string cwd;                // empty: the test's own
  std::vector<int> closedFds;     // standard descriptors the program is started without
  double timeoutSeconds = 60.0;   // the harness's patience: killed after timeLimit(0, this)
};

struct OutputLine {
  double seconds;  // since the start, when the line's newline arrived
  std::string text;
};

struct RunResult {
  std::string out;
  std::string err;
  std::vector<OutputLine> outLines;
  int exitCode = -1;   // -1 when ended by a signal
  int termSignal = 0;  // the signal that ended it, 0 for a normal exit
  bool coreDumped = false;
  bool timedOut = false;  // killed by the harness after timeoutSeconds
  double started = 0;     // nowSeconds() when the child was started
  double seconds = 0;
  long maxRssKiB = 0;  // the child's peak resident memory
};

// A password a test hands to a source: while one lives, a line of any child's standard output
// that holds it, as written in the source or with its percent escapes decoded, fails the test.
class Secret {
 public:
  explicit Secret(const std::string& written);
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // True when `text` holds a living secret in either form.
  static bool revealedIn(const std::string& text);

 private:
  std::vector<std::string> forms_;
};

// A started child process whose standard output and error are collected while it runs.
class Child {
 public:
  explicit Child(const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Collects output until the child exits, or kills it after the options' timeout.
  RunResult wait();
  // Collects output for up to `seconds`; true when the child has exited meanwhile.
  bool pump(double seconds);
  // Collects output until the child has printed its first line, has exited, or
  // timeLimit(0, `seconds`) have passed; true when a line has arrived.
  bool waitForFirstLine(double seconds);
  const RunResult& soFar() const { return result_; }

 private:
  void drain(int fd, std::string& into, bool isOut);
  void addLine(double at, const std::string& text);
  // Fails the test when `line`, of the child's standard output, holds a living Secret.
  void expectNoSecretIn(const std::string& line) const;
  void reap(int status, const rusage& usage);

  RunOptions options_;
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string partialLine_;
  RunResult result_;
};

RunResult run(const RunOptions& options);

// The bytes of /proc/PID/cmdline for process `pid`: its arguments as it has left them, NULs and
// all; empty once it has ended.
std::string processArguments(pid_t pid);

// The environment for runs on the X display `display`: no Wayland display, no choice of the
// toolkit's own (no platform or backend named), and a private runtime folder in `dir`.
std::vector<EnvChange> xDisplayEnv(const std::string& display, const TempDir& dir);

// The same on a virtual X server that the test program shares between its runs (Xvfb, started
// on first use); DISPLAY unset when it could not start, which fails the test.
std::vector<EnvChange> sharedDisplayEnv(const TempDir& dir);

// stirwatch with `args`, in sharedDisplayEnv plus `env`, from `cwd` (empty: the test's own
// folder).
RunResult runStirwatch(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& cwd = "", const std::vector<EnvChange>& env = {});

// The environment that preloads `library` into the program, also under AddressSanitizer, whose
// runtime would otherwise refuse to come second.
std::vector<EnvChange> preloadEnv(const std::string& library);

// The environment that preloads the fake V4L2 camera (tests/support/fake_camera; its script, the
// FAKE_CAMERA_* variables, added by the caller), and the one that preloads it showing no camera
// at all, whatever cameras the machine has.
std::vector<EnvChange> fakeCameraEnv();
std::vector<EnvChange> noCameraEnv();

// What stirwatch prints for a source that plays to its end, and for one that does not open.
std::string startAndEnd(const std::string& deviceID);
std::string openError(const std::string& deviceID);

// The run ended by itself with `status`: no hang, no signal, no core dump.
void expectExit(const RunResult& r, int status);

double nowSeconds();

// The longest a test lets a program take for what it promises within `promised` seconds (0: at
// once): the promise, plus `room` for a loaded machine. Under the sanitizers the room is
// kSanitizedSlowdown times larger: their build runs the program, and every allocation its
// libraries make, several times slower, most of all as the toolkits start. Every bound a test puts
// on a time of the program's, and every time a test gives up waiting for it, comes from here.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kSanitizedSlowdown = 3;
#else
inline constexpr double kSanitizedSlowdown = 1;
#endif
constexpr double timeLimit(double promised, double room) {
  return promised + kSanitizedSlowdown * room;
}

// The full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

// The full path of `name`, a program the suite installs (make test); when it is missing, the
// test fails with a message that names it, and the result is empty.
std::string requiredProgram(const std::string& name);

// Runs ffmpeg quietly (no standard input, errors only, outputs overwritten) with `options`; true
// when it succeeds. Its standard output goes to `out` when given. A missing ffmpeg fails the test
// and gives false.
bool ffmpeg(const std::vector<std::string>& options, std::string* out = nullptr);

// Whether the OpenCV under test has a window back-end (a build without one ends every run that
// would open windows with kNoWindowSupport).
bool hasWindowSupport();
inline const char* const kNoWindowSupport =
    "Error opening windows: this OpenCV was built without window support\n";

// On a build without a window back-end: true, once a run that would open the windows has been
// checked to end with kNoWindowSupport alone (status 1, nothing on stderr); the caller then skips
// what needs the windows (SKIP_WITHOUT_WINDOWS). False where OpenCV has a back-end.
bool noWindowsHere(const TempDir& dir);
#define SKIP_WITHOUT_WINDOWS(dir)                                                  \
  if (::fixtures::noWindowsHere(dir)) {                                            \
    GTEST_SKIP() << "OpenCV has no window back-end: the one-line message instead"; \
  }

// A virtual X server on a display number it picks itself, stopped on destruction. kResets: it
// resets when its last client leaves, as the one xvfb-run starts does; a desktop's does not.
class XvfbServer {
 public:
  enum Lifetime { kKeeps, kResets };
  explicit XvfbServer(Lifetime lifetime = kKeeps);
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

}  // namespace fixtures
