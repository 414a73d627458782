// SPDX-License-Identifier: Apache-2.0
// stirwatch-clip: writes a synthetic clip with known geometry for the demo, tests and benchmarks.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "clip_generator.hpp"

namespace {

// Turns command-line arguments into one clip plan and hands it to writeClip. main walks the
// arguments from left to right, changing the plan as it goes, so order matters where options
// overlap. Compound values go through parseNumbers, and parseObject builds on it for objects. Bad
// usage exits with 2, a failed write with 1.
const char* const kUsage =
    "usage: stirwatch-clip [--demo] [--size WxH] [--frames N] [--fps F] [--noise SIGMA]\n"
    "                      [--quality 1-100 | --lossless]\n"
    "                      [--seed N] [--object W,H,X,Y,DX,DY,FIRST,LAST[,B,G,R]]... OUT\n"
    "Writes a clip to OUT, MJPG in AVI (FFV1 with --lossless): a textured background with noise\n"
    "and solid moving objects.\n";

// Empty text succeeds with no numbers, and a trailing separator adds no item, so callers must also
// check the count. On failure the vector keeps whatever was already appended.
bool parseNumbers(const std::string& text, char separator, std::vector<double>& numbers) {
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, separator)) {
    char* end = nullptr;
    numbers.push_back(std::strtod(item.c_str(), &end));
    // strtod stops at the first character it can't use, so "12px" leaves end at 'p' and fails. An
    // empty item, as in "1,,2", would pass that test, hence the separate check.
    if (item.empty() || *end != '\0') return false;
  }
  return true;
}

bool parseObject(const std::string& text, stirwatch::clip::MovingObject& object) {
  std::vector<double> v;
  if (!parseNumbers(text, ',', v) || (v.size() != 8 && v.size() != 11)) return false;
  object.size = {static_cast<int>(v[0]), static_cast<int>(v[1])};
  object.start = {static_cast<int>(v[2]), static_cast<int>(v[3])};
  object.step = {static_cast<int>(v[4]), static_cast<int>(v[5])};
  object.firstFrame = static_cast<int>(v[6]);
  object.lastFrame = static_cast<int>(v[7]);
  // With only 8 numbers the object keeps the colour it came with.
  if (v.size() == 11) object.color = {v[8], v[9], v[10]};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  stirwatch::clip::ClipPlan plan;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::vector<double> v;
    bool ok = true;
    if (arg == "--demo") {
      // Replaces the whole plan, discarding options given earlier; "--demo --frames 10" keeps the
      // 10, the reverse order does not.
      plan = stirwatch::clip::demoClip();
    } else if (arg == "--size" && hasValue) {
      ok = parseNumbers(argv[++i], 'x', v) && v.size() == 2;
      if (ok) plan.frameSize = {static_cast<int>(v[0]), static_cast<int>(v[1])};
    } else if (arg == "--frames" && hasValue) {
      plan.frameCount = std::atoi(argv[++i]);
    } else if (arg == "--fps" && hasValue) {
      plan.fps = std::atof(argv[++i]);
    } else if (arg == "--noise" && hasValue) {
      plan.noise = std::atof(argv[++i]);
    } else if (arg == "--quality" && hasValue) {
      plan.quality = std::atoi(argv[++i]);
    } else if (arg == "--lossless") {
      plan.codec = stirwatch::clip::Codec::Ffv1;
    } else if (arg == "--seed" && hasValue) {
      plan.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--object" && hasValue) {
      stirwatch::clip::MovingObject object;
      ok = parseObject(argv[++i], object);
      plan.objects.push_back(object);
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      // Also reached by a second output name, or by an option whose value is missing because it
      // came last.
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Zero frames is accepted here, while a zero frame rate is not.
  if (out.empty() || plan.frameSize.area() <= 0 || plan.frameCount < 0 || plan.fps <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!stirwatch::clip::writeClip(plan, out)) {
    std::fprintf(stderr, "stirwatch-clip: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
