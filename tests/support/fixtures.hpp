// SPDX-License-Identifier: Apache-2.0
#pragma once

// Shared helpers for the tests: scratch folders, clips with known geometry, and runs of the real
// binaries with their output, exit status and timing.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include <opencv2/core.hpp>

#include "clip_generator.hpp"

namespace fixtures {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `path` the process's current folder, for names relative to it, until destroyed.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& path);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string previous_;
};

// The binary under test, as built next to the tests.
std::string stirwatchBinary();

// A small clip: `frames` frames of a still scene, with `objects` drawn over it.
stirwatch::clip::ClipPlan smallClip(int frames, std::vector<stirwatch::clip::MovingObject> objects);
void writeClipOrFail(const stirwatch::clip::ClipPlan& plan, const std::string& path);

using EnvChange = std::pair<std::string, std::optional<std::string>>;  // nullopt: unset

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<EnvChange> env;     // applied over the test's own environment
  std::string cwd;                // empty: the test's own
  std::vector<int> closedFds;     // standard descriptors the program is started without
  double timeoutSeconds = 60.0;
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
  // Collects output until the child has printed its first line, has exited, or `seconds` have
  // passed; true when a line has arrived.
  bool waitForFirstLine(double seconds);
  const RunResult& soFar() const { return result_; }

 private:
  void drain(int fd, std::string& into, bool isOut);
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

// The environment for runs of stirwatch without a real display: Qt's offscreen platform and a
// private runtime folder.
std::vector<EnvChange> offscreenEnv(const TempDir& dir);

// stirwatch with `args`, in that environment plus `env`, from `cwd` (empty: the test's own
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

// The full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

// The full path of `name`, a program the suite installs (make test); when it is missing, the
// test fails with a message that names it, and the result is empty.
std::string requiredProgram(const std::string& name);

// `bytes` bytes of seeded random data in a new file at `path`: no container any library reads.
void writeNoise(const std::string& path, int bytes = 200000);

// The frames a source delivers until its read fails, as runs of equal sizes in order: one entry
// {size, count} per run (an empty frame is a run of size 0x0). `Source` has `bool read(cv::Mat&)`,
// as the capture source and cv::VideoCapture do.
using FrameRuns = std::vector<std::pair<cv::Size, int>>;
template <typename Source>
FrameRuns readToEnd(Source& source) {
  FrameRuns runs;
  cv::Mat img;
  while (source.read(img)) {
    if (runs.empty() || runs.back().first != img.size()) runs.push_back({img.size(), 0});
    ++runs.back().second;
  }
  return runs;
}

// A virtual X server on a display number it picks itself, stopped on destruction.
class XvfbServer {
 public:
  XvfbServer();
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

}  // namespace fixtures
