// SPDX-License-Identifier: Apache-2.0
#include "files.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace fixtures {

// Gives tests scratch folders, a temporary current folder and generated files. The two classes
// undo their effect on destruction, while the writers record a gtest failure if the file cannot be
// written.
TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so it needs a mutable string, which then holds the real
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "stirwatch-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CurrentDir::CurrentDir(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

CurrentDir::~CurrentDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

stirwatch::clip::ClipPlan smallClip(int frames,
                                    std::vector<stirwatch::clip::MovingObject> objects) {
  stirwatch::clip::ClipPlan plan;
  plan.frameSize = {320, 240};
  plan.frameCount = frames;
  plan.objects = std::move(objects);
  return plan;
}

// ASSERT_TRUE returns from this function only; the calling test carries on after the failure.
void writeClipOrFail(const stirwatch::clip::ClipPlan& plan, const std::string& path) {
  ASSERT_TRUE(stirwatch::clip::writeClip(plan, path)) << path;
}

void writeNoise(const std::string& path, int bytes) {
  std::mt19937 rng(3);
  std::ofstream file(path, std::ios::binary);
  for (int i = 0; i < bytes; ++i) file.put(static_cast<char>(rng()));
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace fixtures
