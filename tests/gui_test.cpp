// stirwatch on a real X display: its windows, what they show, and the keyboard.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fixtures.hpp"

namespace {

using fixtures::RunOptions;
using fixtures::RunResult;

// A scene at 20 frames per second served as a live stream: still for 3 seconds, then one light
// grey block (neither red, green nor blue) after another crossing it, each for 50 frames. A block
// moves its own width in 6 frames, too fast for the background model to absorb it.
stirwatch::clip::ClipPlan streamedScene() {
  // 800 frames at 20 frames per second make 40 seconds, so the stream is still running when the
  // tests look at it and press keys.
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(800, {});
  plan.fps = 20;
  plan.quality = 90;
  // Blocks start at frames 60, 110 and so on up to 760. Since lastFrame is first + 49, one ends
  // just before the next starts and their frame ranges don't overlap. The last range runs to 809,
  // past the end of the clip.
  for (int first = 60; first < plan.frameCount; first += 50) {
    stirwatch::clip::MovingObject block;
    block.size = {24, 40};
    block.start = {20, 100};
    block.step = {4, 0};
    block.firstFrame = first;
    block.lastFrame = first + 49;
    block.color = {200, 200, 200};
    plan.objects.push_back(block);
  }
  return plan;
}

// Pixel counts by colour. The ranges are disjoint, so a pixel adds to one colour at most, and to
// "all" in any case.
struct Tally {
  int red = 0, green = 0, blue = 0, white = 0, black = 0, all = 0;
};

// Needs an 8-bit, three-channel image in OpenCV's blue, green, red order. The scene's block, at
// 200 in every channel, falls in no range: too green for red, too dim for white. Counts in the
// motion window therefore come from what is drawn over the scene.
Tally tally(const cv::Mat& bgr) {
  Tally t;
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      const int b = p[0], g = p[1], r = p[2];
      t.red += r > 180 && g < 80 && b < 80;
      t.green += g > 180 && r < 80 && b < 80;
      t.blue += b > 150 && g < 80 && r < 80;
      t.white += b > 250 && g > 250 && r > 250;
      t.black += b < 20 && g < 20 && r < 20;
      ++t.all;
    }
  }
  return t;
}

class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fixtures::findProgram("xdotool").empty() || fixtures::findProgram("import").empty()) {
      GTEST_SKIP() << "needs xdotool and ImageMagick (make test installs them)";
    }
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    // Qt complains on standard error about a runtime directory that others can access, and a test
    // here expects standard error to be empty.
    runtime_ = dir_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
  }

  std::vector<fixtures::EnvChange> displayEnv() const {
    // The last two entries carry no value: either variable, if inherited, could steer Qt away from
    // the X display the screenshots are taken of.
    return {{"DISPLAY", x_.display()},
            {"XDG_RUNTIME_DIR", runtime_},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  RunResult tool(std::vector<std::string> argv) {
    RunOptions options;
    argv[0] = fixtures::findProgram(argv[0]);
    options.argv = std::move(argv);
    options.env = displayEnv();
    // This limit is what ends a "search --sync" for a window that never appears.
    options.timeoutSeconds = 30;
    return fixtures::run(options);
  }

  // The id of the one window with exactly this title, waiting for it to appear.
  std::string windowWithTitle(const std::string& title) {
    const RunResult found = tool({"xdotool", "search", "--sync", "--name", "^" + title + "$"});
    // No match and several matches both give an empty id, which startWatching asserts against.
    if (found.outLines.size() != 1) return {};
    const std::string id = found.outLines[0].text;
    const RunResult name = tool({"xdotool", "getwindowname", id});
    return name.out == title + "\n" ? id : std::string();
  }

  cv::Rect geometry(const std::string& id) {
    const RunResult shell = tool({"xdotool", "getwindowgeometry", "--shell", id});
    cv::Rect r;
    for (const auto& line : shell.outLines) {
      // A line without '=' does no harm: npos + 1 wraps to 0, so atoi reads from the start of the
      // line, and the key is the whole line.
      const auto eq = line.text.find('=');
      const std::string key = line.text.substr(0, eq);
      const int value = std::atoi(line.text.c_str() + eq + 1);
      if (key == "X") r.x = value;
      if (key == "Y") r.y = value;
      if (key == "WIDTH") r.width = value;
      if (key == "HEIGHT") r.height = value;
    }
    // Stays an empty rectangle when the tool printed nothing usable; the area check in inWindow
    // reports that.
    return r;
  }

  cv::Mat screenshot() {
    const std::string path = dir_.file("screen.png");
    const RunResult shot = tool({"import", "-window", "root", path});
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
    return cv::imread(path, cv::IMREAD_COLOR);
  }

  // Starts stirwatch on the streamed scene and waits for its two windows, moved apart.
  void startWatching(const std::string& minArea) {
    fixtures::writeClipOrFail(streamedScene(), dir_.file("scene.avi"));
    stream_ = std::make_unique<fixtures::StreamServer>(dir_.file("scene.avi"));
    ASSERT_TRUE(stream_->ok()) << "ffmpeg did not start serving";
    RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), stream_->url(), minArea};
    options.env = displayEnv();
    options.timeoutSeconds = 120;
    watcher_ = std::make_unique<fixtures::Child>(options);
    motionWindow_ = windowWithTitle("Motion Window");
    thresholdWindow_ = windowWithTitle("Threshold window");
    ASSERT_FALSE(motionWindow_.empty());
    ASSERT_FALSE(thresholdWindow_.empty());
    // The windows must not overlap: they are cut out of one picture of the whole screen, so a
    // covered part would be tallied as the other window's.
    tool({"xdotool", "windowmove", "--sync", motionWindow_, "0", "0"});
    tool({"xdotool", "windowmove", "--sync", thresholdWindow_, "640", "0"});
    // The start message comes after the pause; by 5 seconds more the block has moved for 2.
    for (int i = 0; i < 100 && watcher_->soFar().outLines.empty(); ++i) watcher_->pump(0.1);
    // One line means the run has started and not ended; the end of a stream would print a second.
    ASSERT_EQ(watcher_->soFar().outLines.size(), 1u) << watcher_->soFar().out;
    watcher_->pump(5.0);
  }

  Tally inWindow(const cv::Mat& screen, const std::string& id) {
    // Clipped to the screen because OpenCV throws on a region that reaches outside the image.
    const cv::Rect where = geometry(id) & cv::Rect(0, 0, screen.cols, screen.rows);
    // Without this, a lost window would tally as all zeros and satisfy the checks that expect a
    // colour to be absent.
    EXPECT_GT(where.area(), 10000) << id;
    return tally(screen(where));
  }

  // A screenshot of the two windows, tallied window by window.
  struct Shown {
    Tally motion, mask;
  };
  Shown shownNow() {
    // Both tallies come from one screenshot, so they show the same moment.
    const cv::Mat screen = screenshot();
    if (screen.empty()) {
      ADD_FAILURE() << "no screenshot";
      return {};
    }
    return {inWindow(screen, motionWindow_), inWindow(screen, thresholdWindow_)};
  }

  void pressKey(const std::string& key) {
    // "xdotool key" without a window types into whichever window has the focus.
    tool({"xdotool", "windowfocus", "--sync", motionWindow_});
    tool({"xdotool", "key", key});
  }

  // Members are destroyed in reverse order: stirwatch goes before the stream server, and both
  // before the display and the directory they use.
  fixtures::TempDir dir_;
  fixtures::XvfbServer x_;
  std::string runtime_;
  std::unique_ptr<fixtures::StreamServer> stream_;
  std::unique_ptr<fixtures::Child> watcher_;
  std::string motionWindow_, thresholdWindow_;
};

TEST_F(OnDisplay, ShowsMotionThenIgnoresOtherKeysAndStopsOnEsc) {
  startWatching("200");
  const auto [motion, mask] = shownNow();
  EXPECT_GT(motion.red, 100) << "the red MOTION DETECTED line";
  EXPECT_GT(motion.blue, 40) << "the blue rectangle";
  EXPECT_EQ(motion.green, 0) << "no READY while the block moves";
  EXPECT_GT(mask.white, 500) << "the block, white on black";
  // For a mask of exactly the 24 by 40 block, 960 white pixels, this asks for more than 19200
  // black ones.
  EXPECT_GT(mask.black, 20 * mask.white);

  pressKey("a");
  EXPECT_FALSE(watcher_->pump(1.5)) << "a key other than Esc does not stop the run";
  pressKey("Escape");
  const RunResult r = watcher_->wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // The exact match also rules out "Device closed", so it was the key and not the end of the
  // stream that stopped the run.
  EXPECT_EQ(r.out, "Start reading device: " + stream_->url() + "\n") << "Esc prints nothing";
  EXPECT_EQ(r.err, "");
}

// No red and no blue could also mean that nothing moved; the white pixels in the mask show that
// motion was there and only the minimum held it back.
TEST_F(OnDisplay, MinimumAboveEveryBlobShowsOnlyReady) {
  startWatching("1000000");
  const auto [motion, mask] = shownNow();
  EXPECT_GT(motion.green, 100) << "the green READY line";
  EXPECT_EQ(motion.red, 0);
  EXPECT_EQ(motion.blue, 0);
  EXPECT_GT(mask.white, 500) << "the mask still shows the block";
  pressKey("Escape");
  EXPECT_EQ(watcher_->wait().exitCode, 0);
}

}  // namespace
