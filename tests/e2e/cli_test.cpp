// SPDX-License-Identifier: Apache-2.0
// Runs of the real stirwatch binary: its messages, exit statuses and timing, seen from outside.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fixtures.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::expectExit;
using fixtures::openError;
using fixtures::RunResult;
using fixtures::startAndEnd;

const char* const kUsage = "How to run:\n\tstirwatch [camera ID]\n";
const char* const kUsageBoth = "How to run:\n\tstirwatch [camera ID] [min area]\n";

// The system's own messages must never reach standard error.
void expectNoMessagesOnStderr(const RunResult& r) {
  for (const char* message : {"How to run", "Error opening", "Start reading", "Device closed"}) {
    EXPECT_EQ(r.err.find(message), std::string::npos) << r.err;
  }
}

class Cli : public ::testing::Test {
 protected:
  // Under the fake camera showing none, so camera indices fail to open on any machine.
  RunResult stirwatch(const std::vector<std::string>& args, const std::string& cwd = "") {
    return fixtures::runStirwatch(dir_, args, cwd, fixtures::noCameraEnv());
  }
  std::string clip(const std::string& name, int frames = 20) {
    const std::string path = dir_.file(name);
    fixtures::writeClipOrFail(fixtures::smallClip(frames, {}), path);
    return path;
  }
  fixtures::TempDir dir_;
};

TEST_F(Cli, UsageWhenArgumentsAreMissing) {
  const RunResult none = stirwatch({});
  expectExit(none, 0);
  EXPECT_EQ(none.out, kUsage);
  EXPECT_EQ(none.err, "");

  const RunResult one = stirwatch({clip("one.avi")});
  expectExit(one, 2);
  EXPECT_EQ(one.out, kUsageBoth);
  EXPECT_EQ(one.err, "");
}

// What cannot be opened gets exactly one line on standard output and nothing else anywhere.
TEST_F(Cli, SourcesThatCannotBeOpened) {
  const std::string randomBytes = dir_.file("noise.avi");
  fixtures::writeNoise(randomBytes);
  const std::string empty = dir_.file("empty.avi");
  std::ofstream(empty).close();
  const std::vector<std::string> sources = {
      dir_.file("missing.avi"), dir_.path(),         randomBytes, empty, "7", "-1", "",
      "99999999999999999999",   "no such\tname \xff"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const RunResult r = stirwatch({source, "10"});
    expectExit(r, 1);
    EXPECT_EQ(r.out, openError(source));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Cli, ClipRunsToItsEndAfterThePause) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string path = clip("clip.avi", 30);
  for (const std::vector<std::string>& args : {std::vector<std::string>{path, "100"},
                                               {path, "100", "extra", "more"},
                                               {path, "not a number"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = stirwatch(args);
    expectExit(r, 0);
    EXPECT_EQ(r.out, startAndEnd(path));
    expectNoMessagesOnStderr(r);
    ASSERT_EQ(r.outLines.size(), 2u);
    EXPECT_GE(r.outLines[0].seconds, 2.0) << "the start message follows the 2-second pause";
  }
}

// "01" is camera 1 however a file of that name may exist; " 1" is a name and opens the file.
TEST_F(Cli, CameraIndexVersusName) {
  SKIP_WITHOUT_WINDOWS(dir_);
  clip("01");
  clip(" 1");
  clip("+1");
  const RunResult camera = stirwatch({"01", "10"}, dir_.path());
  expectExit(camera, 1);
  EXPECT_EQ(camera.out, openError("01"));

  const RunResult plus = stirwatch({"+1", "10"}, dir_.path());
  expectExit(plus, 1);
  EXPECT_EQ(plus.out, openError("+1"));

  const RunResult file = stirwatch({" 1", "10"}, dir_.path());
  expectExit(file, 0);
  EXPECT_EQ(file.out, startAndEnd(" 1"));
}

TEST_F(Cli, DeviceIDIsPrintedAsTyped) {
  SKIP_WITHOUT_WINDOWS(dir_);
  clip("clip.avi");
  const RunResult r = stirwatch({"./clip.avi", "5"}, dir_.path());
  expectExit(r, 0);
  EXPECT_EQ(r.out, startAndEnd("./clip.avi"));
}

// FFmpeg reads the part before a name's first ":" as a protocol when it is made of letters,
// digits, "+", "-" and ".": files so named play all the same, and every message names them as
// typed. The clip is an MP4, which only the back-ends that read such names as URLs can decode.
TEST_F(Cli, FilesWhoseNameHoldsAColonPlay) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string mp4 = dir_.file("clip.mp4");
  ASSERT_TRUE(fixtures::ffmpeg({"-i", clip("clip.avi"), "-c:v", "mpeg4", "-q:v", "3", mp4}));
  std::filesystem::create_directory(dir_.file("day:1"));
  for (const std::string name :
       {"cam-12:30.mp4", "2024-05-01T12:30:00_phone.mp4", ":x.mp4", "day:1/clip.mp4"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(mp4, dir_.file(name));
    const RunResult r = stirwatch({name, "100"}, dir_.path());
    expectExit(r, 0);
    EXPECT_EQ(r.out, startAndEnd(name));
  }

  // No file has a pattern's name, so the pattern goes unchanged to OpenCV's own image-sequence
  // reader, which reads any name as files.
  const stirwatch::clip::ClipPlan plan = fixtures::smallClip(1, {});
  const cv::Mat frame = stirwatch::clip::renderBackground(plan);
  for (const char* name : {"a:b_000.png", "a:b_001.png", "a:b_002.png"}) {
    ASSERT_TRUE(cv::imwrite(dir_.file(name), frame));
  }
  const RunResult pattern = stirwatch({"a:b_%03d.png", "100"}, dir_.path());
  expectExit(pattern, 0);
  EXPECT_EQ(pattern.out, startAndEnd("a:b_%03d.png"));
}

// A process started without one of its standard descriptors would give that number to the next
// thing it opens, here the stream's socket, and write its messages into the stream. The stream
// server keeps what it receives: nothing, however the run was started.
TEST_F(Cli, ClosedStandardStreamsTakeNoMessagesToTheSource) {
  SKIP_WITHOUT_WINDOWS(dir_);
  const std::string path = clip("live.avi", 25);
  struct Case {
    const char* what;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"standard output closed", {1}},
      {"standard input and error closed", {0, 2}},
      {"all three closed", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::LoopbackStream server(fixtures::StreamKind::TcpTs, fixtures::ServerMode::Recording,
                                    path, 1.0);
    ASSERT_TRUE(server.ok());
    fixtures::RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), server.url(), "100"};
    options.env = fixtures::sharedDisplayEnv(dir_);
    options.closedFds = c.closed;
    const RunResult r = fixtures::run(options);
    expectExit(r, 0);
    const bool outClosed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    EXPECT_EQ(r.out, outClosed ? "" : startAndEnd(server.url()));
    expectNoMessagesOnStderr(r);
    const std::optional<std::string> received = server.received(10);
    ASSERT_TRUE(received) << "the server never reported what it received";
    EXPECT_EQ(*received, "") << "stirwatch wrote into its source";
  }
}

// The library gets the name as typed, whatever the messages show: a file whose name FFmpeg
// would read as a URL with a password plays, and its messages mask that part as they would a
// URL's.
TEST_F(Cli, LibraryGetsTheNameAsTypedAndMessagesMaskIt) {
  SKIP_WITHOUT_WINDOWS(dir_);
  std::filesystem::copy_file(clip("clip.avi"), dir_.file("cam:s3cret@door.avi"));
  const RunResult r = stirwatch({"cam:s3cret@door.avi", "100"}, dir_.path());
  expectExit(r, 0);
  EXPECT_EQ(r.out, startAndEnd("cam:***@door.avi"));
}

// While the program waits on a silent server, the process list shows the source with its
// password masked, alike for a short and a long password, and so do the messages.
TEST_F(Cli, ProcessListAndMessagesShowTheSourceMasked) {
  const std::string ps = fixtures::requiredProgram("ps");
  ASSERT_FALSE(ps.empty());
  for (const std::string password : {"s", "a-much-longer-passw0rd-4f9c2e"}) {
    SCOPED_TRACE(password);
    fixtures::LoopbackStream server(fixtures::StreamKind::HttpMjpeg, fixtures::ServerMode::Silent,
                                    "", 0);
    ASSERT_TRUE(server.ok());
    const std::string scheme = "http://";
    ASSERT_EQ(server.url().rfind(scheme, 0), 0u) << server.url();
    const std::string typed = fixtures::withUserInfo(server.url(), "admin:" + password);
    const std::string masked = fixtures::withUserInfo(server.url(), "admin:***");
    fixtures::RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), typed, "100"};
    options.env = fixtures::noCameraEnv();
    fixtures::Child watcher(options);
    const auto cmdline = [&watcher] { return fixtures::processArguments(watcher.pid()); };
    const std::string want = options.argv[0] + " " + masked + " 100" + '\0';
    // The arguments are rewritten once read, well within the open's 10 s.
    const double deadline = fixtures::nowSeconds() + fixtures::timeLimit(0, 8);
    std::string shown = cmdline();
    while (shown.find("***") == std::string::npos && fixtures::nowSeconds() < deadline &&
           !watcher.pump(0.01)) {
      shown = cmdline();
    }
    EXPECT_EQ(shown, want);
    fixtures::RunOptions listing;
    listing.argv = {ps, "-o", "args=", "-p", std::to_string(watcher.pid())};
    const RunResult listed = fixtures::run(listing);
    EXPECT_EQ(listed.out, want.substr(0, want.size() - 1) + "\n");
    // ...and stay so until the run ends.
    while (fixtures::nowSeconds() < deadline + 30 && !watcher.pump(0.05)) {
      const std::string now = cmdline();
      if (now.empty()) break;  // the process has ended
      ASSERT_EQ(now, want);
    }
    const RunResult r = watcher.wait();
    expectExit(r, 1);
    EXPECT_EQ(r.out, openError(masked));
    EXPECT_EQ((r.out + r.err).find(":" + password + "@"), std::string::npos);
  }
}

// Nothing grows with the length of a run: the peak memory over ten times the frames is the same.
TEST_F(Cli, MemoryStaysFlatOverALongRun) {
  SKIP_WITHOUT_WINDOWS(dir_);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
  long peak[2] = {};
  const int frames[2] = {200, 2000};
  for (int i = 0; i < 2; ++i) {
    stirwatch::clip::MovingObject block;
    block.size = {12, 12};
    block.step = {1, 0};
    block.lastFrame = frames[i];
    stirwatch::clip::ClipPlan plan = fixtures::smallClip(frames[i], {block});
    plan.frameSize = {96, 72};
    plan.quality = 70;
    const std::string path = dir_.file("long" + std::to_string(i) + ".avi");
    fixtures::writeClipOrFail(plan, path);
    const RunResult r = stirwatch({path, "20"});
    expectExit(r, 0);
    peak[i] = r.maxRssKiB;
  }
  EXPECT_LT(static_cast<double>(peak[1]), 1.05 * static_cast<double>(peak[0]))
      << peak[0] << " KiB on " << frames[0] << " frames, " << peak[1] << " KiB on " << frames[1];
}

}  // namespace
