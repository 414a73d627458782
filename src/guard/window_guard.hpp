// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

namespace stirwatch {

// The bound on making the run's own windows, kept in this process, and what follows when they
// cannot be made. Armed, it samples the process's activity ten times a second on the thread that
// armed it (a timer signal) and judges it with a SilenceJudge: 5 s without a sign of life, 120 s
// of work, a toolkit's abort, or failed(), each end this try. The run then goes on in a fresh
// image of the program in the next window variant (toolkit_environment.hpp: as it is, then the
// buses off with the display pinned to Wayland or to X), every descriptor but the standard
// streams and the relaunch record closed; after the last variant, or for a source that cannot be
// read twice, the no-display message ends it with status 1. One per process.
class WindowGuard {
 public:
  // Takes over the record of an earlier image of this run, if this is one; otherwise the run is
  // in its first image, with the command line as given.
  WindowGuard(int argc, char** argv);
  ~WindowGuard();
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;

  // The arguments as the user gave them, in every image.
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Whether a failure may go on in a fresh image, which opens the source again (true unless set).
  void allowRelaunch(bool allowed) { relaunchAllowed_ = allowed; }

  // Arms the bound, on the thread that then makes the windows; disarm() once they exist. From
  // the first arm() on, unless the user chose otherwise, the toolkits draw without OpenGL.
  void arm();
  void disarm();

  // The windows could not be made (the library said so): goes on in the next variant, and
  // returns only when there is none, disarmed, for the caller's no-display message.
  void failed();

 private:
  std::vector<std::string> arguments_;
  bool relaunchAllowed_ = true;
};

}  // namespace stirwatch
