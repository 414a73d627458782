// SPDX-License-Identifier: Apache-2.0
// stirwatch on a real X display: its windows, what they show, and the keyboard.

#include <poll.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"
#include "stream_servers.hpp"

namespace {

using fixtures::RunOptions;
using fixtures::RunResult;

// The one block of the scene, as big as it is in every frame.
const cv::Size kBlock{24, 40};

// A scene at 20 frames per second served as a live stream: still for 3 seconds, then one light
// grey block (neither red, green nor blue) after another crossing it, each for 50 frames, for a
// minute in all. A block moves its own width in 6 frames, too fast for the background model to
// absorb it.
stirwatch::clip::ClipPlan streamedScene() {
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(1200, {});
  plan.fps = 20;
  plan.quality = 90;
  for (int first = 60; first < plan.frameCount; first += 50) {
    stirwatch::clip::MovingObject block;
    block.size = kBlock;
    block.start = {20, 100};
    block.step = {4, 0};
    block.firstFrame = first;
    block.lastFrame = first + 49;
    block.color = {200, 200, 200};
    plan.objects.push_back(block);
  }
  return plan;
}

struct Tally {
  int red = 0, green = 0, blue = 0, white = 0, black = 0, all = 0;
};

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

// The ink of the overlay on the scene's background, in frame pixels: what a window showing the
// frame at its own size would hold of each colour. The overlay is a one-pixel anti-aliased blue
// outline whose far corner lies one pixel beyond the block, under the status line in the plain
// Hershey font at 1.2 with a pen of 2, its baseline's start at (10, 20).
Tally overlayInk(const std::string& status, const cv::Scalar& color, bool withBlock) {
  const stirwatch::clip::ClipPlan plan = streamedScene();
  cv::Mat img = stirwatch::clip::renderBackground(plan);
  const Tally before = tally(img);
  if (withBlock) {
    const cv::Rect block({100, 100}, kBlock);
    cv::rectangle(img, block.tl(), block.br(), cv::Scalar(255, 0, 0, 0), 1, cv::LINE_AA, 0);
  }
  cv::putText(img, status, cv::Point(10, 20), cv::FONT_HERSHEY_PLAIN, 1.2, color, 2, cv::LINE_8,
              false);
  Tally ink = tally(img);
  ink.red -= before.red;
  ink.green -= before.green;
  ink.blue -= before.blue;
  return ink;
}

// What a screenshot shows of the two windows: where each one's picture lies on the screen and
// the colours in it. A window shows its picture whole, at the frame's proportions, at its own
// size or scaled; where in the window and at what scale is the library's affair.
struct Shown {
  bool placed = false;   // both windows where the test set them
  bool found = false;    // both pictures located inside their windows, at the frame's proportions
  double scale = 0;      // screen pixels per frame pixel, along each axis
  double sceneLike = 0;  // the share of the frame's picture that matches the scene's background
  cv::Rect motionWindow, maskWindow, motionArea, maskArea;
  cv::Mat motionPicture;
  Tally motion, mask;
};

// The faults of what is shown against the expected picture, one line each; empty when none.
using Check = std::string (*)(const Shown&);

// A fault line unless `got` lies within half and twice `expected`, the room left for the
// smoothing of the scaled picture.
std::string near(const char* what, int got, double expected) {
  if (got >= 0.5 * expected && got <= 2.0 * expected) return {};
  return std::string(what) + ": " + std::to_string(got) + " pixels, expected about " +
         std::to_string(std::lround(expected)) + "\n";
}

std::string none(const char* what, int got) {
  return got == 0 ? std::string() : std::string(what) + ": " + std::to_string(got) + " pixels\n";
}

// Both pictures found, and the frame's is the scene: outside the overlay and the block, nearly
// all of it matches the background the stream was drawn from.
std::string pictureFaults(const Shown& s) {
  if (!s.found) return "the two pictures were not found on the screen\n";
  if (s.sceneLike >= 0.8) return {};
  return "the motion picture matches the scene in " +
         std::to_string(std::lround(100 * s.sceneLike)) + "% of its pixels\n";
}

// Both windows where the test set them, and their pictures in them.
std::string placedAndShown(const Shown& s) {
  return (s.placed ? std::string() : std::string("not yet in place\n")) + pictureFaults(s);
}

// The mask in its window: the block white, nearly all the rest black (the scaled block's edges
// are grey).
std::string maskFaults(const Shown& s) {
  const double block = kBlock.area() * s.scale * s.scale;
  const double black = 0.95 * (s.mask.all - 2 * block);
  return near("mask white (the block)", s.mask.white, block) +
         (s.mask.black >= black
              ? std::string()
              : "mask black: " + std::to_string(s.mask.black) + " pixels, expected at least " +
                    std::to_string(std::lround(black)) + "\n");
}

// While the block moves and counts: the red status line and a blue rectangle, no green.
std::string motionFaults(const Shown& s) {
  if (!pictureFaults(s).empty()) return pictureFaults(s);
  static const Tally ink = overlayInk("MOTION DETECTED", cv::Scalar(0, 0, 255, 0), true);
  const double area = s.scale * s.scale;
  return maskFaults(s) + near("red (the MOTION DETECTED line)", s.motion.red, ink.red * area) +
         near("blue (the rectangle)", s.motion.blue, ink.blue * area) +
         none("green (READY)", s.motion.green);
}

// While the block moves but is too small to count: the green status line alone.
std::string readyFaults(const Shown& s) {
  if (!pictureFaults(s).empty()) return pictureFaults(s);
  static const Tally ink = overlayInk("READY", cv::Scalar(0, 255, 0, 0), false);
  const double area = s.scale * s.scale;
  return maskFaults(s) + near("green (the READY line)", s.motion.green, ink.green * area) +
         none("red", s.motion.red) + none("blue", s.motion.blue);
}

// Pixels of the mask: pure black or white. Pixels of the scene's background: a red channel near
// 100 under more green, which neither the toolkit's grey chrome nor black or white has.
bool maskColour(const cv::Vec3b& p) {
  return (p[0] < 20 && p[1] < 20 && p[2] < 20) || (p[0] > 250 && p[1] > 250 && p[2] > 250);
}
bool sceneColour(const cv::Vec3b& p) {
  return p[2] > 55 && p[2] < 145 && p[1] > p[2] + 5 && p[0] > 45;
}

// The bounds of the largest patch of `window` (on `screen`) in the picture's colours, once what
// is too thin to be a picture is taken away: the toolbar's icons and text, the overlay's lines.
cv::Rect pictureArea(const cv::Mat& screen, const cv::Rect& window,
                     bool (*colour)(const cv::Vec3b&)) {
  const cv::Mat part = screen(window);
  cv::Mat inColour(part.size(), CV_8U);
  for (int y = 0; y < part.rows; ++y) {
    for (int x = 0; x < part.cols; ++x) {
      inColour.at<uchar>(y, x) = colour(part.at<cv::Vec3b>(y, x)) ? 255 : 0;
    }
  }
  cv::morphologyEx(inColour, inColour, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(21, 21)));
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(inColour, labels, stats, centroids);
  int largest = 0;
  for (int i = 1; i < count; ++i) {
    if (largest == 0 ||
        stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) {
      largest = i;
    }
  }
  if (largest == 0) return {};
  return {window.x + stats.at<int>(largest, cv::CC_STAT_LEFT),
          window.y + stats.at<int>(largest, cv::CC_STAT_TOP),
          stats.at<int>(largest, cv::CC_STAT_WIDTH), stats.at<int>(largest, cv::CC_STAT_HEIGHT)};
}

// The share of `picture`, brought back to the frame's size, within 30 of the scene's background
// in every channel.
double sceneLike(const cv::Mat& picture) {
  static const cv::Mat background = stirwatch::clip::renderBackground(streamedScene());
  cv::Mat atFrameSize, difference, close;
  cv::resize(picture, atFrameSize, background.size(), 0, 0, cv::INTER_AREA);
  cv::absdiff(atFrameSize, background, difference);
  cv::inRange(difference, cv::Scalar::all(0), cv::Scalar::all(30), close);
  return static_cast<double>(cv::countNonZero(close)) / close.total();
}

// What the X server knows of the top-level windows. Their creation and withdrawal, in the order
// it happened, from the root window's substructure events: a client that withdraws its window
// (hides or closes it) unmaps it and sends a synthetic UnmapNotify to the root; the server's own
// clean-up of a client that is gone sends none. And the sizes a window allows itself.
class XServerView {
 public:
  enum Kind { kCreated, kWithdrawn };
  struct Event {
    Kind kind;
    std::uint32_t window;
  };

  explicit XServerView(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        connection_,
        xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask));
    ok_ = error == nullptr;
    std::free(error);
  }
  ~XServerView() { xcb_disconnect(connection_); }
  XServerView(const XServerView&) = delete;
  XServerView& operator=(const XServerView&) = delete;
  bool ok() const { return ok_; }

  // The least and the largest size the window tells a window manager it may be given
  // (WM_NORMAL_HINTS); zero sizes when it names none.
  std::pair<cv::Size, cv::Size> sizeLimits(std::uint32_t window) {
    std::pair<cv::Size, cv::Size> limits;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                                XCB_ATOM_WM_SIZE_HINTS, 0, 18),
                               nullptr);
    if (reply == nullptr) return limits;
    // flags, x, y, width, height, min width, min height, max width, max height, ...
    const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 9 * 4) {
      const std::uint32_t kMinSize = 16, kMaxSize = 32;
      if ((hints[0] & kMinSize) != 0) limits.first = cv::Size(hints[5], hints[6]);
      if ((hints[0] & kMaxSize) != 0) limits.second = cv::Size(hints[7], hints[8]);
    }
    std::free(reply);
    return limits;
  }

  // The windows among `windows` that were created, or withdrawn, in that order: those seen by
  // the time as many as `windows` have been, or `seconds` have passed. A client's last requests
  // may still wait in the server after the client has gone.
  std::vector<std::uint32_t> seen(Kind kind, const std::vector<std::uint32_t>& windows,
                                  double seconds = 10) {
    const double deadline = fixtures::nowSeconds() + seconds;
    std::vector<std::uint32_t> found = seenSoFar(kind, windows);
    while (found.size() < windows.size() && fixtures::nowSeconds() < deadline) {
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&fd, 1, 50);
      found = seenSoFar(kind, windows);
    }
    return found;
  }

 private:
  std::vector<std::uint32_t> seenSoFar(Kind kind, const std::vector<std::uint32_t>& windows) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const bool synthetic = (event->response_type & 0x80) != 0;
      switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY:
          events_.push_back(
              {kCreated, reinterpret_cast<xcb_create_notify_event_t*>(event)->window});
          break;
        case XCB_UNMAP_NOTIFY:
          if (synthetic) {
            events_.push_back(
                {kWithdrawn, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window});
          }
          break;
      }
      std::free(event);
    }
    // A client that has gone leaves its ids to the next one (an earlier run's windows on the
    // shared server): what counts starts at the last creation of the first window.
    std::size_t first = 0;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (!windows.empty() && events_[i].kind == kCreated && events_[i].window == windows.front()) {
        first = i;
      }
    }
    std::vector<std::uint32_t> found;
    for (std::size_t i = first; i < events_.size(); ++i) {
      const Event& e = events_[i];
      for (const std::uint32_t window : windows) {
        if (e.kind == kind && e.window == window) found.push_back(window);
      }
    }
    return found;
  }

  xcb_connection_t* connection_;
  bool ok_ = false;
  std::vector<Event> events_;
};

class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_WINDOWS(dir_);
    ASSERT_FALSE(fixtures::requiredProgram("xdotool").empty());
    ASSERT_FALSE(fixtures::requiredProgram("import").empty());  // ImageMagick's
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    view_ = std::make_unique<XServerView>(x_.display());
    ASSERT_TRUE(view_->ok()) << "no events from the root window";
  }

  std::vector<fixtures::EnvChange> displayEnv() const {
    return fixtures::xDisplayEnv(x_.display(), dir_);
  }

  RunResult tool(std::vector<std::string> argv) {
    RunOptions options;
    argv[0] = fixtures::findProgram(argv[0]);
    options.argv = std::move(argv);
    options.env = displayEnv();
    options.timeoutSeconds = 60;
    return fixtures::run(options);
  }

  // The id of the one window with exactly this title, waiting for it to appear.
  std::string windowWithTitle(const std::string& title) {
    const RunResult found = tool({"xdotool", "search", "--sync", "--name", "^" + title + "$"});
    if (found.outLines.size() != 1) return {};
    const std::string id = found.outLines[0].text;
    const RunResult name = tool({"xdotool", "getwindowname", id});
    return name.out == title + "\n" ? id : std::string();
  }

  cv::Rect geometry(const std::string& id) {
    const RunResult shell = tool({"xdotool", "getwindowgeometry", "--shell", id});
    cv::Rect r;
    for (const auto& line : shell.outLines) {
      const auto eq = line.text.find('=');
      const std::string key = line.text.substr(0, eq);
      const int value = std::atoi(line.text.c_str() + eq + 1);
      if (key == "X") r.x = value;
      if (key == "Y") r.y = value;
      if (key == "WIDTH") r.width = value;
      if (key == "HEIGHT") r.height = value;
    }
    return r;
  }

  cv::Mat screenshot() {
    const std::string path = dir_.file("screen.png");
    const RunResult shot = tool({"import", "-window", "root", path});
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
    return cv::imread(path, cv::IMREAD_COLOR);
  }

  // The two windows side by side at windowSize_, whatever size and place the back-end gave them.
  cv::Rect placeFor(int window) const { return {{640 * window, 0}, windowSize_}; }
  void placeWindows() {
    int window = 0;
    for (const std::string& id : {motionWindow_, thresholdWindow_}) {
      const cv::Rect place = placeFor(window++);
      tool({"xdotool", "windowmove", "--sync", id, std::to_string(place.x),
            std::to_string(place.y)});
      tool(
          {"xdotool", "windowsize", id, std::to_string(place.width), std::to_string(place.height)});
    }
  }

  // Starts stirwatch on the streamed scene, waits for its two windows and sets them side by
  // side at a size of our choosing, then waits for the start message.
  void startWatching(const std::string& minArea) {
    const stirwatch::clip::ClipPlan scene = streamedScene();
    fixtures::writeClipOrFail(scene, dir_.file("scene.avi"));
    stream_ = std::make_unique<fixtures::LoopbackStream>(
        fixtures::StreamKind::TcpTs, fixtures::ServerMode::RealTime, dir_.file("scene.avi"),
        scene.frameCount / scene.fps);
    ASSERT_TRUE(stream_->ok()) << "the stream server did not start";
    RunOptions options;
    options.argv = {fixtures::stirwatchBinary(), stream_->url(), minArea};
    options.env = displayEnv();
    options.timeoutSeconds = 240;
    watcher_ = std::make_unique<fixtures::Child>(options);
    motionWindow_ = windowWithTitle("Motion Window");
    thresholdWindow_ = windowWithTitle("Threshold window");
    ASSERT_FALSE(motionWindow_.empty());
    ASSERT_FALSE(thresholdWindow_.empty());
    placeWindows();
    watcher_->waitForFirstLine(90);
    ASSERT_EQ(watcher_->soFar().outLines.size(), 1u) << watcher_->soFar().out;
  }

  // A screenshot of the two windows, each picture found by its colours: the mask's black and
  // white, the scene's background under the overlay. Both are the frame scaled alike.
  Shown shownNow() {
    Shown s;
    const cv::Mat screen = screenshot();
    if (screen.empty()) return s;
    const cv::Rect onScreen(0, 0, screen.cols, screen.rows);
    s.motionWindow = geometry(motionWindow_) & onScreen;
    s.maskWindow = geometry(thresholdWindow_) & onScreen;
    s.placed = s.motionWindow == placeFor(0) && s.maskWindow == placeFor(1);
    if (s.motionWindow.empty() || s.maskWindow.empty()) return s;
    s.maskArea = pictureArea(screen, s.maskWindow, maskColour);
    s.motionArea = pictureArea(screen, s.motionWindow, sceneColour);
    const cv::Size frame = streamedScene().frameSize;
    s.scale = static_cast<double>(s.maskArea.width) / frame.width;
    const auto atFrameShape = [&](const cv::Rect& area) {
      return !area.empty() && std::abs(area.width - s.scale * frame.width) <= 3 &&
             std::abs(area.height - s.scale * frame.height) <= 3;
    };
    if (!atFrameShape(s.maskArea) || !atFrameShape(s.motionArea)) return s;
    s.motionPicture = screen(s.motionArea).clone();
    s.sceneLike = sceneLike(s.motionPicture);
    s.motion = tally(s.motionPicture);
    s.mask = tally(screen(s.maskArea));
    s.found = true;
    return s;
  }

  // Screenshots until `check` finds no fault or timeLimit(0, `seconds`) have passed; the last one
  // taken. The windows are set in place again whenever they have left it.
  Shown waitUntilShown(Check check, double seconds = 60) {
    const double deadline = fixtures::nowSeconds() + fixtures::timeLimit(0, seconds);
    Shown s = shownNow();
    while (!check(s).empty() && fixtures::nowSeconds() < deadline && !watcher_->pump(0.2)) {
      if (!s.placed) placeWindows();
      s = shownNow();
    }
    return s;
  }

  // True once the frame's picture has changed `times` times, each time from the one seen before,
  // within timeLimit(0, `seconds`): stirwatch is still showing new frames.
  bool showsNewFrames(int times, double seconds = 60) {
    const double deadline = fixtures::nowSeconds() + fixtures::timeLimit(0, seconds);
    Shown last = shownNow();
    int changes = 0;
    while (changes < times && fixtures::nowSeconds() < deadline && !watcher_->pump(0.05)) {
      Shown now = shownNow();
      if (!now.found || !last.found || now.motionArea != last.motionArea) {
        last = now;
        continue;
      }
      if (cv::norm(now.motionPicture, last.motionPicture, cv::NORM_INF) > 0) {
        ++changes;
        last = now;
      }
    }
    return changes >= times;
  }

  void pressKey(const std::string& key) {
    tool({"xdotool", "windowfocus", "--sync", motionWindow_});
    tool({"xdotool", "key", key});
  }

  // The windows' X ids, in the order "Motion Window", "Threshold window".
  std::vector<std::uint32_t> windowIDs() const {
    return {static_cast<std::uint32_t>(std::stoul(motionWindow_)),
            static_cast<std::uint32_t>(std::stoul(thresholdWindow_))};
  }

  fixtures::TempDir dir_;
  fixtures::XvfbServer x_;
  std::unique_ptr<XServerView> view_;
  cv::Size windowSize_{620, 500};
  std::unique_ptr<fixtures::LoopbackStream> stream_;
  std::unique_ptr<fixtures::Child> watcher_;
  std::string motionWindow_, thresholdWindow_;
};

// The minimum area is read as 0 from a text with a leading space, though 1000000 keeps every
// blob out (below): the block counts.
TEST_F(OnDisplay, ShowsMotionThenIgnoresOtherKeysAndStopsOnEsc) {
  startWatching(" 1000000");
  EXPECT_EQ(motionFaults(waitUntilShown(motionFaults)), "");

  // Frames shown after the key has reached the window prove that the poll consumed it and went on.
  pressKey("a");
  EXPECT_TRUE(showsNewFrames(3)) << "a key other than Esc does not stop the run";
  EXPECT_FALSE(watcher_->pump(0)) << "a key other than Esc does not stop the run";
  pressKey("Escape");
  const RunResult r = watcher_->wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Start reading device: " + stream_->url() + "\n") << "Esc prints nothing";
  EXPECT_EQ(r.err, "");

  // Made in their order and withdrawn by stirwatch itself in the reverse order; without
  // destroyWindow, only the server's clean-up after the exit would remove them.
  const std::vector<std::uint32_t> ids = windowIDs();
  EXPECT_EQ(view_->seen(XServerView::kCreated, ids), ids) << "Motion Window first";
  EXPECT_EQ(view_->seen(XServerView::kWithdrawn, ids), (std::vector<std::uint32_t>{ids[1], ids[0]}))
      << "both windows released, Threshold window first";
}

// Windows made with WINDOW_NORMAL may be resized by the user, and show the whole picture, at the
// frame's proportions, whatever their size: here larger than the frame, then narrower than it
// and of other proportions. (With no window manager on the display, a window that asks for a
// fixed size is resized all the same; only its size hints tell.)
TEST_F(OnDisplay, WindowsMayBeResizedAndShowTheWholePictureAtEachSize) {
  startWatching("200");
  for (const std::uint32_t id : windowIDs()) {
    const auto [least, largest] = view_->sizeLimits(id);
    EXPECT_TRUE(largest.empty() || (largest.width > least.width && largest.height > least.height))
        << "window " << id << " asks for a fixed size: " << least << " to " << largest;
  }
  for (const cv::Size size : {cv::Size(620, 500), cv::Size(300, 330)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    windowSize_ = size;
    placeWindows();
    EXPECT_EQ(placedAndShown(waitUntilShown(placedAndShown)), "");
  }
  pressKey("Escape");
  EXPECT_EQ(watcher_->wait().exitCode, 0);
}

// OpenCV's window, made with WINDOW_NORMAL, shrinks its picture to a window narrower than the
// picture, keeping its proportions. In a larger window it scales the picture up to fill it or
// shows it at its own size, as the back-end and release have it: OpenCV 4.6's Qt window and 4.10's
// GTK 3 one fill it, 4.10's Qt window does not.
using LibraryWindow = OnDisplay;

TEST_F(LibraryWindow, ShrinksThePictureToASmallerWindowAndShowsItAtItsOwnSizeOrFilledInALargerOne) {
  startWatching("200");
  const Shown large = waitUntilShown(placedAndShown);
  ASSERT_EQ(placedAndShown(large), "");
  const int spare = large.motionWindow.width - large.motionArea.width;
  std::cout << "measured: scale " << large.scale << " in a " << large.motionWindow.size()
            << " window\n";
  EXPECT_TRUE(std::abs(large.scale - 1) < 0.01 || (large.scale > 1 && spare <= 24))
      << "scale " << large.scale << ", " << spare << " pixels of the window's width unused";

  windowSize_ = {300, 330};
  placeWindows();
  const Shown small = waitUntilShown(placedAndShown);
  ASSERT_EQ(placedAndShown(small), "");
  EXPECT_LT(small.scale, 1.0);
  EXPECT_LE(small.motionWindow.width - small.motionArea.width, 40)
      << "the picture fills the window's width";
  pressKey("Escape");
  EXPECT_EQ(watcher_->wait().exitCode, 0);
}

TEST_F(OnDisplay, MinimumAboveEveryBlobShowsOnlyReady) {
  startWatching("1000000");
  EXPECT_EQ(readyFaults(waitUntilShown(readyFaults)), "");
  pressKey("Escape");
  EXPECT_EQ(watcher_->wait().exitCode, 0);
}

}  // namespace
