// SPDX-License-Identifier: Apache-2.0
// Cameras end to end, on the fake V4L2 camera (tests/support/fake_camera): every way of naming a
// camera against every fault, the frames it sent followed into the analysis, and every wait
// ending within the bound the README promises; and a board camera, ustreamer serving the fake
// camera as HTTP MJPEG.

#include <signal.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::EnvChange;
using fixtures::RunResult;

// The README's promise, written here as a number: a camera that sends nothing more ends the run
// within 10 s.
constexpr double kBound = 10.0;
// Room for a loaded two-core machine, far below a wait without end.
constexpr double kMargin = 5.0;
constexpr double kUnplugged = 1.0;  // a camera pulled out ends the run within this
// What fails at once is reported inside the bound, so it was not waited for; a loaded machine
// takes up to 3 s to start the program and its libraries.
constexpr double kPrompt = 8.0;

// The fake camera's script: 60 frames at 30 fps, the block moving from the 31st on.
constexpr int kFrames = 60;
constexpr int kQuietFrames = 30;

enum class Outcome {
  Plays,              // every frame sent is read, "Device closed" within kUnplugged of the unplug
  ClosedPromptly,     // the start message, then "Device closed" within kPrompt of the fault
  ClosedAtBound,      // the start message, then "Device closed" within the bound of the fault
  FirstReadFails,     // no frame ever: "Device closed" within kPrompt of the start message
  ClosedAfterStart,   // no frame ever: "Device closed" within the bound of the start message
  OpenErrorPromptly,  // the open error, status 1, within kPrompt of the start
};

struct CameraCase {
  std::string name;
  const char* source;
  std::vector<EnvChange> camera;  // the fake camera's script (its FAKE_CAMERA_* variables)
  Outcome outcome;
  int node = 0;  // the node the source reaches
};

void PrintTo(const CameraCase& c, std::ostream* out) {
  *out << c.name;
}

// Every way of naming a camera: the source argument, the nodes the fake camera has for it (as
// FAKE_CAMERA_NODES lists them) and the node it reaches.
struct Source {
  const char* name;
  const char* argument;
  const char* nodes;
  int node;
};

const Source kSources[] = {
    {"Index0", "0", "0", 0},   {"Path", "/dev/video0", "0", 0},
    {"Auto", "-1", "0", 0},                                      // the first node found
    {"Index1", "1", "0,1", 1}, {"V4l2Index200", "200", "0", 0},  // 200 + n: V4L2's camera n
};

// Every fault, with what a run on any source shows of it. A camera without the node the source
// reaches keeps the source's other nodes (Index1: camera 0 alone).
struct Fault {
  const char* name;
  std::vector<EnvChange> script;
  Outcome outcome;
  bool withoutTheNode = false;
};

const std::vector<EnvChange> kPulledOut = {{"FAKE_CAMERA_FRAMES", std::to_string(kFrames)},
                                           {"FAKE_CAMERA_FAULT", "unplug"}};
std::vector<EnvChange> after(const char* fault) {
  return {{"FAKE_CAMERA_FRAMES", "45"}, {"FAKE_CAMERA_FAULT", fault}};
}
std::vector<EnvChange> also(std::vector<EnvChange> a, const std::vector<EnvChange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Fault kFaults[] = {
    {"PlaysUntilPulledOut", kPulledOut, Outcome::Plays},
    {"Mjpg_PlaysUntilPulledOut", also(kPulledOut, {{"FAKE_CAMERA_FORMAT", "MJPG"}}),
     Outcome::Plays},
    {"FirstFrameAfter3s_Plays", also(kPulledOut, {{"FAKE_CAMERA_FIRST_FRAME", "3000"}}),
     Outcome::Plays},
    {"Stall", after("stall"), Outcome::ClosedAtBound},
    {"NoFirstFrame", {{"FAKE_CAMERA_FIRST_FRAME", "never"}}, Outcome::ClosedAfterStart},
    {"EioOnDequeue", after("eio"), Outcome::ClosedPromptly},
    {"BusyAtStreamOn", {{"FAKE_CAMERA_BUSY", "streamon"}}, Outcome::FirstReadFails},
    {"BusyAtOpen", {{"FAKE_CAMERA_BUSY", "open"}}, Outcome::OpenErrorPromptly},
    {"BusyAtSetFormat", {{"FAKE_CAMERA_BUSY", "s_fmt"}}, Outcome::OpenErrorPromptly},
    {"BusyAtRequestBuffers", {{"FAKE_CAMERA_BUSY", "reqbufs"}}, Outcome::OpenErrorPromptly},
    {"NoCamera", {}, Outcome::OpenErrorPromptly, true},
};

// The nodes of `nodes` ("0,1") but `node`.
std::string without(const std::string& nodes, int node) {
  std::string rest;
  std::istringstream in(nodes);
  for (std::string n; std::getline(in, n, ',');) {
    if (n == std::to_string(node)) continue;
    rest += (rest.empty() ? "" : ",") + n;
  }
  return rest;
}

// Every source against every fault.
std::vector<CameraCase> allCases() {
  std::vector<CameraCase> cases;
  for (const Source& source : kSources) {
    for (const Fault& fault : kFaults) {
      const std::string nodes =
          fault.withoutTheNode ? without(source.nodes, source.node) : source.nodes;
      cases.push_back({std::string(source.name) + "_" + fault.name, source.argument,
                       also({{"FAKE_CAMERA_NODES", nodes}}, fault.script), fault.outcome,
                       source.node});
    }
  }
  return cases;
}

// What the fake camera's log says: the frames dequeued and the moment of the fault.
struct CameraLog {
  struct Frame {
    int node = -1;
    long sequence = -1;
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::vector<Frame> frames;
  double faultAt = 0;  // 0: no fault struck
};

CameraLog readLog(const std::string& path) {
  CameraLog log;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "frame") {
      CameraLog::Frame f;
      in >> f.node >> f.sequence >> f.x >> f.y >> f.w >> f.h;
      log.frames.push_back(f);
    } else if (word == "fault") {
      std::string node, name;
      in >> node >> name >> log.faultAt;
    }
  }
  return log;
}

// The time of the first line of `r`'s output that is `text`, on the log's clock; 0 if none.
double lineAt(const RunResult& r, const std::string& text) {
  for (const fixtures::OutputLine& line : r.outLines) {
    if (line.text == text) return r.started + line.seconds;
  }
  return 0;
}

std::vector<CameraCase> playingCases() {
  std::vector<CameraCase> cases;
  for (const CameraCase& c : allCases()) {
    if (c.outcome == Outcome::Plays) cases.push_back(c);
  }
  return cases;
}

class Camera : public ::testing::TestWithParam<CameraCase> {
 protected:
  std::vector<EnvChange> env(const std::string& log) const {
    std::vector<EnvChange> all = fixtures::fakeCameraEnv();
    all.emplace_back("FAKE_CAMERA_LOG", log);
    for (const EnvChange& change : GetParam().camera) all.push_back(change);
    return all;
  }
  fixtures::TempDir dir_;
};

TEST_P(Camera, RunsAndEndsInTime) {
  const CameraCase& c = GetParam();
  if (c.outcome != Outcome::OpenErrorPromptly) {
    SKIP_WITHOUT_WINDOWS(dir_);
  }
  const std::string logPath = dir_.file("camera.log");
  const RunResult r = fixtures::runStirwatch(dir_, {c.source, "100"}, "", env(logPath));
  const CameraLog log = readLog(logPath);
  const std::string start = std::string("Start reading device: ") + c.source;
  const std::string closed = std::string("Device closed: ") + c.source;
  EXPECT_EQ(r.err, "");

  if (c.outcome == Outcome::OpenErrorPromptly) {
    expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::openError(c.source));
    EXPECT_LT(r.seconds, fixtures::timeLimit(0, kPrompt));
    std::cout << "measured: open error after " << r.seconds << " s\n";
    return;
  }
  expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(c.source));
  const double closedAt = lineAt(r, closed);
  ASSERT_GT(closedAt, 0);
  for (const CameraLog::Frame& f : log.frames) ASSERT_EQ(f.node, c.node);

  if (c.outcome == Outcome::FirstReadFails || c.outcome == Outcome::ClosedAfterStart) {
    EXPECT_TRUE(log.frames.empty());
    const double waited = closedAt - lineAt(r, start);
    EXPECT_LT(waited, c.outcome == Outcome::FirstReadFails ? fixtures::timeLimit(0, kPrompt)
                                                           : fixtures::timeLimit(kBound, kMargin));
    std::cout << "measured: \"Device closed\" " << waited << " s after the start message\n";
    return;
  }
  ASSERT_GT(log.faultAt, 0) << "the fault never struck";
  const double waited = closedAt - log.faultAt;
  std::cout << "measured: \"Device closed\" " << waited << " s after the fault\n";
  switch (c.outcome) {
    case Outcome::Plays:
      // Every frame the camera sent was read; the analysis of them is the probe's test below.
      ASSERT_EQ(log.frames.size(), static_cast<size_t>(kFrames));
      EXPECT_EQ(log.frames.back().sequence, kFrames - 1);
      EXPECT_LT(waited, fixtures::timeLimit(0, kUnplugged));
      break;
    case Outcome::ClosedPromptly:
      EXPECT_LT(waited, fixtures::timeLimit(0, kPrompt));
      break;
    case Outcome::ClosedAtBound:
      EXPECT_LT(waited, fixtures::timeLimit(kBound, kMargin));
      break;
    default:
      break;
  }
}

// The camera probe's output: its lines, one per frame analysed, without its closing "end".
std::vector<std::string> probeLines(const RunResult& r) {
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_EQ(lines.back(), "end") << r.out;
  lines.pop_back();
  return lines;
}

// The same camera read by the program's capture source and analysed by its motion analyzer, as a
// run does: every frame read reaches the analysis, in order, up to the camera's last one, and
// from the block's first frame on, the one region found is the block as drawn. The library may
// keep the first frame back (LibraryV4l2Camera below).
class PlayingCamera : public Camera {
 protected:
  // The probe's lines on this case's camera, as probeLines gives them; `log` is the camera's.
  std::vector<std::string> probe(CameraLog& log) {
    const CameraCase& c = GetParam();
    const std::string logPath = dir_.file("camera.log");
    fixtures::RunOptions options;
    options.argv = {CAMERA_PROBE_BINARY, c.source, "100"};
    options.env = env(logPath);
    const RunResult r = fixtures::run(options);
    expectExit(r, 0);
    EXPECT_EQ(r.err, "");
    log = readLog(logPath);
    return probeLines(r);
  }
};

TEST_P(PlayingCamera, FramesReachTheAnalysisWithTheBlockWhereItWasDrawn) {
  CameraLog log;
  const std::vector<std::string> lines = probe(log);
  ASSERT_EQ(log.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_LE(lines.size(), log.frames.size());
  ASSERT_GE(lines.size() + 1, log.frames.size()) << "more than the first frame went missing";
  const size_t held = log.frames.size() - lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const CameraLog::Frame& f = log.frames[i + held];
    SCOPED_TRACE("frame " + std::to_string(f.sequence));
    std::string expected = "320x240";
    if (f.sequence >= kQuietFrames) {
      expected += " " + std::to_string(f.x) + "," + std::to_string(f.y) + "," +
                  std::to_string(f.w) + "," + std::to_string(f.h);
    }
    // The background model's first frame counts as all foreground.
    if (i > 0) {
      EXPECT_EQ(lines[i], expected);
    }
  }
}

// OpenCV's V4L2 back-end dequeues the first frame at the start of streaming and never returns
// it: the caller reads every frame but the first.
using LibraryV4l2Camera = PlayingCamera;

TEST_P(LibraryV4l2Camera, TheFirstFrameIsNeverReturned) {
  CameraLog log;
  const std::vector<std::string> lines = probe(log);
  ASSERT_EQ(log.frames.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(lines.size(), log.frames.size() - 1);
}

std::string caseName(const ::testing::TestParamInfo<CameraCase>& info) {
  return info.param.name;
}

// ustreamer on the fake camera's node 0, as a small board serves its camera; stopped on
// destruction. The fake camera's log is `log`; its block stays out of the picture until a file
// at `stillUntil` exists.
class Ustreamer {
 public:
  Ustreamer(const std::string& log, const std::string& stillUntil) {
    const std::string program = fixtures::requiredProgram("ustreamer");
    if (program.empty()) return;
    const int port = fixtures::freeTcpPort();
    fixtures::RunOptions options;
    options.argv = {program,          "--device", "/dev/video0",        "--host",
                    "127.0.0.1",      "--port",   std::to_string(port), "--exit-on-parent-death",
                    "--no-log-colors"};
    options.env = fixtures::fakeCameraEnv();
    options.env.insert(options.env.end(), {{"FAKE_CAMERA_NODES", "0"},
                                           {"FAKE_CAMERA_LOG", log},
                                           {"FAKE_CAMERA_STILL_UNTIL", stillUntil}});
    options.timeoutSeconds = 3600;
    server_ = std::make_unique<fixtures::Child>(options);
    // Once it has dequeued frames it listens and serves the camera's picture, not its own
    // "NO SIGNAL".
    const double giveUpAt = fixtures::nowSeconds() + 30;
    while (readLog(log).frames.size() < 3) {
      if (server_->pump(0.05) || fixtures::nowSeconds() > giveUpAt) {
        ADD_FAILURE() << "ustreamer did not stream the camera: " << server_->soFar().out
                      << server_->soFar().err;
        return;
      }
    }
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/stream";
  }

  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  pid_t pid() const { return server_->pid(); }
  // True once ustreamer has taken a client on, within `seconds`.
  bool serving(double seconds) {
    const double deadline = fixtures::nowSeconds() + seconds;
    while (server_->soFar().err.find("Registered client") == std::string::npos) {
      if (server_->pump(0.05) || fixtures::nowSeconds() > deadline) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<fixtures::Child> server_;
  std::string url_;
};

constexpr int kBoardParts = 90;  // three seconds of the camera

// The block as the fake camera draws it on node 0: at x = 30 + 10 k, y = 60, 30 by 30; the
// ringing of ustreamer's JPEG encoder may widen it by up to 2 pixels on each side.
bool isTheBlock(int x, int y, int w, int h) {
  const auto within = [](int edge, int drawn, int outward) {
    return outward * (edge - drawn) >= 0 && outward * (edge - drawn) <= 2;
  };
  for (int left = 30; left < 320; left += 10) {
    if (within(x, left, -1) && within(y, 60, -1) && within(x + w, left + 30, 1) &&
        within(y + h, 90, 1)) {
      return true;
    }
  }
  return false;
}

// Every frame ustreamer sends reaches the analysis: a relay counts the parts of the stream that
// reach the probe (the program's run, printing what it analysed), and the relay's end of the
// stream after them ends the run. The block starts to move once the probe has analysed as many
// frames of the still scene as the fake camera's own script gives it; from then on, each frame's
// one region is the block where the fake camera draws it.
TEST(BoardCamera, EveryFrameUstreamerSendsIsAnalysed) {
  fixtures::TempDir dir;
  const std::string trigger = dir.file("move");
  Ustreamer board(dir.file("camera.log"), trigger);
  ASSERT_TRUE(board.ok());
  fixtures::MultipartRelay relay(board.url(), kBoardParts);
  ASSERT_TRUE(relay.ok());
  fixtures::RunOptions options;
  options.argv = {CAMERA_PROBE_BINARY, relay.url(), "100"};
  fixtures::Child probe(options);
  const double giveUpAt = fixtures::nowSeconds() + fixtures::timeLimit(0, 60);
  while (probe.soFar().outLines.size() < static_cast<size_t>(kQuietFrames)) {
    ASSERT_FALSE(probe.pump(0.05) || fixtures::nowSeconds() > giveUpAt)
        << "the probe analysed no still scene: " << probe.soFar().out;
  }
  std::ofstream(trigger).put('\n');
  const RunResult r = probe.wait();
  expectExit(r, 0);
  EXPECT_EQ(r.err, "");
  const std::optional<int> sent = relay.partsSent(10);
  ASSERT_TRUE(sent.has_value()) << "the relay did not end";
  EXPECT_EQ(*sent, kBoardParts) << "parts ustreamer sent";
  ASSERT_FALSE(r.out.empty());  // no line at all ends the test here
  const std::vector<std::string> lines = probeLines(r);
  EXPECT_EQ(lines.size(), static_cast<size_t>(*sent)) << "frames analysed";
  // The background model's first frame counts as all foreground.
  size_t moving = 0;  // frames that showed the block
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + ": " + lines[i]);
    std::istringstream line(lines[i]);
    std::string size, region, extra;
    line >> size >> region >> extra;
    EXPECT_EQ(size, "320x240");
    EXPECT_EQ(extra, "");
    // Once the block is in the picture it stays there.
    if (region.empty()) {
      EXPECT_EQ(moving, 0u) << "the block went missing";
      continue;
    }
    ++moving;
    int x = 0, y = 0, w = 0, h = 0;
    char comma;
    std::istringstream(region) >> x >> comma >> y >> comma >> w >> comma >> h;
    EXPECT_TRUE(isTheBlock(x, y, w, h));
  }
  EXPECT_GT(moving, 0u) << "no frame showed the block";
}

// ustreamer stopped or killed while stirwatch plays it: the connection goes, and the run ends
// with "Device closed" at once.
struct Departure {
  const char* name;
  int signal;
};

void PrintTo(const Departure& d, std::ostream* out) {
  *out << d.name;
}

class BoardCameraGone : public ::testing::TestWithParam<Departure> {};

TEST_P(BoardCameraGone, EndsTheRun) {
  fixtures::TempDir dir;
  SKIP_WITHOUT_WINDOWS(dir);
  Ustreamer board(dir.file("camera.log"), dir.file("never"));
  ASSERT_TRUE(board.ok());
  fixtures::RunOptions options;
  options.argv = {fixtures::stirwatchBinary(), board.url(), "100"};
  options.env = fixtures::sharedDisplayEnv(dir);
  fixtures::Child watcher(options);
  ASSERT_TRUE(watcher.waitForFirstLine(60)) << watcher.soFar().err;
  ASSERT_TRUE(board.serving(fixtures::timeLimit(0, 30))) << "ustreamer never took stirwatch on";
  ::kill(board.pid(), GetParam().signal);
  const double goneAt = fixtures::nowSeconds();
  const RunResult r = watcher.wait();
  expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(board.url()));
  EXPECT_EQ(r.err, "");
  const double waited = lineAt(r, "Device closed: " + board.url()) - goneAt;
  std::cout << "measured: \"Device closed\" " << waited << " s after ustreamer went\n";
  EXPECT_LT(waited, fixtures::timeLimit(0, kPrompt));
}

INSTANTIATE_TEST_SUITE_P(, BoardCameraGone,
                         ::testing::Values(Departure{"Stopped", SIGTERM},
                                           Departure{"Killed", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, Camera, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, PlayingCamera, ::testing::ValuesIn(playingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(, LibraryV4l2Camera, ::testing::ValuesIn(playingCases()), caseName);

}  // namespace
