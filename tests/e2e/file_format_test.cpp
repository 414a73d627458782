// SPDX-License-Identifier: Apache-2.0
// The sources that are no network streams, read to their end through the capture source: a
// generated clip encoded by ffmpeg in each codec and container, a phone's clip turned upright, a
// GStreamer pipeline, and image sequences stored at 16 bits, in grey and with alpha, whose frames
// OpenCV's image reader delivers as stored.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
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

// A pipeline may end in grey, 16-bit grey or BGRA, which the library delivers as they are; the
// capture source gives each frame, the first and every later one, as its 8-bit BGR picture.
TEST(GStreamerPipeline, FramesOfEveryKindArriveAsTheirColourPicture) {
  struct Kind {
    const char* format;
    int delivered;  // the frames' type as the library delivers them
    int toColour;   // the conversion of their 8-bit form to BGR, or -1: none
  };
  const Kind kinds[] = {
      {"GRAY8", CV_8UC1, cv::COLOR_GRAY2BGR},
      {"GRAY16_LE", CV_16UC1, cv::COLOR_GRAY2BGR},
      {"BGRA", CV_8UC4, cv::COLOR_BGRA2BGR},
      {"BGRx", CV_8UC4, cv::COLOR_BGRA2BGR},
      {"BGR", CV_8UC3, -1},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.format);
    const std::string pipeline =
        std::string("videotestsrc num-buffers=5 pattern=ball ! video/x-raw,width=160,height=120,") +
        "format=" + kind.format + " ! appsink";
    cv::VideoCapture library(pipeline, cv::CAP_GSTREAMER);
    std::vector<cv::Mat> pictures;
    for (cv::Mat frame; library.read(frame);) {
      ASSERT_EQ(frame.type(), kind.delivered);
      cv::Mat eightBit, picture;
      frame.convertTo(eightBit, CV_8U, frame.depth() == CV_16U ? 1 / 257.0 : 1.0);
      if (kind.toColour >= 0) {
        cv::cvtColor(eightBit, picture, kind.toColour);
      } else {
        picture = eightBit;
      }
      pictures.push_back(picture);
    }
    ASSERT_EQ(pictures.size(), 5u);
    stirwatch::CaptureSource capture;
    ASSERT_TRUE(capture.open(pipeline));
    cv::Mat img;
    std::size_t frames = 0;
    for (; capture.read(img); ++frames) {
      ASSERT_LT(frames, pictures.size());
      ASSERT_EQ(img.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(img, pictures[frames], cv::NORM_INF), 0.0) << "frame " << frames;
    }
    EXPECT_EQ(frames, pictures.size());
  }
}

// A scene of 40 frames of 160x120, still for 20 frames, then crossed by a block, stored as a PNG
// sequence f_000.png, f_001.png, ... in `folder`, each frame as `store` makes it of the 8-bit BGR
// frame drawn.
std::string writeSequence(const std::string& folder, cv::Mat (*store)(const cv::Mat& bgr)) {
  stirwatch::clip::MovingObject block;
  block.size = {30, 30};
  block.start = {10, 50};
  block.step = {5, 0};
  block.firstFrame = 20;
  stirwatch::clip::ClipPlan plan = fixtures::smallClip(40, {block});
  plan.frameSize = {160, 120};
  std::filesystem::create_directory(folder);
  const cv::Mat background = stirwatch::clip::renderBackground(plan);
  cv::Mat bgr;
  for (int i = 0; i < plan.frameCount; ++i) {
    stirwatch::clip::renderFrame(plan, background, i, bgr);
    char name[32];
    std::snprintf(name, sizeof name, "/f_%03d.png", i);
    EXPECT_TRUE(cv::imwrite(folder + name, store(bgr))) << folder + name;
  }
  return folder + "/f_%03d.png";
}

cv::Mat grey(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return g;
}

cv::Mat greyAsBgr(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(grey(bgr), g, cv::COLOR_GRAY2BGR);
  return g;
}

cv::Mat asDrawn(const cv::Mat& bgr) {
  return bgr;
}

cv::Mat sixteenBit(const cv::Mat& picture) {
  cv::Mat wide;
  picture.convertTo(wide, CV_16U, 257);  // 0..255 onto 0..65535, as a widening tool stores it
  return wide;
}

// The picture with a varying alpha channel, which shows nowhere.
cv::Mat withAlpha(const cv::Mat& bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::Mat alpha(bgr.size(), CV_8U);
  cv::randu(alpha, 0, 256);
  cv::mixChannels(&alpha, 1, &bgra, 1, std::vector<int>{0, 3}.data(), 1);
  return bgra;
}

// What the run showed: each frame's annotated picture and cleaned mask, in order.
struct ShownRun {
  std::vector<cv::Mat> motion, masks;
};

// stirwatch on `pattern`, read by OpenCV's image reader (FFmpeg, which would read the sequence
// too and convert every frame to 8-bit BGR itself, ranked last), with every picture it shows
// kept.
ShownRun runOnImageReader(const fixtures::TempDir& dir, const std::string& pattern,
                          const std::string& shown) {
  std::filesystem::create_directory(shown);
  std::vector<fixtures::EnvChange> env = fixtures::preloadEnv(RECORDING_HIGHGUI);
  env.emplace_back("OPENCV_VIDEOIO_PRIORITY_FFMPEG", "0");
  env.emplace_back("SHOWN_PICTURES", shown);
  const fixtures::RunResult r = fixtures::runStirwatch(dir, {pattern, "200"}, "", env);
  fixtures::expectExit(r, 0);
  EXPECT_EQ(r.out, fixtures::startAndEnd(pattern));
  ShownRun run;
  for (int i = 0;; ++i) {
    char motion[32], mask[32];
    std::snprintf(motion, sizeof motion, "/motion-%04d.png", i);
    std::snprintf(mask, sizeof mask, "/mask-%04d.png", i);
    if (!std::filesystem::exists(shown + motion) && !std::filesystem::exists(shown + mask)) break;
    run.motion.push_back(cv::imread(shown + motion, cv::IMREAD_UNCHANGED));
    run.masks.push_back(cv::imread(shown + mask, cv::IMREAD_UNCHANGED));
  }
  return run;
}

// Pixels of exactly `colour` in the status line's corner of `img`.
int statusPixels(const cv::Mat& img, const cv::Vec3b& colour) {
  const cv::Mat corner = img(cv::Rect(0, 0, 160, 28));
  int n = 0;
  for (auto p = corner.begin<cv::Vec3b>(); p != corner.end<cv::Vec3b>(); ++p) n += *p == colour;
  return n;
}

// A frame stored at 16 bits, in grey or with alpha is analysed and drawn on as the 8-bit BGR
// picture an 8-bit colour source gives of it: every mask and every annotated frame shown is that
// of the same frames stored at 8-bit BGR (of the grey ones as BGR for the grey kinds), and the
// status line is green "READY" or red "MOTION DETECTED".
TEST(ImageSequence, EveryKindOfFrameIsAnalysedAndDrawnAsItsColourPicture) {
  fixtures::TempDir dir;
  SKIP_WITHOUT_WINDOWS(dir);
  struct Kind {
    const char* name;
    bool grey;  // else colour
    cv::Mat (*store)(const cv::Mat& bgr);
  };
  const Kind kinds[] = {
      {"colour16", false, [](const cv::Mat& bgr) { return sixteenBit(bgr); }},
      {"bgra8", false, [](const cv::Mat& bgr) { return withAlpha(bgr); }},
      {"bgra16", false, [](const cv::Mat& bgr) { return sixteenBit(withAlpha(bgr)); }},
      {"grey8", true, [](const cv::Mat& bgr) { return grey(bgr); }},
      {"grey16", true, [](const cv::Mat& bgr) { return sixteenBit(grey(bgr)); }},
  };
  ShownRun reference[2];  // colour, grey
  for (const bool isGrey : {false, true}) {
    SCOPED_TRACE(isGrey ? "8-bit BGR of the grey frames" : "8-bit BGR");
    const std::string name = isGrey ? "greyAsBgr8" : "bgr8";
    const std::string pattern = writeSequence(dir.file(name), isGrey ? greyAsBgr : asDrawn);
    ShownRun& shown = reference[isGrey];
    shown = runOnImageReader(dir, pattern, dir.file(name + "-shown"));
    ASSERT_EQ(shown.motion.size(), 40u);
    int ready = 0, motion = 0;
    for (const cv::Mat& img : shown.motion) {
      ASSERT_EQ(img.type(), CV_8UC3);
      const int green = statusPixels(img, {0, 255, 0}), red = statusPixels(img, {0, 0, 255});
      ready += green > 50 && red == 0;
      motion += red > 50 && green == 0;
    }
    EXPECT_GT(ready, 0);
    EXPECT_GT(motion, 0);
    EXPECT_EQ(ready + motion, 40) << "a status line neither green nor red alone";
  }
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string pattern = writeSequence(dir.file(kind.name), kind.store);
    ASSERT_EQ(cv::imread(dir.file(kind.name) + "/f_000.png", cv::IMREAD_UNCHANGED).type(),
              kind.store(cv::Mat(1, 1, CV_8UC3)).type())
        << "the files store what the kind names";
    const ShownRun shown =
        runOnImageReader(dir, pattern, dir.file(kind.name + std::string("-shown")));
    const ShownRun& expected = reference[kind.grey];
    ASSERT_EQ(shown.motion.size(), expected.motion.size());
    int masksApart = 0, picturesApart = 0;
    double white = 0, expectedWhite = 0;
    for (std::size_t i = 0; i < shown.motion.size(); ++i) {
      ASSERT_EQ(shown.masks[i].type(), CV_8UC1);
      masksApart += cv::norm(shown.masks[i], expected.masks[i], cv::NORM_INF) != 0;
      white += cv::countNonZero(shown.masks[i]);
      expectedWhite += cv::countNonZero(expected.masks[i]);
      EXPECT_EQ(cv::typeToString(shown.motion[i].type()), "CV_8UC3") << "frame " << i;
      picturesApart += shown.motion[i].type() != CV_8UC3 ||
                       cv::norm(shown.motion[i], expected.motion[i], cv::NORM_INF) != 0;
    }
    const double pixels = 160.0 * 120.0 * shown.masks.size();
    EXPECT_EQ(masksApart, 0) << "masks " << 100 * white / pixels << "% white, at 8-bit BGR "
                             << 100 * expectedWhite / pixels << "%";
    EXPECT_EQ(picturesApart, 0) << "annotated frames unlike those at 8-bit BGR";
  }
}

}  // namespace
