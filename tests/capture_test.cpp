/*
 * Writes a generated clip and reads it back through CaptureSource, counting frames, then checks
 * that names which cannot be opened yield none.
 */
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
  // The loop has already met one failed read; this second one checks that the end is lasting.
  EXPECT_FALSE(source.read(img));
}

TEST(CaptureSource, OpenFailsForWhatIsNoSource) {
  fixtures::TempDir dir;
  for (const std::string& name : {dir.file("missing.avi"), dir.path(), std::string()}) {
    stirwatch::CaptureSource source;
    EXPECT_FALSE(source.open(name)) << '"' << name << '"';
    cv::Mat img;
    // After a failed open, reading must report no frame too.
    EXPECT_FALSE(source.read(img));
  }
}

}  // namespace
