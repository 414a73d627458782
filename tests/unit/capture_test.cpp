// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "fixtures.hpp"

namespace {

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

// Which names go to FFmpeg with the network time-outs, and which stay with CAP_ANY.
TEST(CaptureSource, NetworkSchemesOpenWithFfmpeg) {
  struct Case {
    const char* name;
    bool ffmpeg;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:5000", true},
      {"udp://127.0.0.1:5000?localaddr=127.0.0.1", true},
      {"rtsp://192.0.2.10/stream", true},
      {"rtsps://192.0.2.10/stream", true},
      {"http://192.0.2.10/video.mjpg", true},
      {"https://example.invalid/live/index.m3u8", true},
      {"hls+http://example.invalid/live/index.m3u8", true},
      {"rtmp://192.0.2.10/live/cam", true},
      {"rtp://127.0.0.1:5004", true},
      {"srt://127.0.0.1:9000", true},
      {"ftp://192.0.2.10/clip.mp4", true},
      {"udplite://127.0.0.1:5000", true},
      {"mmsh://192.0.2.10/stream", true},
      {"tcp:127.0.0.1:5000", true},  // FFmpeg needs no "//" after the scheme
      {"tcp:/127.0.0.1:5000", true},
      {"http:/192.0.2.10/a", true},
      {"rtsp:192.0.2.10/stream", true},
      {"hls+http:example.invalid/live/index.m3u8", true},
      {"tcp:", true},
      {"TCP://127.0.0.1:5000", true},  // schemes are case-insensitive
      {"Tcp:127.0.0.1:5000", true},
      {"RtSp://192.0.2.10/stream", true},
      {"HLS+HTTPS://example.invalid/a.m3u8", true},
      {"clip.mp4", false},
      {"./tcp://x", false},
      {"/dev/video0", false},
      {"frames/img_%04d.png", false},
      {"file:///tmp/clip.mp4", false},
      {"pipe://0", false},
      {"unix:///run/cam.sock", false},
      {"hls://example.invalid/a.m3u8", false},  // FFmpeg reads HLS only as hls+<transport>
      {"hls+file:///tmp/a.m3u8", false},
      {"async:http://192.0.2.10/a.mp4", false},
      {"v4l2:///dev/video0", false},
      // What FFmpeg reads as a file path: a character outside letters, digits, "+", "-" and "."
      // before the first ":", or no ":" at all.
      {"tcp/127.0.0.1:5000", false},
      {"tcp_1:127.0.0.1:5000", false},
      {"tcp :127.0.0.1:5000", false},
      {"./tcp:127.0.0.1:5000", false},
      {"cams/tcp:127.0.0.1:5000", false},
      {"/tcp:127.0.0.1:5000", false},
      // Protocols of no network scheme.
      {"tcp+udp:127.0.0.1:5000", false},
      {"127.0.0.1:5000", false},
      {"localhost:5000", false},
      {"cam-12:30.mp4", false},
      {":127.0.0.1:5000", false},
      {" tcp://127.0.0.1:5000", false},
      {"1tcp://127.0.0.1:5000", false},
      {"://127.0.0.1:5000", false},
      {"xtcp://127.0.0.1:5000", false},
      {"rtspsrc location=rtsp://192.0.2.10/stream ! decodebin ! videoconvert ! appsink", false},
      {"udpsrc port=5000 ! tsdemux ! decodebin ! videoconvert ! appsink", false},
      {"0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stirwatch::opensWithFfmpeg(c.name), c.ffmpeg) << '"' << c.name << '"';
  }
}

// The name the library gets: FFmpeg would take the part before a name's first ":" for a
// protocol when it is made of letters, digits, "+", "-" and ".", so an existing file so named
// goes behind "./", and nothing else changes but a network scheme's letter case.
TEST(CaptureSource, NameHandedToTheLibrary) {
  fixtures::TempDir dir;
  const fixtures::CurrentDir inDir(dir.path());
  std::filesystem::create_directory("day:1");
  for (const char* file : {"cam-12:30.mp4", "2024-05-01T12:30:00_phone.mp4", ":x.mp4",
                           "file:clip.mp4", "day:1/clip.mp4", "cam_12:30.mp4", "clip.mp4",
                           "tcp:clip.mp4", "a:b_000.png", "subfile,,0,10,:clip.mp4"}) {
    std::ofstream(file).put('x');
  }
  struct Case {
    std::string name;
    std::string handed;
  };
  const Case cases[] = {
      {"cam-12:30.mp4", "./cam-12:30.mp4"},
      {"2024-05-01T12:30:00_phone.mp4", "./2024-05-01T12:30:00_phone.mp4"},
      {":x.mp4", "./:x.mp4"},
      {"file:clip.mp4", "./file:clip.mp4"},  // the file so named, not FFmpeg's file: of clip.mp4
      {"day:1/clip.mp4", "./day:1/clip.mp4"},
      {"subfile,,0,10,:clip.mp4", "./subfile,,0,10,:clip.mp4"},
      {dir.path() + "/cam-12:30.mp4", dir.path() + "/cam-12:30.mp4"},
      {"cam_12:30.mp4", "cam_12:30.mp4"},  // a file path to FFmpeg already
      {"clip.mp4", "clip.mp4"},
      {"missing:1.mp4", "missing:1.mp4"},
      {"pipe:0", "pipe:0"},
      {"a:b_%03d.png", "a:b_%03d.png"},  // a pattern is no file of that name
      {"tcp:clip.mp4", "tcp:clip.mp4"},  // a network URL first
      {"TCP://127.0.0.1:5000", "tcp://127.0.0.1:5000"},
      {"Rtsp:/192.0.2.10/Stream", "rtsp:/192.0.2.10/Stream"},
      {"HLS+HTTPS://example.invalid/A.m3u8", "hls+https://example.invalid/A.m3u8"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stirwatch::libraryNameOf(c.name), c.handed) << '"' << c.name << '"';
  }
}

// Indices below 100 go to V4L2 with a bounded wait; the others name their back-end themselves.
TEST(CaptureSource, CameraIndicesBelowAHundredOpenWithV4l2) {
  struct Case {
    int index;
    bool haveV4l2;
    int api;
  };
  const Case cases[] = {
      {0, true, cv::CAP_V4L2},        {1, true, cv::CAP_V4L2},    {99, true, cv::CAP_V4L2},
      {-1, true, cv::CAP_V4L2},  // the first node found
      {-99, true, cv::CAP_V4L2},      {-100, true, cv::CAP_V4L2}, {INT32_MIN, true, cv::CAP_V4L2},
      {100, true, cv::CAP_ANY},  // the library reads a back-end from the hundreds
      {200, true, cv::CAP_ANY},       {201, true, cv::CAP_ANY},   {1800, true, cv::CAP_ANY},
      {INT32_MAX, true, cv::CAP_ANY}, {0, false, cv::CAP_ANY},    {-1, false, cv::CAP_ANY},
      {99, false, cv::CAP_ANY},       {200, false, cv::CAP_ANY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stirwatch::cameraApiFor(c.index, c.haveV4l2), c.api)
        << c.index << (c.haveV4l2 ? " with V4L2" : " without V4L2");
  }
}

}  // namespace
