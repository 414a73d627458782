// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the tests stand on in their own process: scratch folders, clips with known geometry,
// files no library reads, and a source's frames read to its end. Nothing here starts a process.

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "clip_generator.hpp"

namespace fixtures {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `path` the process's current folder, for names relative to it, until destroyed.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& path);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string previous_;
};

// A small clip: `frames` frames of a still scene, with `objects` drawn over it.
stirwatch::clip::ClipPlan smallClip(int frames, std::vector<stirwatch::clip::MovingObject> objects);
void writeClipOrFail(const stirwatch::clip::ClipPlan& plan, const std::string& path);

// `bytes` bytes of seeded random data in a new file at `path`: no container any library reads.
void writeNoise(const std::string& path, int bytes = 200000);

// The frames a source delivers until its read fails, as runs of equal sizes in order: one entry
// {size, count} per run (an empty frame is a run of size 0x0). `Source` has `bool read(cv::Mat&)`,
// as the capture source and cv::VideoCapture do.
using FrameRuns = std::vector<std::pair<cv::Size, int>>;
template <typename Source>
FrameRuns readToEnd(Source& source) {
  FrameRuns runs;
  cv::Mat img;
  while (source.read(img)) {
    if (runs.empty() || runs.back().first != img.size()) runs.push_back({img.size(), 0});
    ++runs.back().second;
  }
  return runs;
}

}  // namespace fixtures
