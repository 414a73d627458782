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

// A phone's clip named by its time, with the turn to upright in its metadata. FFmpeg would take
// "2024-05-01T12" for a protocol, so the file goes to FFmpeg as "./<name>", and FFmpeg turns its
// frames upright (GStreamer, which the name used to fall to, ignores the turn).
TEST(NameWithAColon, PhoneClipOpensUpright) {
  const std::string ffmpeg = fixtures::findProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
  fixtures::TempDir dir;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(30, {});
  plan.frameSize = {160, 120};
  const std::string source = dir.file("clip.avi");
  fixtures::writeClipOrFail(plan, source);
  const std::string name = "2024-05-01T12:30:00_phone.mp4";
  // The turn is set on a copy: ffmpeg drops it from a stream it encodes.
  const std::string mp4 = dir.file("clip.mp4");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p", mp4},
        {"-i", mp4, "-c", "copy", "-metadata:s:v:0", "rotate=90", dir.file(name)}}) {
    fixtures::RunOptions encode;
    encode.argv = {ffmpeg, "-nostdin", "-loglevel", "error"};
    encode.argv.insert(encode.argv.end(), options.begin(), options.end());
    ASSERT_EQ(fixtures::run(encode).exitCode, 0);
  }

  const fixtures::CurrentDir inDir(dir.path());
  EXPECT_EQ(stirwatch::planOpen(name, false).name, "./" + name);
  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(name));
  cv::Mat img;
  int frames = 0;
  while (capture.read(img)) {
    if (img.empty()) continue;
    ASSERT_EQ(img.size(), cv::Size(120, 160)) << "turned upright";
    ++frames;
  }
  EXPECT_EQ(frames, plan.frameCount);
}

// A pipeline is a name like any other, left to OpenCV's choice of back-end.
TEST(GStreamerPipeline, DeliversItsFrames) {
  const std::string pipeline =
      "videotestsrc num-buffers=12 ! video/x-raw,width=160,height=120 ! videoconvert ! appsink";
  ASSERT_EQ(stirwatch::planOpen(pipeline, false).api, cv::CAP_ANY);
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
