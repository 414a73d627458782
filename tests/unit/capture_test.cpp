// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/bgr_picture.hpp"
#include "capture/capture_source.hpp"
#include "files.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CaptureSource, ReadsEveryFrameOfAClipThenReportsTheEnd) {
  fixtures::TempDir dir;
  const std::string path = dir.file("clip.avi");
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(37, {});
  plan.frameSize = {176, 144};
  fixtures::writeClipOrFail(plan, path);

  stirwatch::CaptureSource source;
  ASSERT_TRUE(source.open(path));
  cv::Mat img;
  int frames = 0;
  while (source.read(img)) {
    ASSERT_EQ(img.size(), plan.frameSize);
    ASSERT_EQ(img.type(), CV_8UC3);
    ++frames;
  }
  EXPECT_EQ(frames, plan.frameCount);
  EXPECT_FALSE(source.read(img));
}

TEST(CaptureSource, OpenFailsForWhatIsNoSource) {
  fixtures::TempDir dir;
  for (const std::string& name : {dir.file("missing.avi"), dir.path(), std::string()}) {
    stirwatch::CaptureSource source;
    EXPECT_FALSE(source.open(name)) << '"' << name << '"';
    cv::Mat img;
    EXPECT_FALSE(source.read(img));
  }
}

// A frame of `frame`'s pixels, channel by channel, in `type`: each value v as v * scale + offset.
cv::Mat stored(const cv::Mat& frame, int depth, double scale, double offset = 0) {
  cv::Mat wide, out;
  frame.convertTo(wide, CV_64F);  // exact in every depth
  wide.convertTo(out, depth, scale, offset);
  return out;
}

// `picture` with `extra` channels of seeded noise after its own: alpha and beyond.
cv::Mat withChannels(const cv::Mat& picture, int extra) {
  cv::Mat noise(picture.size(), CV_8UC(extra));
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat out;
  cv::merge(std::vector<cv::Mat>{picture, noise}, out);
  return out;
}

// Every depth, in grey, BGR and BGRA, gives the 8-bit BGR picture its frame stores: the whole
// range of an integer depth, 0..1 of a floating-point one; grey into all three colours; alpha
// dropped.
TEST(BgrPicture, EveryDepthAndChannelCountGivesThePictureItStores) {
  cv::Mat colour(12, 16, CV_8UC3);
  cv::RNG(3).fill(colour, cv::RNG::UNIFORM, 0, 256);
  colour.at<cv::Vec3b>(0, 0) = {0, 0, 0};
  colour.at<cv::Vec3b>(0, 1) = {255, 255, 255};
  cv::Mat grey, greyPicture;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(grey, greyPicture, cv::COLOR_GRAY2BGR);
  const double kInt32 = 16843009.0;  // 255 * 16843009 = 2^32 - 1
  struct Case {
    const char* what;
    cv::Mat frame;
    const cv::Mat& picture;
  };
  const Case cases[] = {
      {"8-bit BGR", colour, colour},
      {"16-bit BGR", stored(colour, CV_16U, 257), colour},
      {"8-bit signed BGR", stored(colour, CV_8S, 1, -128), colour},
      {"16-bit signed BGR", stored(colour, CV_16S, 257, -32768), colour},
      {"32-bit signed BGR", stored(colour, CV_32S, kInt32, INT_MIN), colour},
      {"16-bit floating-point BGR", stored(colour, CV_16F, 1 / 255.0), colour},
      {"32-bit floating-point BGR", stored(colour, CV_32F, 1 / 255.0), colour},
      {"64-bit floating-point BGR", stored(colour, CV_64F, 1 / 255.0), colour},
      {"8-bit grey", grey, greyPicture},
      {"16-bit grey", stored(grey, CV_16U, 257), greyPicture},
      {"16-bit signed grey", stored(grey, CV_16S, 257, -32768), greyPicture},
      {"32-bit floating-point grey", stored(grey, CV_32F, 1 / 255.0), greyPicture},
      {"8-bit BGRA", withChannels(colour, 1), colour},
      {"16-bit BGRA", stored(withChannels(colour, 1), CV_16U, 257), colour},
      {"8-bit signed BGRA", stored(withChannels(colour, 1), CV_8S, 1, -128), colour},
      {"32-bit floating-point BGRA", stored(withChannels(colour, 1), CV_32F, 1 / 255.0), colour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat img(3, 3, CV_8UC1);  // a buffer of another size and kind, as a reused one may be
    stirwatch::toBgrPicture(c.frame, img);
    ASSERT_EQ(img.type(), CV_8UC3);
    ASSERT_EQ(img.size(), c.picture.size());
    EXPECT_EQ(cv::norm(img, c.picture, cv::NORM_INF), 0.0);
  }
}

// Two channels (packed YUV, YUY2 or UYVY, whose luma lies in either) and five or more hold no
// layout the frame tells: the library's error, which ends the run as any error on a frame does.
TEST(BgrPicture, OtherChannelCountsAreTheLibrarysError) {
  for (const int type : {CV_8UC2, CV_16UC2, CV_8UC(5), CV_32FC(6)}) {
    SCOPED_TRACE(cv::typeToString(type));
    // Filled byte by byte: a Scalar fills four channels at most, and for more the library's
    // constructor throws (and leaks) before the frame is made.
    cv::Mat frame(4, 6, type);
    std::memset(frame.data, 1, frame.total() * frame.elemSize());
    cv::Mat img;
    EXPECT_THROW(stirwatch::toBgrPicture(frame, img), cv::Exception);
  }
}

// The ends of each depth's range, the values between two 8-bit steps, and floating-point values
// outside 0..1, in grey and in colour.
TEST(BgrPicture, RangesEndAtBlackAndWhiteAndRoundToTheNearestStep) {
  struct Case {
    int depth;
    double value;
    int picture;
  };
  const Case cases[] = {
      {CV_8U, 0, 0},
      {CV_8U, 255, 255},
      {CV_16U, 0, 0},
      {CV_16U, 65535, 255},
      {CV_16U, 128, 0},
      {CV_16U, 129, 1},
      {CV_16U, 32767, 127},
      {CV_16U, 32896, 128},
      {CV_8S, -128, 0},
      {CV_8S, 0, 128},
      {CV_8S, 127, 255},
      {CV_16S, -32768, 0},
      {CV_16S, 0, 128},
      {CV_16S, 32767, 255},
      {CV_32S, INT_MIN, 0},
      {CV_32S, 0, 128},
      {CV_32S, INT_MAX, 255},
      {CV_32F, 0, 0},
      {CV_32F, 1, 255},
      {CV_32F, 0.25, 64},
      {CV_32F, -0.5, 0},
      {CV_32F, 1.5, 255},
      {CV_64F, -1e6, 0},
      {CV_64F, 1e6, 255},
      {CV_64F, 100.4 / 255, 100},
  };
  for (const Case& c : cases) {
    for (const int channels : {1, 3}) {
      SCOPED_TRACE(cv::typeToString(CV_MAKETYPE(c.depth, channels)) + " of " +
                   std::to_string(c.value));
      const cv::Mat frame(2, 2, CV_MAKETYPE(c.depth, channels), cv::Scalar::all(c.value));
      cv::Mat img;
      stirwatch::toBgrPicture(frame, img);
      ASSERT_EQ(img.type(), CV_8UC3);
      EXPECT_EQ(img.at<cv::Vec3b>(1, 1), cv::Vec3b::all(static_cast<uchar>(c.picture)));
    }
  }
}

// OpenCV's own image reader, which reads image sequences when FFmpeg does not, delivers every
// image as stored, in its depth and channels, where FFmpeg converts each frame to 8-bit BGR.
TEST(LibraryImageReader, DeliversImagesAsStored) {
  fixtures::TempDir dir;
  for (const int type : {CV_8UC3, CV_16UC3, CV_8UC1, CV_16UC1, CV_8UC4, CV_16UC4}) {
    SCOPED_TRACE(cv::typeToString(type));
    std::vector<cv::Mat> images;
    const std::string name = dir.file(cv::typeToString(type) + "_");
    for (int i = 0; i < 3; ++i) {
      images.emplace_back(24, 32, type);
      cv::RNG(i).fill(images.back(), cv::RNG::UNIFORM, 0,
                      CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
      ASSERT_TRUE(cv::imwrite(name + std::to_string(i) + ".png", images.back()));
    }
    cv::VideoCapture reader(name + "%d.png", cv::CAP_IMAGES);
    ASSERT_TRUE(reader.isOpened());
    cv::Mat frame;
    std::size_t frames = 0;
    for (; reader.read(frame); ++frames) {
      ASSERT_LT(frames, images.size());
      ASSERT_EQ(frame.type(), type);
      EXPECT_EQ(cv::norm(frame, images[frames], cv::NORM_INF), 0.0) << "image " << frames;
    }
    EXPECT_EQ(frames, images.size());
  }
}

stirwatch::OpenPlan camera(int index, int api) {
  stirwatch::OpenPlan plan;
  plan.index = index;
  plan.api = api;
  return plan;
}

// A name to FFmpeg with the open and read time-outs; nullptr: the name as given.
stirwatch::OpenPlan ffmpeg(const char* name = nullptr) {
  stirwatch::OpenPlan plan;
  plan.name = name != nullptr ? name : "";
  plan.api = cv::CAP_FFMPEG;
  plan.params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 10000, cv::CAP_PROP_READ_TIMEOUT_MSEC, 10000};
  plan.readTimeout = 10s;
  return plan;
}

// A name left to CAP_ANY, with no parameters; nullptr: the name as given.
stirwatch::OpenPlan named(const char* name = nullptr) {
  stirwatch::OpenPlan plan;
  plan.name = name != nullptr ? name : "";
  return plan;
}

// How each source argument reaches the library. Camera indices below 100 go to V4L2, whose waits
// are bounded; the others name their back-end themselves. Network schemes, in any letter case,
// go to FFmpeg with the time-outs, their scheme lower-cased, and with one decoder thread where
// the thread count can be set. FFmpeg would take the part before a name's first ":" for a
// protocol when it is made of letters, digits, "+", "-" and ".", so an existing file so named
// goes behind "./"; every other name is handed on as given, with the library's own threads.
TEST(PlanOpen, EverySourceArgumentReachesTheLibraryAsPlanned) {
  fixtures::TempDir dir;
  const fixtures::CurrentDir inDir(dir.path());
  std::filesystem::create_directory("day:1");
  for (const char* file : {"cam-12:30.mp4", "2024-05-01T12:30:00_phone.mp4", ":x.mp4",
                           "file:clip.mp4", "day:1/clip.mp4", "cam_12:30.mp4", "clip.mp4",
                           "tcp:clip.mp4", "a:b_000.png", "subfile,,0,10,:clip.mp4"}) {
    std::ofstream(file).put('x');
  }
  struct Case {
    std::string deviceID;
    stirwatch::OpenPlan plan;
    bool haveV4l2 = true;
  };
  const Case cases[] = {
      // Camera indices.
      {"0", camera(0, cv::CAP_V4L2)},
      {"1", camera(1, cv::CAP_V4L2)},
      {"+1", camera(1, cv::CAP_V4L2)},
      {"99", camera(99, cv::CAP_V4L2)},
      {"-1", camera(-1, cv::CAP_V4L2)},  // the first node found
      {"-99", camera(-99, cv::CAP_V4L2)},
      {"-100", camera(-100, cv::CAP_V4L2)},
      {"-2147483648", camera(INT32_MIN, cv::CAP_V4L2)},
      {"4294967296", camera(0, cv::CAP_V4L2)},  // the low 32 bits
      {"100", camera(100, cv::CAP_ANY)},        // the library reads a back-end from the hundreds
      {"200", camera(200, cv::CAP_ANY)},
      {"201", camera(201, cv::CAP_ANY)},
      {"1800", camera(1800, cv::CAP_ANY)},
      {"2147483647", camera(INT32_MAX, cv::CAP_ANY)},
      {"0", camera(0, cv::CAP_ANY), false},
      {"-1", camera(-1, cv::CAP_ANY), false},
      {"99", camera(99, cv::CAP_ANY), false},
      {"200", camera(200, cv::CAP_ANY), false},
      // Network schemes.
      {"tcp://127.0.0.1:5000", ffmpeg()},
      {"udp://127.0.0.1:5000?localaddr=127.0.0.1", ffmpeg()},
      {"rtsp://192.0.2.10/stream", ffmpeg()},
      {"rtsps://192.0.2.10/stream", ffmpeg()},
      {"http://192.0.2.10/video.mjpg", ffmpeg()},
      {"https://example.invalid/live/index.m3u8", ffmpeg()},
      {"hls+http://example.invalid/live/index.m3u8", ffmpeg()},
      {"rtmp://192.0.2.10/live/cam", ffmpeg()},
      {"rtp://127.0.0.1:5004", ffmpeg()},
      {"srt://127.0.0.1:9000", ffmpeg()},
      {"ftp://192.0.2.10/clip.mp4", ffmpeg()},
      {"udplite://127.0.0.1:5000", ffmpeg()},
      {"mmsh://192.0.2.10/stream", ffmpeg()},
      {"tcp:127.0.0.1:5000", ffmpeg()},  // FFmpeg needs no "//" after the scheme
      {"tcp:/127.0.0.1:5000", ffmpeg()},
      {"http:/192.0.2.10/a", ffmpeg()},
      {"rtsp:192.0.2.10/stream", ffmpeg()},
      {"hls+http:example.invalid/live/index.m3u8", ffmpeg()},
      {"tcp:", ffmpeg()},
      {"tcp:clip.mp4", ffmpeg()},  // a network URL first, though the file exists
      {"TCP://127.0.0.1:5000", ffmpeg("tcp://127.0.0.1:5000")},  // schemes are case-insensitive
      {"Tcp:127.0.0.1:5000", ffmpeg("tcp:127.0.0.1:5000")},
      {"RtSp://192.0.2.10/stream", ffmpeg("rtsp://192.0.2.10/stream")},
      {"Rtsp:/192.0.2.10/Stream", ffmpeg("rtsp:/192.0.2.10/Stream")},
      {"HLS+HTTPS://example.invalid/A.m3u8", ffmpeg("hls+https://example.invalid/A.m3u8")},
      // Names of no network scheme.
      {"clip.mp4", named()},
      {"./tcp://x", named()},
      {"/dev/video0", named()},
      {"frames/img_%04d.png", named()},
      {"file:///tmp/clip.mp4", named()},
      {"pipe://0", named()},
      {"pipe:0", named()},
      {"unix:///run/cam.sock", named()},
      {"hls://example.invalid/a.m3u8", named()},  // FFmpeg reads HLS only as hls+<transport>
      {"hls+file:///tmp/a.m3u8", named()},
      {"async:http://192.0.2.10/a.mp4", named()},
      {"v4l2:///dev/video0", named()},
      // What FFmpeg reads as a file path: a character outside letters, digits, "+", "-" and "."
      // before the first ":", or no ":" at all.
      {"tcp/127.0.0.1:5000", named()},
      {"tcp_1:127.0.0.1:5000", named()},
      {"tcp :127.0.0.1:5000", named()},
      {"./tcp:127.0.0.1:5000", named()},
      {"cams/tcp:127.0.0.1:5000", named()},
      {"/tcp:127.0.0.1:5000", named()},
      // Protocols of no network scheme.
      {"tcp+udp:127.0.0.1:5000", named()},
      {"127.0.0.1:5000", named()},
      {"localhost:5000", named()},
      {":127.0.0.1:5000", named()},
      {" tcp://127.0.0.1:5000", named()},
      {"1tcp://127.0.0.1:5000", named()},
      {"://127.0.0.1:5000", named()},
      {"xtcp://127.0.0.1:5000", named()},
      {"rtspsrc location=rtsp://192.0.2.10/stream ! decodebin ! videoconvert ! appsink", named()},
      {"udpsrc port=5000 ! tsdemux ! decodebin ! videoconvert ! appsink", named()},
      {"99999999999999999999", named()},  // out of the signed 64-bit range: no camera
      {"", named()},
      // Existing files whose name FFmpeg would read as "protocol:rest".
      {"cam-12:30.mp4", named("./cam-12:30.mp4")},
      {"2024-05-01T12:30:00_phone.mp4", named("./2024-05-01T12:30:00_phone.mp4")},
      {":x.mp4", named("./:x.mp4")},
      {"file:clip.mp4", named("./file:clip.mp4")},  // the file so named, not FFmpeg's file:clip.mp4
      {"day:1/clip.mp4", named("./day:1/clip.mp4")},
      {"subfile,,0,10,:clip.mp4", named("./subfile,,0,10,:clip.mp4")},
      {dir.path() + "/cam-12:30.mp4", named()},
      {"cam_12:30.mp4", named()},  // a file path to FFmpeg already
      {"missing:1.mp4", named()},
      {"a:b_%03d.png", named()},  // a pattern is no file of that name
  };
  // The property that sets the decoder's threads, where the library has one (its value in 4.7
  // on), and none.
  for (const std::optional<int> threads : {std::optional<int>(70), std::optional<int>()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE('"' + c.deviceID + '"' + (c.haveV4l2 ? "" : " without V4L2") +
                   (threads ? " with a thread property" : ""));
      const stirwatch::OpenPlan plan = stirwatch::planOpen(c.deviceID, c.haveV4l2, threads);
      std::vector<int> params = c.plan.params;
      if (threads && c.plan.api == cv::CAP_FFMPEG) params.insert(params.end(), {*threads, 1});
      EXPECT_EQ(plan.index, c.plan.index);
      EXPECT_EQ(plan.name, c.plan.index || !c.plan.name.empty() ? c.plan.name : c.deviceID);
      EXPECT_EQ(plan.api, c.plan.api);
      EXPECT_EQ(plan.params, params);
      EXPECT_EQ(plan.readTimeout, c.plan.readTimeout);
    }
  }
}

// Sets an environment variable for one scope, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The decoder's threads are set where the library takes them at open, unless the user chose
// them: any OPENCV_FFMPEG_THREADS, even an empty one, is the user's.
TEST(DecoderThreadsProperty, OnlyWhereTheLibraryTakesItAndTheUserChoseNone) {
#ifdef STIRWATCH_OPENCV_HAS_N_THREADS
  const std::optional<int> property = cv::CAP_PROP_N_THREADS;
#else
  const std::optional<int> property;
#endif
  {
    const ScopedEnv unset("OPENCV_FFMPEG_THREADS", nullptr);
    EXPECT_EQ(stirwatch::decoderThreadsProperty(), property);
  }
  for (const char* chosen : {"4", "1", "0", ""}) {
    const ScopedEnv set("OPENCV_FFMPEG_THREADS", chosen);
    EXPECT_EQ(stirwatch::decoderThreadsProperty(), std::nullopt) << '"' << chosen << '"';
  }
}

// A clock that stands still but for what the stand-in library reads take.
struct ReadClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ReadClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(elapsed); }
  static inline duration elapsed{};
};

// A network read that used up the whole time-out is the last one, whether the library gave a
// frame with it or not; the reads after it fail without reaching the library.
TEST(ReadBound, AReadThatUsedUpTheTimeOutIsTheLast) {
  struct LibraryRead {
    std::chrono::nanoseconds takes;
    bool frame;
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout;
    std::vector<LibraryRead> library;  // each call of the library, in order
    std::vector<bool> results;         // each read's result
  };
  const Case cases[] = {
      {"just short of the time-out",
       10s,
       {{10s - 1ns, true}, {10s - 1ns, true}, {0s, true}},
       {true, true, true}},
      {"the whole time-out, with a frame, which still counts",
       10s,
       {{1ms, true}, {10s, true}},
       {true, true, false, false}},
      {"past the time-out, with no frame", 10s, {{30s, false}}, {false, false}},
      {"no time-out: every read reaches the library",
       std::nullopt,
       {{1h, true}, {1h, false}, {1h, true}},
       {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadClock::elapsed = {};
    stirwatch::ReadBound<ReadClock> bound(c.timeout);
    std::size_t calls = 0;
    for (const bool expected : c.results) {
      const bool result = bound.read([&] {
        EXPECT_LT(calls, c.library.size()) << "a read reached the library after the last one";
        if (calls >= c.library.size()) return true;
        const LibraryRead& read = c.library[calls++];
        ReadClock::elapsed += read.takes;
        return read.frame;
      });
      EXPECT_EQ(result, expected);
    }
    EXPECT_EQ(calls, c.library.size());
  }
}

}  // namespace
