// SPDX-License-Identifier: Apache-2.0
// What the libraries under stirwatch print: nothing, unless OPENCV_LOG_LEVEL asks for their
// diagnostics. And a library error on the windows or on a frame, reported on one line.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_windows.hpp"
#include "display_servers.hpp"
#include "fixtures.hpp"

namespace {

using fixtures::EnvChange;
using fixtures::RunResult;

// Standard output without the lines of OpenCV's logger, which writes its INFO and DEBUG levels
// there (and the rest to standard error).
std::string withoutOpenCVLines(const std::string& out) {
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
    const std::string line = out.substr(start, end - start);
    if (line.rfind("[ INFO:", 0) != 0 && line.rfind("[DEBUG:", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

class LogOutput : public ::testing::Test {
 protected:
  RunResult stirwatch(const std::vector<std::string>& args, std::vector<EnvChange> env) {
    env.insert(env.begin(), {{"OPENCV_LOG_LEVEL", std::nullopt},
                             {"OPENCV_FFMPEG_LOGLEVEL", std::nullopt},
                             {"QT_LOGGING_RULES", std::nullopt},
                             {"G_MESSAGES_DEBUG", std::nullopt}});
    return fixtures::runStirwatch(dir_, args, "", env);
  }

  fixtures::TempDir dir_;
};

// Runs on which the libraries have something to say: quiet by default, and with
// OPENCV_LOG_LEVEL=INFO the libraries' own diagnostics for the input reach stderr, whatever the
// release words them as (OpenCV's, GLib's and GStreamer's differ between releases).
TEST_F(LogOutput, QuietUnlessTheUserAsks) {
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(10, {}), clip);
  const std::string noise = dir_.file("noise.avi");
  fixtures::writeNoise(noise);
  const std::string pipeline = "nosuchelement ! appsink";
  const bool windows = fixtures::hasWindowSupport();
  const std::string played = windows ? fixtures::startAndEnd(clip) : fixtures::kNoWindowSupport;
  // JPEG frames with stray bytes before their end marker, read by OpenCV's own image reader,
  // whose JPEG library warns about each one on stderr.
  const std::string damaged = dir_.file("damaged_%02d.jpg");
  ASSERT_TRUE(fixtures::ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-frames:v", "3", damaged}));
  for (int i = 1; i <= 3; ++i) {
    const std::string frame = dir_.file("damaged_0" + std::to_string(i) + ".jpg");
    std::ifstream in(frame, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2u);
    bytes.insert(bytes.size() - 2, "stray");
    std::ofstream(frame, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::vector<EnvChange> ownReader = {{"OPENCV_VIDEOIO_PRIORITY_FFMPEG", "0"},
                                            {"OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "0"}};
  const std::string damagedPlayed =
      windows ? fixtures::startAndEnd(damaged) : fixtures::kNoWindowSupport;
  struct Case {
    const char* what;
    std::string source;
    std::vector<EnvChange> env;
    int status;
    std::string out;
    std::optional<bool> says;  // whether the libraries have something to say; nullopt: either
  };
  const std::vector<Case> cases = {
      {"a pipeline that does not parse", pipeline, {}, 1, fixtures::openError(pipeline), true},
      // Whether a toolkit talks about windows that open, or about the runtime folder it lacks,
      // is its own affair: Qt 6 says nothing of the windows, and of the folder only when it
      // makes one of its own.
      {"no runtime folder",
       clip,
       {{"XDG_RUNTIME_DIR", std::nullopt}},
       windows ? 0 : 1,
       played,
       windows ? std::nullopt : std::optional<bool>(false)},
      {"the windows",
       clip,
       {},
       windows ? 0 : 1,
       played,
       windows ? std::nullopt : std::optional<bool>(false)},
      {"random bytes", noise, {}, 1, fixtures::openError(noise), true},
      {"damaged JPEG frames", damaged, ownReader, windows ? 0 : 1, damagedPlayed,
       windows ? std::optional<bool>(true) : std::nullopt},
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
    EXPECT_EQ(withoutOpenCVLines(loud.out), c.out);
    EXPECT_NE(loud.out.find("[ INFO:"), std::string::npos) << "OpenCV logs its INFO on stdout";
    if (c.says) {
      EXPECT_EQ(loud.err != "", *c.says) << loud.err;
    }
  }
}

// A toolkit's warnings about the windows (Qt's offscreen platform: "This plugin does not support
// propagateSizeHints()", which Qt 5 and Qt 6 both print for them) reach stderr only when
// OPENCV_LOG_LEVEL asks for the libraries' diagnostics; a Qt logging rule of the user's own
// does not bring them out by itself.
TEST_F(LogOutput, AToolkitsWarningsShowOnlyWhenAsked) {
  if (stirwatch::windowBackend().rfind("QT", 0) != 0) {
    GTEST_SKIP() << "the window back-end is not Qt: " << stirwatch::windowBackend();
  }
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(5, {}), clip);
  const std::string hint = "This plugin does not support propagateSizeHints()";
  struct Case {
    const char* what;
    std::vector<EnvChange> env;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"quiet", {{"QT_QPA_PLATFORM", "offscreen"}}, false},
      {"asked for", {{"QT_QPA_PLATFORM", "offscreen"}, {"OPENCV_LOG_LEVEL", "INFO"}}, true},
      {"a rule of the user's own",
       {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_LOGGING_RULES", "default.warning=true"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = stirwatch({clip, "10"}, c.env);
    fixtures::expectExit(r, 0);
    EXPECT_EQ(withoutOpenCVLines(r.out), fixtures::startAndEnd(clip));
    EXPECT_EQ(r.err.find(hint) != std::string::npos, c.shown) << r.err;
    if (!c.shown) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Every spelling of OPENCV_LOG_LEVEL that OpenCV reads: stderr carries the libraries' diagnostics
// (the toolkit's, GLib's and GStreamer's) at any level but silent; OpenCV's own logger keeps the
// level OpenCV read (no line above it; its warnings and infos, which every release prints for
// these runs, at and below it), and is silent when the variable is unset or empty.
TEST_F(LogOutput, LogLevels) {
  struct Level {
    std::optional<std::string> value;
    int opencv;  // the level OpenCV logs at: 0 silent, 2 error, 3 warning, 4 info, 5 debug...
  };
  const std::vector<Level> levels = {
      {std::nullopt, 0}, {"", 0},       {"SILENT", 0},  {"silent", 0}, {"0", 0}, {"OFF", 0},
      {"disabled", 0},   {"FATAL", 1},  {"ERROR", 2},   {"e", 2},      {"W", 3}, {"warning", 3},
      {"nonsense", 3},   {"core:D", 3}, {"INFO", 4},    {"info", 4},   {"I", 4}, {"DEBUG", 5},
      {"d", 5},          {"*:D", 5},    {"VERBOSE", 6}, {"v", 6},
  };
  const std::string pipeline = "nosuchelement ! appsink";
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(3, {}), clip);
  const fixtures::BadXDisplay deadX;
  ASSERT_TRUE(deadX.ok());
  for (const Level& level : levels) {
    SCOPED_TRACE("OPENCV_LOG_LEVEL=" + level.value.value_or("(unset)"));
    const std::vector<EnvChange> env = {{"OPENCV_LOG_LEVEL", level.value}};
    const bool diagnostics = level.opencv >= 1;

    // GStreamer's complaints through GLib, and OpenCV's own lines about the failed open.
    const RunResult glib = stirwatch({pipeline, "10"}, env);
    fixtures::expectExit(glib, 1);
    EXPECT_EQ(withoutOpenCVLines(glib.out), fixtures::openError(pipeline));
    const std::string all = glib.out + glib.err;
    // GLib's warning (OpenCV 4.6) and OpenCV's error line (4.6) come on some releases only.
    const bool glibWarning = all.find("GLib-GObject-WARNING") != std::string::npos;
    EXPECT_TRUE(diagnostics || !glibWarning) << all;
    EXPECT_EQ(all.find("GStreamer-CRITICAL") != std::string::npos, diagnostics) << all;
    const bool openCVError = all.find("[ERROR:") != std::string::npos;
    EXPECT_TRUE(level.opencv >= 2 || !openCVError) << all;
    EXPECT_EQ(all.find("[ WARN:") != std::string::npos, level.opencv >= 3);
    EXPECT_EQ(all.find("[ INFO:") != std::string::npos, level.opencv >= 4);
    EXPECT_EQ(all.find("[DEBUG:") != std::string::npos, level.opencv >= 5);

    // A display that refuses: our message in every case, and the libraries' account when asked.
    if (!fixtures::hasWindowSupport()) continue;
    std::vector<EnvChange> refused = env;
    refused.emplace_back("DISPLAY", deadX.display());
    const RunResult x = stirwatch({clip, "10"}, refused);
    fixtures::expectExit(x, 1);
    EXPECT_EQ(withoutOpenCVLines(x.out), "Error opening windows: no graphical display\n");
    // From ERROR on, at least OpenCV's own line on the failure (a toolkit may add its own).
    if (level.opencv >= 2) {
      EXPECT_NE(x.err, "");
    } else if (!diagnostics) {
      EXPECT_EQ(x.err, "");
    }
  }
}

// Frames of two channels (YUY2, as some cameras deliver) make the conversion to the colour
// picture throw: the run ends with one line naming the library's complaint, status 1, nothing on
// stderr.
TEST_F(LogOutput, FrameErrorIsOneLine) {
  SKIP_WITHOUT_WINDOWS(dir_);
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

// A library that fails to make the run's windows, in the environment as it is and in every
// variant after it: the run ends with the no-display message, status 1, nothing else printed.
using WindowError = LogOutput;

TEST_F(WindowError, ALibraryThatCannotMakeTheWindowsEndsWithTheNoDisplayMessage) {
  if (!fixtures::hasWindowSupport()) GTEST_SKIP() << "no window back-end: no window is made";
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(5, {}), clip);
  const RunResult r = stirwatch({clip, "10"}, fixtures::preloadEnv(NO_GUI_HIGHGUI));
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, "Error opening windows: no graphical display\n");
  EXPECT_EQ(r.err, "");
}

// OpenCV without a window back-end: one line that says so, status 1, nothing on stderr, at once,
// after the source opened; the open error still comes first.
TEST_F(WindowError, NoWindowSupportIsOneLine) {
  if (fixtures::hasWindowSupport()) GTEST_SKIP() << "OpenCV has " << stirwatch::windowBackend();
  const std::string clip = dir_.file("clip.avi");
  fixtures::writeClipOrFail(fixtures::smallClip(5, {}), clip);
  for (const std::vector<EnvChange>& env :
       {std::vector<EnvChange>{}, std::vector<EnvChange>{{"DISPLAY", std::nullopt}}}) {
    const RunResult r = stirwatch({clip, "10"}, env);
    fixtures::expectExit(r, 1);
    EXPECT_EQ(r.out, fixtures::kNoWindowSupport);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, fixtures::timeLimit(0, 5)) << "at once: nothing waits on a display";
  }
  const std::string missing = dir_.file("missing.avi");
  const RunResult r = stirwatch({missing, "10"}, {});
  fixtures::expectExit(r, 1);
  EXPECT_EQ(r.out, fixtures::openError(missing));
}

}  // namespace
