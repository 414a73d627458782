// SPDX-License-Identifier: Apache-2.0
// Micro-benchmarks of the per-frame work on fixed frames: the analysis and the overlay.

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "clip_generator.hpp"
#include "display/display_windows.hpp"
#include "motion/motion_analyzer.hpp"

namespace {

// A short scene with two moving objects, rendered once into memory.
std::vector<cv::Mat> scene(cv::Size size, int frames) {
  // Object a crosses horizontally and object b moves down. The "+ 1" keeps each step at least one
  // pixel: at 640x480, a moves 7 pixels a frame and b moves 5.
  stirwatch::clip::ClipPlan plan;
  plan.frameSize = size;
  plan.frameCount = frames;
  stirwatch::clip::MovingObject a, b;
  a.size = {size.width / 8, size.height / 6};
  a.start = {0, size.height / 3};
  a.step = {size.width / 100 + 1, 0};
  b.size = {size.width / 12, size.width / 12};
  b.start = {size.width / 2, 0};
  b.step = {0, size.height / 100 + 1};
  plan.objects = {a, b};
  const cv::Mat background = stirwatch::clip::renderBackground(plan);
  std::vector<cv::Mat> out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) stirwatch::clip::renderFrame(plan, background, i, out[i]);
  return out;
}

const cv::Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

// Times one analyze call per iteration. The benchmark argument is an index into kSizes; rendering
// and the settling pass over all 60 frames happen before the timed loop, so neither is counted.
void BM_Analyze(benchmark::State& state) {
  const cv::Size size = kSizes[state.range(0)];
  const std::vector<cv::Mat> frames = scene(size, 60);
  stirwatch::MotionAnalyzer analyzer(500);
  for (const cv::Mat& frame : frames) analyzer.analyze(frame);  // let the model settle
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps, so frame 59 is followed by frame 0 and the scene starts over while the
    // analyzer keeps its state.
    benchmark::DoNotOptimize(analyzer.analyze(frames[i++ % frames.size()]));
  }
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
  state.SetItemsProcessed(state.iterations());
}

void BM_DrawReport(benchmark::State& state) {
  const cv::Size size = kSizes[state.range(0)];
  // One frame serves all iterations and is not restored between them.
  cv::Mat frame = scene(size, 1)[0];
  stirwatch::MotionReport report;
  report.status = stirwatch::kStatusMotion;
  report.statusColor = stirwatch::kRed;
  report.regions = {{10, 30, size.width / 4, size.height / 4},
                    {size.width / 2, size.height / 2, size.width / 3, size.height / 3},
                    {size.width - 60, size.height - 40, 60, 40}};
  for (auto _ : state) {
    stirwatch::DisplayWindows::drawReport(frame, report);
    // Makes the compiler treat memory as read here, so the drawing's writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
  state.SetItemsProcessed(state.iterations());
}

// DenseRange includes both ends, so 0, 1 and 2 select the three entries of kSizes; a longer table
// needs a higher upper bound.
BENCHMARK(BM_Analyze)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawReport)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
