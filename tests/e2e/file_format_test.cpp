// SPDX-License-Identifier: Apache-2.0
// The sources that are no network streams, read to their end through the capture source: a
// generated clip encoded by ffmpeg in each codec and container, and a GStreamer pipeline.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture/capture_source.hpp"
#include "fixtures.hpp"

namespace {

struct FileFormat {
  const char* name;
  const char* file;
  std::vector<std::string> encoder;  // ffmpeg's output options
};

class FileFormats : public ::testing::TestWithParam<FileFormat> {};

TEST_P(FileFormats, EveryFrameIsRead) {
  const FileFormat& f = GetParam();
  const std::string ffmpeg = fixtures::findProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
  fixtures::TempDir dir;
  stirwatch::clip::MovingObject block;
  block.firstFrame = 5;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(30, {block});
  plan.frameSize = {160, 120};
  const std::string source = dir.file("clip.avi");
  fixtures::writeClipOrFail(plan, source);
  const std::string path = dir.file(f.file);
  fixtures::RunOptions encode;
  encode.argv = {ffmpeg, "-nostdin", "-loglevel", "error", "-i", source};
  encode.argv.insert(encode.argv.end(), f.encoder.begin(), f.encoder.end());
  encode.argv.push_back(path);
  ASSERT_EQ(fixtures::run(encode).exitCode, 0) << f.name;

  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(path)) << f.name;
  cv::Mat img;
  int frames = 0;
  while (capture.read(img)) {
    if (img.empty()) continue;
    ASSERT_EQ(img.size(), plan.frameSize) << f.name;
    ++frames;
  }
  EXPECT_EQ(frames, plan.frameCount) << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    CodecInContainer, FileFormats,
    ::testing::Values(
        FileFormat{"H264_Mp4", "clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        FileFormat{"H264_Avi", "clip.avi.avi", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        FileFormat{"H264_Mkv", "clip.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        FileFormat{"H265_Mp4", "clip.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none"}},
        FileFormat{"H265_Mkv", "clip.mkv", {"-c:v", "libx265", "-x265-params", "log-level=none"}},
        FileFormat{"Vp9_Webm", "clip.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}},
        FileFormat{"Vp9_Mkv", "clip.mkv", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}},
        FileFormat{"Mjpeg_Avi", "clip.avi.avi", {"-c:v", "mjpeg", "-q:v", "3"}},
        FileFormat{"Mjpeg_Mkv", "clip.mkv", {"-c:v", "mjpeg", "-q:v", "3"}},
        FileFormat{"Mpeg4_Avi", "clip.avi.avi", {"-c:v", "mpeg4", "-q:v", "3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipeline is a name like any other, left to OpenCV's choice of back-end.
TEST(GStreamerPipeline, DeliversItsFrames) {
  const std::string pipeline =
      "videotestsrc num-buffers=12 ! video/x-raw,width=160,height=120 ! videoconvert ! appsink";
  ASSERT_FALSE(stirwatch::opensWithFfmpeg(pipeline));
  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(pipeline));
  cv::Mat img;
  int frames = 0;
  while (capture.read(img)) {
    if (img.empty()) continue;
    ASSERT_EQ(img.size(), cv::Size(160, 120));
    ++frames;
  }
  EXPECT_EQ(frames, 12);
}

}  // namespace
