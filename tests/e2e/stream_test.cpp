// SPDX-License-Identifier: Apache-2.0
// Network streams end to end, on loopback servers: every stream kind played whole at every pace
// (a merely slow stream is left playing), and against every fault, each wait bounded by 10 s;
// and the servers that ask for a password, by every scheme, with every way of writing one.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "fixtures.hpp"
#include "motion/motion_analyzer.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::AuthScheme;
using fixtures::ServerMode;
using fixtures::StreamKind;
using fixtures::withUserInfo;

// The promised bound on opening a network stream and on each read from it.
constexpr double kBound = 10.0;
// Room for a loaded two-core machine, far below the 30 s to forever of waits left unbounded.
constexpr double kMargin = 8.0;
constexpr double kPrompt = 5.0;  // a dropped connection is noticed well inside the bound
// A refused password is reported inside the bound, so it was not waited for; a loaded machine
// takes up to 3 s to start the program and its libraries.
constexpr double kRefused = 8.0;

// The stream kinds, each on its loopback server. What sets a kind apart is a rule below, not a
// case written out: UDP has no connection and no end of stream.
struct Kind {
  const char* name;
  StreamKind kind;
};

const Kind kKinds[] = {
    {"TcpTs", StreamKind::TcpTs},         {"UdpTs", StreamKind::UdpTs},
    {"HttpMjpeg", StreamKind::HttpMjpeg}, {"Rtsp", StreamKind::Rtsp},
    {"RtspH264", StreamKind::RtspH264},   {"RtspH265", StreamKind::RtspH265},
};

// A server that never answers is the same process for every RTSP kind, so it is tried once.
const Kind kOpenKinds[] = {kKinds[0], kKinds[1], kKinds[2], kKinds[3]};

// UDP carries no end of stream: a sender that finishes or dies is silence, which the read
// time-out ends.
bool endsAtBound(StreamKind kind) {
  return kind == StreamKind::UdpTs;
}

// A wait that ended at the bound: not before it, and not long after.
void expectAtTheBound(double seconds, const std::string& context = "") {
  EXPECT_GT(seconds, kBound - 1) << "ended before the time-out" << context;
  EXPECT_LT(seconds, fixtures::timeLimit(kBound, kMargin)) << context;
}

// The paces a server plays its whole clip at.
struct Pace {
  const char* name;
  ServerMode mode;
};

const Pace kPaces[] = {
    {"Plays", ServerMode::RealTime},
    {"DelayedStart", ServerMode::Delayed},
    {"Throttled", ServerMode::Throttled},
};

using KindAndPace = std::tuple<Kind, Pace>;

// Names the cases in test listings, where gtest would print their bytes.
void PrintTo(const Kind& k, std::ostream* out) {
  *out << k.name;
}
void PrintTo(const Pace& p, std::ostream* out) {
  *out << p.name;
}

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

// The frames of the clip at `path` as this process decodes them: what a faithful stream of it
// delivers, up to the losses of the encoders on the way.
std::vector<cv::Mat> decodedFrames(const std::string& path) {
  std::vector<cv::Mat> frames;
  stirwatch::CaptureSource source;
  cv::Mat img;
  if (!source.open(path)) return frames;
  while (source.read(img)) frames.push_back(img.clone());
  return frames;
}

// The index of the frame among `frames` that `img` is nearest to within `area`.
int nearestFrame(const cv::Mat& img, const std::vector<cv::Mat>& frames, const cv::Rect& area) {
  int nearest = -1;
  double least = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const double distance = cv::norm(img(area), frames[i](area), cv::NORM_L2SQR);
    if (nearest < 0 || distance < least) {
      nearest = static_cast<int>(i);
      least = distance;
    }
  }
  return nearest;
}

void report(const char* name, const char* what, double seconds) {
  std::printf("[ timing   ] %s: %s %.2f s\n", name, what, seconds);
  std::fflush(stdout);
}

// The helpers of every stream test: the clip, a run of stirwatch on a virtual X display of its
// own, and the in-process read of a stream.
class StreamTest : public ::testing::Test {
 protected:
  std::string clip(int frames) {
    const std::string path = dir_.file("clip" + std::to_string(frames) + ".avi");
    fixtures::writeClipOrFail(streamedClip(frames), path);
    return path;
  }

  static double seconds(int frames) { return frames / 25.0; }

  // The display stirwatch's windows go to; false when Xvfb did not start.
  bool startDisplay() {
    x_ = std::make_unique<fixtures::XvfbServer>();
    return x_->ok();
  }

  // stirwatch on the display of startDisplay.
  fixtures::RunOptions stirwatch(const std::string& url) {
    fixtures::RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), url, "50"};
    options.env = fixtures::xDisplayEnv(x_->display(), dir_);
    return options;
  }

  // An RTSP server carried the stream inside the RTSP connection, where no UDP port of the
  // client's binds every address. OpenCV's FFmpeg back-end asks for that transport first; "?tcp"
  // does not hold FFmpeg to it (a server that refuses it gets RTP over UDP all the same), so the
  // server's own report is what tells.
  static void expectRtpOverTcp(StreamKind kind, fixtures::LoopbackStream& server) {
    if (fixtures::isRtsp(kind)) {
      EXPECT_EQ(server.rtspTransport(10), "TCP") << "how RTP was carried";
    }
  }

  // How a run ended after a fault on the stream it played.
  struct FaultEnd {
    double closedAfter = -1;  // from the fault to "Device closed"; negative when the run went
                              // otherwise (reported as failures)
    std::string server;       // the server as the run's end found it, for failure messages
  };

  FaultEnd faultToClose(const char* name, StreamKind kind, bool kill) {
    fixtures::LoopbackStream server(kind, ServerMode::RealTime, clip(kLongFrames),
                                    seconds(kLongFrames));
    if (!server.ok()) {
      ADD_FAILURE() << "the server did not start";
      return {};
    }
    fixtures::Child watcher(stirwatch(server.url()));
    const double giveUpAt = fixtures::nowSeconds() + fixtures::timeLimit(0, 60);
    if (!watcher.waitForFirstLine(60)) {
      ADD_FAILURE() << watcher.soFar().out << watcher.soFar().err;
      return {};
    }
    // The fault comes once stirwatch has read what piled up during its start, so that the time
    // to "Device closed" is the time to notice the fault, not to analyse a backlog. (FFmpeg's UDP
    // input empties the kernel's queue into a buffer of its own, so for UDP the backlog stays.)
    // The queue changes with every packet, so the sample that ends the wait is the one judged.
    bool caughtUp = false;
    while (!(caughtUp = server.clientCaughtUp()) && fixtures::nowSeconds() < giveUpAt &&
           !watcher.pump(0.01)) {
    }
    if (!caughtUp || server.finished()) {
      ADD_FAILURE() << (caughtUp ? "the stream ended before the fault"
                                 : "stirwatch never caught up with the stream")
                    << "; it printed: " << watcher.soFar().out << watcher.soFar().err;
      return {};
    }
    if (kill) {
      server.kill();
    } else {
      server.stall();
    }
    const double faultAt = fixtures::nowSeconds();
    const fixtures::RunResult r = watcher.wait();
    FaultEnd end{-1, "; then " + server.condition()};
    fixtures::expectExit(r, 0);
    EXPECT_EQ(r.out, fixtures::startAndEnd(server.url()));
    EXPECT_EQ(r.err, "");
    if (r.outLines.size() != 2u) return end;
    end.closedAfter = r.started + r.outLines[1].seconds - faultAt;
    report(name, "fault to \"Device closed\"", end.closedAfter);
    return end;
  }

  fixtures::TempDir dir_;
  std::unique_ptr<fixtures::XvfbServer> x_;
};

// A whole clip played by the server at each pace.
class StreamPlay : public StreamTest, public ::testing::WithParamInterface<KindAndPace> {
 protected:
  std::string name() const {
    return std::string(std::get<0>(GetParam()).name) + "_" + std::get<1>(GetParam()).name;
  }
};

// The stream read in this process through the capture source and analysed frame by frame:
// every frame arrives, in order, and the analysis finds the block where the clip drew it.
TEST_P(StreamPlay, EveryFrameReachesTheAnalysis) {
  const auto& [kind, pace] = GetParam();
  const std::string path = clip(kPlayedFrames);
  const std::vector<cv::Mat> decoded = decodedFrames(path);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kPlayedFrames)) << "frames of the clip";
  fixtures::LoopbackStream server(kind.kind, pace.mode, path, seconds(kPlayedFrames));
  ASSERT_TRUE(server.ok());
  const stirwatch::clip::ClipPlan plan = streamedClip(kPlayedFrames);
  const stirwatch::clip::MovingObject& moving = plan.objects[0];
  // The rows the block crosses, with room for the encoders' ringing.
  const cv::Rect track =
      cv::Rect(0, moving.start.y - 4, plan.frameSize.width, moving.size.height + 8) &
      cv::Rect(cv::Point(0, 0), plan.frameSize);
  const double start = fixtures::nowSeconds();
  stirwatch::CaptureSource source;
  ASSERT_TRUE(source.open(server.url())) << server.url();
  stirwatch::MotionAnalyzer analyzer(50);
  cv::Mat img;
  int frame = 0;
  std::vector<int> misplaced, unfound;
  while (source.read(img)) {
    ASSERT_EQ(img.size(), plan.frameSize);
    const stirwatch::MotionReport motion = analyzer.analyze(img);
    const cv::Rect block = stirwatch::clip::objectRect(moving, frame, plan.frameSize);
    if (!block.empty() && frame > moving.firstFrame) {
      // The block moves 4 pixels a frame, far more than any encoder on the way blurs it, so the
      // clip's frame nearest to this one along the block's track is the one it is.
      if (nearestFrame(img, decoded, track) != frame) misplaced.push_back(frame);
      // The young background model absorbs the block's trailing part, so a region that holds
      // its leading edge and its rows is the block; encoders' ringing may widen it.
      const cv::Rect leadingEdge(block.br().x - 2, block.y + 2, 2, block.height - 4);
      bool found = false;
      for (const cv::Rect& region : motion.regions) {
        found = found || (region & leadingEdge) == leadingEdge;
      }
      if (!found) unfound.push_back(frame);
    }
    ++frame;
  }
  report(name().c_str(), "in-process read of the whole stream", fixtures::nowSeconds() - start);
  if (endsAtBound(kind.kind)) {
    // Without an end of stream, the demuxer and the decoder may keep the last two frames of an
    // MPEG-TS over UDP until more data comes, which it never does (OpenCV 4.6 with FFmpeg 5.1
    // keeps them, OpenCV 4.10 with FFmpeg 7.1 delivers them).
    EXPECT_GE(frame, kPlayedFrames - 2) << "frames that reached the analysis";
    EXPECT_LE(frame, kPlayedFrames) << "frames that reached the analysis";
  } else {
    EXPECT_EQ(frame, kPlayedFrames) << "frames that reached the analysis";
  }
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " frames out of place (lost, repeated or "
                                 << "out of order), the first "
                                 << (misplaced.empty() ? -1 : misplaced[0]);
  EXPECT_TRUE(unfound.empty()) << unfound.size() << " frames whose analysis missed the block, "
                               << "the first " << (unfound.empty() ? -1 : unfound[0]);
  expectRtpOverTcp(kind.kind, server);
}

// stirwatch plays the stream to its end: "Device closed" once it is over, not before.
TEST_P(StreamPlay, RunEndsWithTheStream) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const auto& [kind, pace] = GetParam();
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  fixtures::LoopbackStream server(kind.kind, pace.mode, clip(kPlayedFrames),
                                  seconds(kPlayedFrames));
  ASSERT_TRUE(server.ok());
  const fixtures::RunResult r = fixtures::run(stirwatch(server.url()));
  report(name().c_str(), "stirwatch run", r.seconds);
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(server.url()));
  EXPECT_EQ(r.err, "");
  // Not cut off: from the connection on, the server's delay and the whole clip at its pace
  // (for UDP the time-out after it), which overlap the 2 s pause.
  double played = seconds(kPlayedFrames);
  if (pace.mode == ServerMode::Delayed) played += fixtures::kServerDelaySeconds;
  if (pace.mode == ServerMode::Throttled) played /= fixtures::kThrottledRate;
  if (endsAtBound(kind.kind)) played += kBound;
  EXPECT_GT(r.seconds, std::max(2.0, played) - 0.3);
  expectRtpOverTcp(kind.kind, server);
}

INSTANTIATE_TEST_SUITE_P(KindByPace, StreamPlay,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kPaces)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A fault on a stream that stirwatch plays, once it has caught up with it.
class StreamFault : public StreamTest, public ::testing::WithParamInterface<Kind> {};

// A server killed mid-stream: a dropped connection is noticed at once; UDP has no connection to
// lose, so a killed sender is a stalled one.
TEST_P(StreamFault, DropEndsTheRun) {
  SKIP_WITHOUT_WINDOWS(dir_);
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  const Kind& kind = GetParam();
  const FaultEnd end = faultToClose((std::string(kind.name) + "_Killed").c_str(), kind.kind, true);
  ASSERT_GE(end.closedAfter, 0);
  if (endsAtBound(kind.kind)) {
    expectAtTheBound(end.closedAfter, end.server);
  } else {
    EXPECT_LT(end.closedAfter, fixtures::timeLimit(0, kPrompt));
  }
}

// A server stopped mid-stream, its connection kept: "Device closed" at the read time-out, not
// before and not one time-out per frame the decoder still holds.
TEST_P(StreamFault, StallEndsTheRunAtTheBound) {
  SKIP_WITHOUT_WINDOWS(dir_);
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  const Kind& kind = GetParam();
  const FaultEnd end =
      faultToClose((std::string(kind.name) + "_Stalled").c_str(), kind.kind, false);
  ASSERT_GE(end.closedAfter, 0);
  expectAtTheBound(end.closedAfter, end.server);
}

INSTANTIATE_TEST_SUITE_P(ByKind, StreamFault, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that accepts and never answers (for UDP: no sender at all): the open error at the
// open time-out.
class StreamOpen : public StreamTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(StreamOpen, SilentServerGivesTheOpenErrorAtTheBound) {
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  const Kind& kind = GetParam();
  fixtures::LoopbackStream server(kind.kind, ServerMode::Silent, "", 0);
  ASSERT_TRUE(server.ok());
  const fixtures::RunResult r = fixtures::run(stirwatch(server.url()));
  report((std::string(kind.name) + "_SilentAtOpen").c_str(), "open error after", r.seconds);
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, fixtures::openError(server.url()));
  EXPECT_EQ(r.err, "");
  expectAtTheBound(r.seconds);
}

INSTANTIATE_TEST_SUITE_P(ByKind, StreamOpen, ::testing::ValuesIn(kOpenKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The servers that ask for a password, by each scheme.
struct Guarded {
  const char* name;
  StreamKind kind;
  AuthScheme scheme;
};

const Guarded kGuarded[] = {
    {"RtspBasic", StreamKind::RtspH264, AuthScheme::Basic},
    {"RtspDigest", StreamKind::RtspH264, AuthScheme::Digest},
    {"HttpBasic", StreamKind::HttpMjpeg, AuthScheme::Basic},
    {"HttpDigest", StreamKind::HttpMjpeg, AuthScheme::Digest},
};

constexpr const char* kUser = "viewer";

// A password as the server holds it and as the source's user information writes it (nullptr:
// the source has no user information at all).
struct Login {
  const char* name;
  const char* password;
  const char* written;
  bool plays;
};

// Reserved characters inside the user information: "@" raw, since FFmpeg ends the user
// information at the authority's last "@"; the others escaped, as the README tells.
const Login kLogins[] = {
    {"RightPassword", "Sw0rdfish", "Sw0rdfish", true},
    {"RawAt", "Sw0rd@fish", "Sw0rd@fish", true},
    {"EscapedReserved", "Sw0rd@:#?/%fish", "Sw0rd%40%3A%23%3F%2F%25fish", true},
    {"WrongPassword", "Sw0rdfish", "Wr0ngfish", false},
    {"NoPassword", "Sw0rdfish", nullptr, false},
};

void PrintTo(const Guarded& g, std::ostream* out) {
  *out << g.name;
}
void PrintTo(const Login& l, std::ostream* out) {
  *out << l.name;
}

// The right password plays every frame, in this process and in a run of stirwatch, which shows
// it nowhere: neither on standard output nor in its command line while it plays; a wrong or a
// missing one gives the open error at once.
class GuardedStream : public StreamTest,
                      public ::testing::WithParamInterface<std::tuple<Guarded, Login>> {};

TEST_P(GuardedStream, PlaysWithThePasswordAndShowsItNowhere) {
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  const auto& [guarded, login] = GetParam();
  const fixtures::Secret password(login.password);
  std::optional<fixtures::Secret> written;
  if (login.written) written.emplace(login.written);
  const std::string path = clip(kPlayedFrames);
  const fixtures::Credentials credentials{guarded.scheme, kUser, login.password};
  // The source as the user writes it, and as stirwatch's messages name it.
  const auto source = [&](const fixtures::LoopbackStream& server) {
    return login.written ? withUserInfo(server.url(), std::string(kUser) + ":" + login.written)
                         : server.url();
  };
  const auto shown = [&](const fixtures::LoopbackStream& server) {
    return login.written ? withUserInfo(server.url(), std::string(kUser) + ":***") : server.url();
  };
  const std::string name = std::string(guarded.name) + "_" + login.name;

  if (!login.plays) {
    fixtures::LoopbackStream server(guarded.kind, ServerMode::RealTime, path,
                                    seconds(kPlayedFrames), credentials);
    ASSERT_TRUE(server.ok());
    const fixtures::RunResult r = fixtures::run(stirwatch(source(server)));
    report(name.c_str(), "open error after", r.seconds);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::openError(shown(server)));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, fixtures::timeLimit(0, kRefused)) << "the refusal was waited for";
    return;
  }
  SKIP_WITHOUT_WINDOWS(dir_);

  {
    fixtures::LoopbackStream server(guarded.kind, ServerMode::RealTime, path,
                                    seconds(kPlayedFrames), credentials);
    ASSERT_TRUE(server.ok());
    stirwatch::CaptureSource capture;
    ASSERT_TRUE(capture.open(source(server)));
    cv::Mat img;
    int frames = 0;
    while (capture.read(img)) ++frames;
    EXPECT_EQ(frames, kPlayedFrames) << "frames read";
  }

  fixtures::LoopbackStream server(guarded.kind, ServerMode::RealTime, path, seconds(kPlayedFrames),
                                  credentials);
  ASSERT_TRUE(server.ok());
  fixtures::Child watcher(stirwatch(source(server)));
  ASSERT_TRUE(watcher.waitForFirstLine(60)) << watcher.soFar().err;
  // The command line as /proc shows it, its arguments joined by spaces.
  std::string playing = fixtures::processArguments(watcher.pid());
  std::replace(playing.begin(), playing.end(), '\0', ' ');
  EXPECT_FALSE(fixtures::Secret::revealedIn(playing))
      << "the password in /proc/PID/cmdline while the run plays: " << playing;
  const fixtures::RunResult r = watcher.wait();
  report(name.c_str(), "stirwatch run", r.seconds);
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(shown(server)));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(ByLogin, GuardedStream,
                         ::testing::Combine(::testing::ValuesIn(kGuarded),
                                            ::testing::ValuesIn(kLogins)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// FFmpeg ends the authority at the first '#', as at '/' and '?', so a password with a raw '#'
// leaves a port FFmpeg cannot read: the open fails at once; escaped, the same password plays.
using LibraryFfmpegUserInfo = StreamTest;

TEST_F(LibraryFfmpegUserInfo, RawHashEndsTheAuthority) {
  const fixtures::Secret password("Sw0rd#fish");
  fixtures::LoopbackStream server(StreamKind::Rtsp, ServerMode::RealTime, clip(kPlayedFrames),
                                  seconds(kPlayedFrames), {AuthScheme::Basic, kUser, "Sw0rd#fish"});
  ASSERT_TRUE(server.ok());
  const double start = fixtures::nowSeconds();
  stirwatch::CaptureSource raw;
  EXPECT_FALSE(raw.open(withUserInfo(server.url(), std::string(kUser) + ":Sw0rd#fish")));
  EXPECT_LT(fixtures::nowSeconds() - start, fixtures::timeLimit(0, kRefused))
      << "the failure was waited for";
  stirwatch::CaptureSource escaped;
  EXPECT_TRUE(escaped.open(withUserInfo(server.url(), std::string(kUser) + ":Sw0rd%23fish")));
}

// A live H.264 stream over RTSP at 30 fps, opened as the capture source opens it: every frame
// arrives, in order, with the decoder's threads as planned (one, where the library takes a
// thread count).
TEST_F(StreamTest, LiveRtspH264PlaysEveryFrameWithThePlannedDecoder) {
  stirwatch::clip::MovingObject block;
  block.size = {32, 32};
  block.start = {0, 200};
  block.step = {8, 0};
  block.firstFrame = 5;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(85, {block});
  plan.frameSize = {640, 480};
  plan.fps = 30;
  plan.quality = 90;
  const std::string path = dir_.file("live.avi");
  fixtures::writeClipOrFail(plan, path);
  const std::vector<cv::Mat> decoded = decodedFrames(path);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(plan.frameCount)) << "frames of the clip";
  fixtures::LoopbackStream server(StreamKind::RtspH264, ServerMode::RealTime, path,
                                  plan.frameCount / plan.fps);
  ASSERT_TRUE(server.ok());
  const std::optional<int> threads = stirwatch::decoderThreadsProperty();
  const stirwatch::OpenPlan open = stirwatch::planOpen(server.url());
  cv::VideoCapture capture;
  ASSERT_TRUE(capture.open(open.name, open.api, open.params)) << server.url();
  if (threads) {
    EXPECT_EQ(capture.get(*threads), stirwatch::kNetworkDecoderThreads);
  }
  const cv::Rect track(0, block.start.y - 4, plan.frameSize.width, block.size.height + 8);
  cv::Mat img;
  int frame = 0;
  std::vector<int> misplaced;
  while (capture.read(img) && !img.empty()) {
    // Before the block moves, frames differ by their noise alone.
    if (frame > block.firstFrame && nearestFrame(img, decoded, track) != frame) {
      misplaced.push_back(frame);
    }
    ++frame;
  }
  EXPECT_EQ(frame, plan.frameCount) << "frames read";
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " frames out of place (lost, repeated or "
                                 << "out of order), the first "
                                 << (misplaced.empty() ? -1 : misplaced[0]);
  expectRtpOverTcp(StreamKind::RtspH264, server);
}

#ifdef STIRWATCH_OPENCV_HAS_N_THREADS
// OpenCV's FFmpeg reader decodes with the threads given at open, and reads OPENCV_FFMPEG_THREADS
// only when it was given none, so a thread count at open would override the user's.
TEST(LibraryFfmpegThreads, TheOpenParameterOverridesTheEnvironment) {
  fixtures::TempDir dir;
  const std::string path = dir.file("clip.mp4");
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(5, {});
  plan.frameSize = {176, 144};
  fixtures::writeClipOrFail(plan, dir.file("clip.avi"));
  ASSERT_TRUE(fixtures::ffmpeg({"-i", dir.file("clip.avi"), "-c:v", "libx264", path}));
  struct Case {
    const char* environment;  // OPENCV_FFMPEG_THREADS, nullptr: unset
    std::vector<int> params;
    double threads;  // what the reader reports
  };
  const Case cases[] = {
      {nullptr, {cv::CAP_PROP_N_THREADS, 1}, 1},
      {"3", {}, 3},
      {"3", {cv::CAP_PROP_N_THREADS, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "unset");
    if (c.environment != nullptr) {
      ::setenv("OPENCV_FFMPEG_THREADS", c.environment, 1);
    } else {
      ::unsetenv("OPENCV_FFMPEG_THREADS");
    }
    cv::VideoCapture capture(path, cv::CAP_FFMPEG, c.params);
    ASSERT_TRUE(capture.isOpened());
    EXPECT_EQ(capture.get(cv::CAP_PROP_N_THREADS), c.threads);
    cv::Mat img;
    EXPECT_TRUE(capture.read(img));
  }
  ::unsetenv("OPENCV_FFMPEG_THREADS");
}
#endif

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
  expectAtTheBound(r.seconds);
}

}  // namespace
