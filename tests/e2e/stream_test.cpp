// SPDX-License-Identifier: Apache-2.0
// Network streams end to end, on loopback servers: every stream kind against every fault, each
// wait bounded by 10 s, and a merely slow stream left playing.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "fixtures.hpp"
#include "motion/motion_analyzer.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::ServerMode;
using fixtures::StreamKind;

// The promised bound on opening a network stream and on each read from it.
constexpr double kBound = 10.0;
// Room for a loaded two-core machine, far below the 30 s to forever of waits left unbounded.
constexpr double kMargin = 8.0;
constexpr double kPrompt = 5.0;  // a dropped connection is noticed well inside the bound

enum class Fault { None, Killed, Stalled };

enum class Outcome {
  Plays,             // every frame sent reaches the analysis, then "Device closed"
  ClosedPromptly,    // "Device closed" within kPrompt of the fault
  ClosedAtBound,     // "Device closed" within the bound (plus margin) of the fault
  OpenErrorAtBound,  // the open error within the bound (plus margin) of the start
};

struct StreamCase {
  const char* name;
  StreamKind kind;
  ServerMode mode;
  Fault fault;
  Outcome outcome;
  // UDP carries no end of stream: a sender that finishes or dies is silence, which the read
  // time-out ends.
  bool endsAtBound = false;
};

// Names the case in test listings, where gtest would print its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

const StreamCase kCases[] = {
    {"TcpTs_Plays", StreamKind::TcpTs, ServerMode::RealTime, Fault::None, Outcome::Plays},
    {"TcpTs_Killed", StreamKind::TcpTs, ServerMode::RealTime, Fault::Killed,
     Outcome::ClosedPromptly},
    {"TcpTs_Stalled", StreamKind::TcpTs, ServerMode::RealTime, Fault::Stalled,
     Outcome::ClosedAtBound},
    {"TcpTs_SilentAtOpen", StreamKind::TcpTs, ServerMode::Silent, Fault::None,
     Outcome::OpenErrorAtBound},
    {"TcpTs_DelayedStart", StreamKind::TcpTs, ServerMode::Delayed, Fault::None, Outcome::Plays},
    {"TcpTs_Throttled", StreamKind::TcpTs, ServerMode::Throttled, Fault::None, Outcome::Plays},

    {"UdpTs_Plays", StreamKind::UdpTs, ServerMode::RealTime, Fault::None, Outcome::Plays, true},
    // No connection to lose: a killed sender is a stalled one.
    {"UdpTs_Killed", StreamKind::UdpTs, ServerMode::RealTime, Fault::Killed,
     Outcome::ClosedAtBound},
    {"UdpTs_Stalled", StreamKind::UdpTs, ServerMode::RealTime, Fault::Stalled,
     Outcome::ClosedAtBound},
    {"UdpTs_NoSender", StreamKind::UdpTs, ServerMode::Silent, Fault::None,
     Outcome::OpenErrorAtBound},
    {"UdpTs_DelayedStart", StreamKind::UdpTs, ServerMode::Delayed, Fault::None, Outcome::Plays,
     true},
    {"UdpTs_Throttled", StreamKind::UdpTs, ServerMode::Throttled, Fault::None, Outcome::Plays,
     true},

    {"HttpMjpeg_Plays", StreamKind::HttpMjpeg, ServerMode::RealTime, Fault::None, Outcome::Plays},
    {"HttpMjpeg_Killed", StreamKind::HttpMjpeg, ServerMode::RealTime, Fault::Killed,
     Outcome::ClosedPromptly},
    {"HttpMjpeg_Stalled", StreamKind::HttpMjpeg, ServerMode::RealTime, Fault::Stalled,
     Outcome::ClosedAtBound},
    {"HttpMjpeg_SilentAtOpen", StreamKind::HttpMjpeg, ServerMode::Silent, Fault::None,
     Outcome::OpenErrorAtBound},
    {"HttpMjpeg_DelayedStart", StreamKind::HttpMjpeg, ServerMode::Delayed, Fault::None,
     Outcome::Plays},
    {"HttpMjpeg_Throttled", StreamKind::HttpMjpeg, ServerMode::Throttled, Fault::None,
     Outcome::Plays},

    {"Rtsp_Plays", StreamKind::Rtsp, ServerMode::RealTime, Fault::None, Outcome::Plays},
    {"Rtsp_Killed", StreamKind::Rtsp, ServerMode::RealTime, Fault::Killed, Outcome::ClosedPromptly},
    {"Rtsp_Stalled", StreamKind::Rtsp, ServerMode::RealTime, Fault::Stalled,
     Outcome::ClosedAtBound},
    {"Rtsp_SilentAtOpen", StreamKind::Rtsp, ServerMode::Silent, Fault::None,
     Outcome::OpenErrorAtBound},
    {"Rtsp_DelayedStart", StreamKind::Rtsp, ServerMode::Delayed, Fault::None, Outcome::Plays},
    {"Rtsp_Throttled", StreamKind::Rtsp, ServerMode::Throttled, Fault::None, Outcome::Plays},
};

// A small scene at 25 fps: still for 10 frames, then a red block crossing it 4 pixels a frame,
// so that each frame's block position tells which frame it is.
stirwatch::clip::ClipPlan streamedClip(int frames) {
  stirwatch::clip::MovingObject block;
  block.size = {16, 16};
  block.start = {0, 52};
  block.step = {4, 0};
  block.firstFrame = 10;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(frames, {block});
  plan.frameSize = {160, 120};
  plan.fps = 25;
  plan.quality = 90;
  return plan;
}

constexpr int kPlayedFrames = 44;  // the block crosses the whole frame
constexpr int kLongFrames = 1500;  // a minute: still playing whenever a fault is injected

void report(const char* name, const char* what, double seconds) {
  std::printf("[ timing   ] %s: %s %.2f s\n", name, what, seconds);
  std::fflush(stdout);
}

class Stream : public ::testing::TestWithParam<StreamCase> {
 protected:
  std::string clip(int frames) {
    const stirwatch::clip::ClipPlan plan = streamedClip(frames);
    const std::string path = dir_.file("clip" + std::to_string(frames) + ".avi");
    stirwatch::clip::writeClip(plan, path);
    return path;
  }

  static double seconds(int frames) { return frames / 25.0; }

  // stirwatch on a virtual X display of its own (Qt's offscreen platform talks on stderr).
  fixtures::RunOptions stirwatch(const std::string& url) {
    fixtures::RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), url, "50"};
    const std::string runtime = dir_.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    options.env = {{"DISPLAY", x_.display()},
                   {"XDG_RUNTIME_DIR", runtime},
                   {"QT_QPA_PLATFORM", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    return options;
  }

  // The stream read in this process through the capture source and analysed frame by frame:
  // every frame arrives, in order, with the block where the clip drew it.
  void expectEveryFrameAnalysed(const StreamCase& c, const std::string& path) {
    fixtures::LoopbackStream server(c.kind, c.mode, path, seconds(kPlayedFrames));
    ASSERT_TRUE(server.ok());
    const stirwatch::clip::ClipPlan plan = streamedClip(kPlayedFrames);
    const double start = fixtures::nowSeconds();
    stirwatch::CaptureSource source;
    ASSERT_TRUE(source.open(server.url())) << server.url();
    stirwatch::MotionAnalyzer analyzer(50);
    cv::Mat img;
    int frame = 0;
    std::vector<int> misplaced;
    while (source.read(img)) {
      if (img.empty()) continue;
      ASSERT_EQ(img.size(), plan.frameSize);
      const stirwatch::MotionReport motion = analyzer.analyze(img);
      const cv::Rect block = stirwatch::clip::objectRect(plan.objects[0], frame, plan.frameSize);
      // The young background model absorbs the block's trailing part, so its leading edge and
      // its rows tell where it is; a frame lost or out of order moves the edge by 4 pixels,
      // compression artefacts by up to 3.
      if (!block.empty() && frame > plan.objects[0].firstFrame) {
        bool found = false;
        for (const cv::Rect& region : motion.regions) {
          found = found || (std::abs(region.br().x - block.br().x) <= 3 &&
                            region.y <= block.y + 2 && region.br().y >= block.br().y - 2);
        }
        if (!found) misplaced.push_back(frame);
      }
      ++frame;
    }
    report(c.name, "in-process read of the whole stream", fixtures::nowSeconds() - start);
    // Without an end of stream, the demuxer and the decoder keep the last two frames of an
    // MPEG-TS over UDP until more data comes, which it never does.
    EXPECT_EQ(frame, c.endsAtBound ? kPlayedFrames - 2 : kPlayedFrames)
        << "frames that reached the analysis";
    EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " frames without the block in place, "
                                   << "the first " << (misplaced.empty() ? -1 : misplaced[0]);
  }

  fixtures::TempDir dir_;
  fixtures::XvfbServer x_;
};

TEST_P(Stream, EveryWaitIsBounded) {
  const StreamCase& c = GetParam();
  if (fixtures::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(x_.ok()) << "Xvfb did not start";

  if (c.outcome == Outcome::Plays) {
    const std::string path = clip(kPlayedFrames);
    expectEveryFrameAnalysed(c, path);
    fixtures::LoopbackStream server(c.kind, c.mode, path, seconds(kPlayedFrames));
    ASSERT_TRUE(server.ok());
    const fixtures::RunResult r = fixtures::run(stirwatch(server.url()));
    report(c.name, "stirwatch run", r.seconds);
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(server.url()));
    EXPECT_EQ(r.err, "");
    // Not cut off: from the connection on, the server's delay and the whole clip at its pace
    // (for UDP the time-out after it), which overlap the 2 s pause.
    double played = seconds(kPlayedFrames);
    if (c.mode == ServerMode::Delayed) played += fixtures::kServerDelaySeconds;
    if (c.mode == ServerMode::Throttled) played /= fixtures::kThrottledRate;
    if (c.endsAtBound) played += kBound;
    EXPECT_GT(r.seconds, std::max(2.0, played) - 0.3);
    return;
  }

  if (c.outcome == Outcome::OpenErrorAtBound) {
    fixtures::LoopbackStream server(c.kind, c.mode, "", 0);
    ASSERT_TRUE(server.ok());
    const fixtures::RunResult r = fixtures::run(stirwatch(server.url()));
    report(c.name, "open error after", r.seconds);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::openError(server.url()));
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.seconds, kBound - 1) << "gave up before the time-out";
    EXPECT_LT(r.seconds, kBound + kMargin);
    return;
  }

  fixtures::LoopbackStream server(c.kind, c.mode, clip(kLongFrames), seconds(kLongFrames));
  ASSERT_TRUE(server.ok());
  const fixtures::RunOptions options = stirwatch(server.url());
  fixtures::Child watcher(options);
  const double giveUpAt = fixtures::nowSeconds() + 60;
  ASSERT_TRUE(watcher.waitForFirstLine(giveUpAt - fixtures::nowSeconds()))
      << watcher.soFar().out << watcher.soFar().err;
  // The fault comes once stirwatch has read what piled up during its start, so that the time
  // to "Device closed" is the time to notice the fault, not to analyse a backlog. (FFmpeg's UDP
  // input empties the kernel's queue into a buffer of its own, so for UDP the backlog stays.)
  // The queue changes with every packet, so the sample that ends the wait is the one judged.
  bool caughtUp = false;
  while (!(caughtUp = server.clientCaughtUp()) && fixtures::nowSeconds() < giveUpAt &&
         !watcher.pump(0.01)) {
  }
  ASSERT_TRUE(caughtUp) << "stirwatch never caught up with the stream; it printed: "
                        << watcher.soFar().out << watcher.soFar().err;
  ASSERT_FALSE(server.finished()) << "the stream ended before the fault";
  if (c.fault == Fault::Killed) {
    server.kill();
  } else {
    server.stall();
  }
  const double faultAt = fixtures::nowSeconds();
  const fixtures::RunResult r = watcher.wait();
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(server.url()));
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.outLines.size(), 2u);
  const double closedAfter = r.started + r.outLines[1].seconds - faultAt;
  report(c.name, "fault to \"Device closed\"", closedAfter);
  if (c.outcome == Outcome::ClosedPromptly) {
    EXPECT_LT(closedAfter, kPrompt);
  } else {
    EXPECT_GT(closedAfter, kBound - 1) << "cut off before the time-out";
    EXPECT_LT(closedAfter, kBound + kMargin);
  }
}

// FFmpeg reads "tcp:host:port" as it reads "tcp://host:port", so a silent server gives the open
// error at the same bound of 10 s, not after FFmpeg's own 30 s and a try with GStreamer.
TEST(StreamName, SchemeWithoutSlashesIsBoundedToo) {
  fixtures::TempDir dir;
  fixtures::LoopbackStream server(StreamKind::TcpTs, ServerMode::Silent, "", 0);
  ASSERT_TRUE(server.ok());
  const std::string url = "tcp:" + server.url().substr(std::string("tcp://").size());
  const fixtures::RunResult r = fixtures::runStirwatch(dir, {url, "50"});
  report("TcpWithoutSlashes_SilentAtOpen", "open error after", r.seconds);
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, fixtures::openError(url));
  EXPECT_EQ(r.err, "");
  EXPECT_GT(r.seconds, 10.0 - 1) << "gave up before the time-out";
  EXPECT_LT(r.seconds, 10.0 + kMargin);
}

INSTANTIATE_TEST_SUITE_P(KindByFault, Stream, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
