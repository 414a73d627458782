// SPDX-License-Identifier: Apache-2.0
// Whatever a user points stirwatch at, the run ends with one of its messages and the documented
// exit status: no crash, no abort, no hang.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture/capture_source.hpp"
#include "fixtures.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::expectExit;
using fixtures::openError;
using fixtures::RunOptions;
using fixtures::RunResult;
using fixtures::startAndEnd;

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_WINDOWS(dir_); }

  RunResult stirwatch(const std::vector<std::string>& args,
                      const std::vector<fixtures::EnvChange>& env = {}) {
    return fixtures::runStirwatch(dir_, args, "", env);
  }

  std::string clip(const std::string& name, int frames) {
    stirwatch::clip::MovingObject block;
    block.size = {30, 30};
    block.step = {5, 2};
    block.firstFrame = 10;
    const std::string path = dir_.file(name);
    fixtures::writeClipOrFail(fixtures::smallClip(frames, {block}), path);
    return path;
  }

  fixtures::TempDir dir_;
};

// Damage that leaves a readable start: the frames before it play, then the source ends.
TEST_F(BadInput, DamagedClipsPlayWhatTheyCanThenEnd) {
  struct Case {
    const char* what;
    double from;    // where the damage starts, as a share of the file's size
    bool truncate;  // cut the file there, or overwrite a stretch with random bytes
    bool opens;     // false: too little is left to be a video
  };
  const Case cases[] = {
      {"cut off in the middle of a frame", 0.5, true, true},
      {"cut off inside the header", 0.002, true, false},
      {"random bytes over frames in the middle", 0.4, false, true},
      {"random bytes over the index at the end", 0.97, false, true},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = clip("damaged.avi", 80);
    const auto size = std::filesystem::file_size(path);
    const auto at = static_cast<std::uintmax_t>(c.from * static_cast<double>(size)) + 37;
    if (c.truncate) {
      std::filesystem::resize_file(path, at);
    } else {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(at));
      for (std::uintmax_t i = 0; i < size / 40 && at + i < size; ++i) {
        file.put(static_cast<char>(rng()));
      }
    }
    std::vector<fixtures::EnvChange> env;
    if (!c.opens) {
      // When FFmpeg refuses the file, OpenCV tries GStreamer next, whose AVI demuxer can
      // deadlock on a header cut short while the CPU is contended (seen on two busy cores, a few
      // opens in ten); its back-end has no time-out. stirwatch's own part is the same without it.
      env.emplace_back("OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "0");
    }
    const RunResult r = stirwatch({path, "100"}, env);
    expectExit(r, c.opens ? 0 : 1);
    EXPECT_EQ(r.out, c.opens ? startAndEnd(path) : openError(path));
  }
}

// The frames a source delivers through the capture source, as fixtures::readToEnd gives them;
// none when it does not open.
fixtures::FrameRuns frameSizes(const std::string& source) {
  stirwatch::CaptureSource capture;
  if (!capture.open(source)) return {};
  return fixtures::readToEnd(capture);
}

TEST_F(BadInput, ImageSequenceEndsAtAGapInItsNumbering) {
  const stirwatch::clip::ClipPlan plan = fixtures::smallClip(1, {});
  const cv::Mat background = stirwatch::clip::renderBackground(plan);
  cv::Mat frame;
  for (int i : {0, 1, 2, 3, 4, 6, 7, 8}) {
    stirwatch::clip::renderFrame(plan, background, i, frame);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", i);
    ASSERT_TRUE(cv::imwrite(dir_.file(name), frame));
  }
  const std::string pattern = dir_.file("frame_%04d.png");
  EXPECT_EQ(frameSizes(pattern), (fixtures::FrameRuns{{{320, 240}, 5}}));
  const RunResult r = stirwatch({pattern, "50"});
  expectExit(r, 0);
  EXPECT_EQ(r.out, startAndEnd(pattern));
}

TEST_F(BadInput, FrameSizeThatChangesHalfwayPlaysToTheEnd) {
  std::string joined;
  for (const char* size : {"320x240", "480x270"}) {
    stirwatch::clip::ClipPlan plan = fixtures::smallClip(40, {});
    cv::Size frameSize;
    std::sscanf(size, "%dx%d", &frameSize.width, &frameSize.height);
    plan.frameSize = frameSize;
    const std::string avi = dir_.file(std::string(size) + ".avi");
    fixtures::writeClipOrFail(plan, avi);
    const std::string ts = avi + ".ts";
    ASSERT_TRUE(fixtures::ffmpeg({"-i", avi, "-c:v", "mpeg2video", "-f", "mpegts", ts}));
    std::ifstream in(ts, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), {});
  }
  const std::string path = dir_.file("joined.ts");
  std::ofstream(path, std::ios::binary) << joined;
  // This OpenCV build's FFmpeg reader keeps delivering frames at the first segment's size.
  const auto sizes = frameSizes(path);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0].first, cv::Size(320, 240));
  int frames = 0;
  for (const auto& run : sizes) frames += run.second;
  EXPECT_GE(frames, 79) << "frames of both segments arrive";
  const RunResult r = stirwatch({path, "100"});
  expectExit(r, 0);
  EXPECT_EQ(r.out, startAndEnd(path));
  EXPECT_EQ(r.err.find("swscaler"), std::string::npos) << "the decoder's own log stays quiet";
}

// A network camera that goes away: the run notices the dropped connection and ends cleanly.
TEST_F(BadInput, LiveStreamThatDropsEndsTheRun) {
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(600, {});
  plan.fps = 25;
  const std::string source = dir_.file("live.avi");
  fixtures::writeClipOrFail(plan, source);
  fixtures::LoopbackStream server(fixtures::StreamKind::TcpTs, fixtures::ServerMode::RealTime,
                                  source, plan.frameCount / plan.fps);
  ASSERT_TRUE(server.ok());

  RunOptions options;
  options.argv = {fixtures::stirwatchBinary(), server.url(), "100"};
  options.env = fixtures::sharedDisplayEnv(dir_);
  options.timeoutSeconds = 60;
  fixtures::Child watcher(options);
  watcher.waitForFirstLine(45);
  ASSERT_EQ(watcher.soFar().outLines.size(), 1u) << watcher.soFar().out << watcher.soFar().err;
  // The drop comes once stirwatch keeps up with the stream, having read what piled up during its
  // start; the sample that ends the wait is the one judged.
  const double giveUpAt = fixtures::nowSeconds() + fixtures::timeLimit(0, 30);
  bool caughtUp = false;
  while (!(caughtUp = server.clientCaughtUp()) && fixtures::nowSeconds() < giveUpAt &&
         !watcher.pump(0.01)) {
  }
  ASSERT_TRUE(caughtUp) << "stirwatch never caught up with the stream: " << watcher.soFar().out
                        << watcher.soFar().err;
  ASSERT_FALSE(watcher.pump(0)) << "still running while the stream plays";
  server.kill();
  const double killedAt = fixtures::nowSeconds();
  const RunResult r = watcher.wait();
  expectExit(r, 0);
  EXPECT_EQ(r.out, startAndEnd(server.url()));
  EXPECT_LT(fixtures::nowSeconds() - killedAt, fixtures::timeLimit(0, 10))
      << "ends within a few seconds of the drop";
}

// Linux caps one argument at 128 KiB, so a megabyte of command line is the longest allowed
// source and minimum area plus arguments beyond them.
TEST_F(BadInput, HugeArguments) {
  const std::size_t longest = 128 * 1024 - 1;
  const std::string longName(longest, 'a');
  std::vector<std::string> args = {longName, std::string(longest, '9')};
  for (int i = 0; i < 6; ++i) args.push_back(std::string(longest, 'x'));
  const RunResult missing = stirwatch(args);
  expectExit(missing, 1);
  EXPECT_EQ(missing.out, openError(longName));

  args[0] = clip("clip.avi", 15);
  const RunResult played = stirwatch(args);
  expectExit(played, 0);
  EXPECT_EQ(played.out, startAndEnd(args[0]));
}

TEST_F(BadInput, ArgumentsThatAreNotUtf8AreEchoedByteForByte) {
  const std::string strange = "\xff\xfe\x80-\xc3(";
  const RunResult missing = stirwatch({dir_.file(strange), "\xff"});
  expectExit(missing, 1);
  EXPECT_EQ(missing.out, openError(dir_.file(strange)));

  const std::string path = clip(strange + ".avi", 15);
  const RunResult played = stirwatch({path, "\xc3\x28"});
  expectExit(played, 0);
  EXPECT_EQ(played.out, startAndEnd(path));
}

}  // namespace
