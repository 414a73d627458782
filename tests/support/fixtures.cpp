// SPDX-License-Identifier: Apache-2.0
#include "fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "display/display_windows.hpp"

// Runs programs as child processes for the tests and gathers what they print, how they end and
// what they use. A Child forks with an environment built from the test's own plus a list of
// changes, and pump() then moves everything forward: it reaps the process, polls both pipes and
// hands readable ones to drain(), which splits standard output into timed lines and checks them
// against the registered secrets. run() wraps that for one-off commands such as ffmpeg, while
// XvfbServer keeps its Child alive to serve a display that later runs share.
extern char** environ;

namespace fixtures {

std::string stirwatchBinary() {
  return STIRWATCH_BINARY;
}

// Taken from the steady clock, so a change of the system time can't stretch or cut a time limit;
// only differences between two values mean anything.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// A runtime folder of the test's own in `dir`, as the XDG rules want it: private to its owner.
std::string runtimeDir(const TempDir& dir) {
  const std::string runtime = dir.file("xdg-runtime");
  ::mkdir(runtime.c_str(), 0700);
  return runtime;
}

}  // namespace

// An entry without a value removes the variable, so the session the tests run in can't steer a
// program to Wayland or another toolkit backend. DISPLAY has to stay first: sharedDisplayEnv()
// changes it through front().
std::vector<EnvChange> xDisplayEnv(const std::string& display, const TempDir& dir) {
  return {{"DISPLAY", display},
          {"XDG_RUNTIME_DIR", runtimeDir(dir)},
          {"XDG_SESSION_TYPE", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"GDK_BACKEND", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"WAYLAND_SOCKET", std::nullopt}};
}

std::vector<EnvChange> sharedDisplayEnv(const TempDir& dir) {
  // Started by the first call and kept until the test process ends, so later runs reuse one server
  // instead of each paying for a start.
  static XvfbServer shared;
  EXPECT_TRUE(shared.ok()) << "Xvfb did not start (make test installs it)";
  std::vector<EnvChange> env = xDisplayEnv(shared.display(), dir);
  // Without a server the variable is removed, not left as an empty display name.
  if (!shared.ok()) env.front().second = std::nullopt;
  return env;
}

bool hasWindowSupport() {
  return !stirwatch::windowBackend().empty();
}

// Returns true only in a build without a window backend, after checking that a run on a valid clip
// exits with 1 and prints just the no-window message; a caller can then skip its own window
// checks.
bool noWindowsHere(const TempDir& dir) {
  if (hasWindowSupport()) return false;
  const std::string clip = dir.file("no-windows.avi");
  writeClipOrFail(smallClip(3, {}), clip);
  const RunResult r = runStirwatch(dir, {clip, "10"});
  expectExit(r, 1);
  EXPECT_EQ(r.out, kNoWindowSupport);
  EXPECT_EQ(r.err, "");
  return true;
}

RunResult runStirwatch(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<EnvChange>& env) {
  RunOptions options;
  options.argv = {stirwatchBinary()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = sharedDisplayEnv(dir);
  // The caller's changes go last because Child applies them in order, so they override the display
  // settings for the same name.
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.cwd = cwd;
  return run(options);
}

std::vector<EnvChange> preloadEnv(const std::string& library) {
  std::vector<EnvChange> env = {{"LD_PRELOAD", library}};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime insists on coming first among the loaded libraries; the preloaded
  // one comes before it.
  const char* options = std::getenv("ASAN_OPTIONS");
  // Appended after the inherited options, since the sanitizer lets the later setting of an option
  // win.
  env.emplace_back("ASAN_OPTIONS",
                   std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0");
#endif
  return env;
}

std::vector<EnvChange> fakeCameraEnv() {
  return preloadEnv(FAKE_CAMERA_LIBRARY);
}

std::vector<EnvChange> noCameraEnv() {
  std::vector<EnvChange> env = fakeCameraEnv();
  env.emplace_back("FAKE_CAMERA_NODES", "");
  return env;
}

std::string startAndEnd(const std::string& deviceID) {
  return "Start reading device: " + deviceID + "\nDevice closed: " + deviceID + "\n";
}

std::string openError(const std::string& deviceID) {
  return "Error opening video capture device: " + deviceID + "\n";
}

void expectExit(const RunResult& r, int status) {
  EXPECT_FALSE(r.timedOut) << "hung";
  EXPECT_EQ(r.termSignal, 0) << "killed by signal " << r.termSignal;
  EXPECT_FALSE(r.coreDumped);
  EXPECT_EQ(r.exitCode, status) << r.out << r.err;
}

namespace {

// A static inside the function is built on first use, by a Secret's constructor, so it also
// outlives a Secret of static duration.
std::vector<std::string>& livingSecrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

// Turns %XX escapes into bytes and copies anything else unchanged: "a%40b" becomes "a@b", while
// "%4" at the end or "%zz" stays as written.
std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

// Registers the text as written and its decoded form, since a program may print either one.
// Without escapes the two are equal and the list holds the text twice.
Secret::Secret(const std::string& written) : forms_{written, percentDecoded(written)} {
  for (const std::string& form : forms_) livingSecrets().push_back(form);
}

Secret::~Secret() {
  auto& secrets = livingSecrets();
  for (const std::string& form : forms_) {
    // Erases one occurrence per form, so another living Secret with the same text stays
    // registered.
    secrets.erase(std::find(secrets.begin(), secrets.end(), form));
  }
}

bool Secret::revealedIn(const std::string& text) {
  for (const std::string& secret : livingSecrets()) {
    if (text.find(secret) != std::string::npos) return true;
  }
  return false;
}

Child::Child(const RunOptions& options) : options_(options) {
  // A map keeps one value per name, so a change replaces the inherited entry instead of adding a
  // duplicate.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  // These arrays point into envText and options_.argv, which must not change before execve(). They
  // are built before the fork, leaving the child only plain system calls to make.
  std::vector<char*> envp, argv;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  for (const std::string& arg : options_.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec keeps the original pipe ends out of this and other children; dup2() clears the
  // flag on the copies that become the child's standard streams.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  result_.started = nowSeconds();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    // Runs after the redirections, so a listed descriptor can be one of the standard streams.
    for (const int fd : options_.closedFds) ::close(fd);
    // Status 126 marks a folder that can't be entered and 127 a program that can't be executed.
    // _exit() skips the exit handlers and stream buffers copied from the test process.
    if (!options_.cwd.empty() && ::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Child::~Child() {
  if (!exited_ && pid_ > 0) {
    // Politely first, so that servers remove their sockets and lock files.
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits up to 200 times 10 ms, about 2 seconds. If the loop reaps the process, the next
    // waitpid() returns -1 rather than 0, so no SIGKILL goes to a process id that is already free.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Does a single read, after poll() has reported the descriptor. End of file or an error closes it
// and sets the member to -1, which tells pump() that this stream is finished.
void Child::drain(int fd, std::string& into, bool isOut) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(fd);
    (isOut ? outFd_ : errFd_) = -1;
    // Output that ends without a newline never reaches addLine(), so its rest is checked here; it
    // stays in the full text but not in outLines.
    if (isOut) expectNoSecretIn(partialLine_);
    return;
  }
  into.append(buffer, static_cast<size_t>(n));
  if (!isOut) return;
  const double at = nowSeconds() - result_.started;
  // Lines may span reads: "ab\ncd" records "ab" and keeps "cd" for the next call. Lines completed
  // by one read share its time.
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] == '\n') {
      addLine(at, partialLine_);
      partialLine_.clear();
    } else {
      partialLine_ += buffer[i];
    }
  }
}

void Child::addLine(double at, const std::string& text) {
  expectNoSecretIn(text);
  result_.outLines.push_back({at, text});
}

void Child::expectNoSecretIn(const std::string& line) const {
  if (Secret::revealedIn(line)) {
    ADD_FAILURE() << options_.argv[0] << " printed a password: " << line;
  }
}

void Child::reap(int status, const rusage& usage) {
  exited_ = true;
  result_.maxRssKiB = usage.ru_maxrss;
  result_.seconds = nowSeconds() - result_.started;
  if (WIFEXITED(status)) {
    result_.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.termSignal = WTERMSIG(status);
    result_.coreDumped = WCOREDUMP(status);
  }
}

// Goes on until the process is reaped and both pipes have ended, or the time is up. The result
// tells only whether the process was reaped; a pipe may still be open then, for instance when a
// grandchild holds it.
bool Child::pump(double seconds) {
  const double until = nowSeconds() + seconds;
  while (!exited_ || outFd_ >= 0 || errFd_ >= 0) {
    // Comes before the time check, so even pump(0) notices a process that has already ended.
    if (!exited_) {
      int status = 0;
      rusage usage{};
      if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) reap(status, usage);
    }
    const double left = until - nowSeconds();
    if (left <= 0) break;
    pollfd fds[2];
    int count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) {
      ::usleep(10000);
      continue;
    }
    // The 50 ms cap brings the loop back to wait4() while the pipes are quiet. With 0.02 s left
    // the wait is about 21 ms; the added 1 keeps a remainder below a millisecond from becoming a
    // busy loop.
    const int ready = ::poll(fds, count, std::min(50, static_cast<int>(left * 1000) + 1));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const bool isOut = fds[i].fd == outFd_;
      drain(fds[i].fd, isOut ? result_.out : result_.err, isOut);
    }
  }
  return exited_;
}

bool Child::waitForFirstLine(double seconds) {
  const double deadline = nowSeconds() + timeLimit(0, seconds);
  // Pumps in short slices to return soon after a line arrives, and stops early if the process
  // ends. Only a line completed by a newline counts.
  while (result_.outLines.empty() && nowSeconds() < deadline && !pump(0.05)) {
  }
  return !result_.outLines.empty();
}

RunResult Child::wait() {
  // The limit runs from the start of the process, so time already spent in waitForFirstLine()
  // counts against it.
  const double left = timeLimit(0, options_.timeoutSeconds) - (nowSeconds() - result_.started);
  if (!pump(left > 0 ? left : 0)) {
    ::kill(pid_, SIGKILL);
    result_.timedOut = true;
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    reap(status, usage);
    // Collects output still in the pipes after the kill, for at most a second, as a surviving
    // grandchild could keep them open.
    pump(1.0);
  }
  return result_;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::string dir = rest.substr(0, rest.find(':'));
    // Drops the entry and its colon; the last entry has no colon, hence the min(). In
    // "/usr/bin::/bin" the middle entry is empty and means the current folder.
    rest.erase(0, std::min(rest.size(), dir.size() + 1));
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string requiredProgram(const std::string& name) {
  const std::string path = findProgram(name);
  if (path.empty()) ADD_FAILURE() << name << " is missing (make test installs it)";
  return path;
}

bool ffmpeg(const std::vector<std::string>& options, std::string* out) {
  const std::string path = requiredProgram("ffmpeg");
  if (path.empty()) return false;
  RunOptions run;
  run.argv = {path, "-nostdin", "-loglevel", "error", "-y"};
  run.argv.insert(run.argv.end(), options.begin(), options.end());
  // Qualified because the local variable named run hides the function.
  const RunResult r = fixtures::run(run);
  if (out != nullptr) *out = r.out;
  return r.exitCode == 0;
}

XvfbServer::XvfbServer(Lifetime lifetime) {
  const std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty()) return;
  // With -displayfd the server takes the first display number whose lock it wins and writes it
  // once it accepts clients. A server that exits first, having lost a race, is started again.
  for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
    RunOptions options;
    options.argv = {xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    if (lifetime == kKeeps) options.argv.push_back("-noreset");
    options.timeoutSeconds = 3600;
    server_ = std::make_unique<Child>(options);
    if (!server_->waitForFirstLine(60)) continue;
    const auto& lines = server_->soFar().outLines;
    const std::string number = lines[0].text;
    // Accepts digits only, so "99" gives ":99" and any other first line leads to another attempt.
    // If none succeeds, display_ stays empty.
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      display_ = ":" + number;
    }
  }
}

RunResult run(const RunOptions& options) {
  Child child(options);
  return child.wait();
}

// The kernel separates the arguments with NUL bytes, and the string keeps them. A process that
// doesn't exist yields an empty string.
std::string processArguments(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fixtures
