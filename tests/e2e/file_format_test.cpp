// SPDX-License-Identifier: Apache-2.0
// The sources that are no network streams, read to their end through the capture source: a
// generated clip encoded by ffmpeg in each codec and container, a phone's clip turned upright, and
// a GStreamer pipeline.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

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
  fixtures::TempDir dir;
  stirwatch::clip::MovingObject block;
  block.firstFrame = 5;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(30, {block});
  plan.frameSize = {160, 120};
  const std::string source = dir.file("clip.avi");
  fixtures::writeClipOrFail(plan, source);
  const std::string path = dir.file(f.file);
  std::vector<std::string> options = {"-i", source};
  options.insert(options.end(), f.encoder.begin(), f.encoder.end());
  options.push_back(path);
  ASSERT_TRUE(fixtures::ffmpeg(options)) << f.name;

  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(path)) << f.name;
  EXPECT_EQ(fixtures::readToEnd(capture), (fixtures::FrameRuns{{plan.frameSize, plan.frameCount}}))
      << f.name;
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

// A phone's clip: 30 frames of 160x120 in H.264 in MP4, with a quarter turn to upright in its
// display matrix, as phones write it. The turn is set on a copy (ffmpeg drops it from a stream it
// encodes), with the option this ffmpeg has: FFmpeg 7 sets a display matrix with
// -display_rotation before the input (and ignores a "rotate" tag), FFmpeg 5.1 knows only the
// "rotate" tag, from which its MP4 muxer writes the matrix.
void writePhoneClip(const fixtures::TempDir& dir, const std::string& path) {
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(30, {});
  plan.frameSize = {160, 120};
  const std::string source = dir.file("phone-source.avi");
  fixtures::writeClipOrFail(plan, source);
  const std::string mp4 = dir.file("phone-upright.mp4");
  ASSERT_TRUE(fixtures::ffmpeg({"-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p", mp4}));
  std::string options;
  ASSERT_TRUE(fixtures::ffmpeg({"-hide_banner", "-h", "full"}, &options));
  if (options.find("-display_rotation") != std::string::npos) {
    ASSERT_TRUE(fixtures::ffmpeg({"-display_rotation:v:0", "90", "-i", mp4, "-c", "copy", path}));
  } else {
    ASSERT_TRUE(fixtures::ffmpeg({"-i", mp4, "-c", "copy", "-metadata:s:v:0", "rotate=90", path}));
  }
}

// The reader says the clip is turned a quarter and turns its frames: 120x160 where the encoded
// ones are 160x120. Which way it turns them differs between OpenCV releases.
TEST(LibraryRotation, QuarterTurnIsReportedAndApplied) {
  fixtures::TempDir dir;
  const std::string path = dir.file("phone.mp4");
  ASSERT_NO_FATAL_FAILURE(writePhoneClip(dir, path));
  cv::VideoCapture reader(path, cv::CAP_FFMPEG);
  ASSERT_TRUE(reader.isOpened());
  const int turn = static_cast<int>(reader.get(cv::CAP_PROP_ORIENTATION_META));
  EXPECT_TRUE(turn == 90 || turn == -90 || turn == 270) << "the turn the reader reports: " << turn;
  EXPECT_EQ(reader.get(cv::CAP_PROP_ORIENTATION_AUTO), 1.0) << "turned by default";
  EXPECT_EQ(fixtures::readToEnd(reader), (fixtures::FrameRuns{{{120, 160}, 30}}));
}

// A phone's clip named by its time. FFmpeg would take "2024-05-01T12" for a protocol, so the file
// goes to FFmpeg as "./<name>", and FFmpeg turns its frames upright (GStreamer, the back-end
// OpenCV tries when FFmpeg refuses a name, ignores the turn and delivers them 160x120).
TEST(NameWithAColon, PhoneClipOpensUpright) {
  fixtures::TempDir dir;
  const std::string name = "2024-05-01T12:30:00_phone.mp4";
  ASSERT_NO_FATAL_FAILURE(writePhoneClip(dir, dir.file(name)));
  const fixtures::CurrentDir inDir(dir.path());
  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(name));
  EXPECT_EQ(fixtures::readToEnd(capture), (fixtures::FrameRuns{{{120, 160}, 30}}))
      << "every frame, turned upright";
}

// A pipeline is a name like any other, left to OpenCV's choice of back-end.
TEST(GStreamerPipeline, DeliversItsFrames) {
  const std::string pipeline =
      "videotestsrc num-buffers=12 ! video/x-raw,width=160,height=120 ! videoconvert ! appsink";
  stirwatch::CaptureSource capture;
  ASSERT_TRUE(capture.open(pipeline));
  EXPECT_EQ(fixtures::readToEnd(capture), (fixtures::FrameRuns{{{160, 120}, 12}}));
}

}  // namespace
