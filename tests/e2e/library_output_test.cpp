// SPDX-License-Identifier: Apache-2.0
// What the libraries under stirwatch print: nothing, unless the user sets OPENCV_LOG_LEVEL. And a
// library error on a frame, reported on one line.

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using fixtures::EnvChange;
using fixtures::RunOptions;
using fixtures::RunResult;

// Standard output without the lines of OpenCV's logger, which writes its INFO level there.
std::string withoutOpenCVInfo(const std::string& out) {
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
    const std::string line = out.substr(start, end - start);
    if (line.rfind("[ INFO:", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

class LibraryOutput : public ::testing::Test {
 protected:
  RunResult stirwatch(const std::vector<std::string>& args, std::vector<EnvChange> env) {
    RunOptions options;
    options.argv = {fixtures::stirwatchBinary()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = fixtures::offscreenEnv(dir_);
    options.env.insert(options.env.end(), {{"OPENCV_LOG_LEVEL", std::nullopt},
                                           {"OPENCV_FFMPEG_LOGLEVEL", std::nullopt},
                                           {"QT_LOGGING_RULES", std::nullopt},
                                           {"G_MESSAGES_DEBUG", std::nullopt}});
    options.env.insert(options.env.end(), env.begin(), env.end());
    return fixtures::run(options);
  }

  fixtures::TempDir dir_;
};

// Runs that used to print library chatter: quiet by default, and with OPENCV_LOG_LEVEL=INFO the
// libraries' own lines (OpenCV's, GLib's and GStreamer's, Qt's) are all there again.
TEST_F(LibraryOutput, QuietUnlessTheUserAsks) {
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(10, {}), clip);
  const std::string noise = dir_.file("noise.avi");
  {
    std::mt19937 rng(3);
    std::ofstream file(noise, std::ios::binary);
    for (int i = 0; i < 200000; ++i) file.put(static_cast<char>(rng()));
  }
  const std::string pipeline = "nosuchelement ! appsink";
  struct Case {
    const char* what;
    std::string source;
    std::vector<EnvChange> env;
    int status;
    std::string out;
    std::vector<std::string> diagnostics;  // on stderr with OPENCV_LOG_LEVEL=INFO
  };
  const std::vector<Case> cases = {
      {"a pipeline that does not parse",
       pipeline,
       {},
       1,
       fixtures::openError(pipeline),
       {"[ WARN:", "GStreamer-CRITICAL", "GLib-GObject-WARNING"}},
      {"no runtime folder",
       clip,
       {{"XDG_RUNTIME_DIR", std::nullopt}},
       0,
       fixtures::startAndEnd(clip),
       {"QStandardPaths: XDG_RUNTIME_DIR not set"}},
      {"offscreen windows", clip, {}, 0, fixtures::startAndEnd(clip), {"propagateSizeHints"}},
      {"random bytes", noise, {}, 1, fixtures::openError(noise), {"[ WARN:", "[ERROR:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult quiet = stirwatch({c.source, "10"}, c.env);
    fixtures::expectExit(quiet, c.status);
    EXPECT_EQ(quiet.out, c.out);
    EXPECT_EQ(quiet.err, "");

    std::vector<EnvChange> verbose = c.env;
    verbose.emplace_back("OPENCV_LOG_LEVEL", "INFO");
    const RunResult loud = stirwatch({c.source, "10"}, verbose);
    fixtures::expectExit(loud, c.status);
    EXPECT_EQ(withoutOpenCVInfo(loud.out), c.out);
    EXPECT_NE(loud.out.find("[ INFO:"), std::string::npos) << "OpenCV logs its INFO on stdout";
    for (const std::string& line : c.diagnostics) {
      EXPECT_NE(loud.err.find(line), std::string::npos) << line << " missing from:\n" << loud.err;
    }
  }
}

// Frames of two channels (YUY2, as some cameras deliver) make the display's colour conversion
// throw: the run ends with one line naming the library's complaint, status 1, nothing on stderr.
TEST_F(LibraryOutput, FrameErrorIsOneLine) {
  const std::string source =
      "videotestsrc num-buffers=5 ! video/x-raw,format=YUY2,width=64,height=48 ! appsink";
  const RunResult r = stirwatch({source, "10"}, {});
  fixtures::expectExit(r, 1);
  ASSERT_EQ(r.outLines.size(), 2u) << r.out;
  EXPECT_EQ(r.outLines[0].text, "Start reading device: " + source);
  const std::string prefix = "Error processing frame: ";
  const std::string& line = r.outLines[1].text;
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  EXPECT_NE(line.find("Invalid number of channels"), std::string::npos) << line;
  EXPECT_NE(line.find("'scn' is 2"), std::string::npos) << "the library's last line, folded in";
  EXPECT_EQ(line.find("  > "), std::string::npos) << "no line break left as spaces: " << line;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

}  // namespace
