// SPDX-License-Identifier: Apache-2.0
// The run's lifecycle in process: a scripted source, windows and an analyzer that record what the
// run asks of them, and a pause that records its duration.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "motion/motion_report.hpp"
#include "output/messages.hpp"
#include "watch.hpp"

namespace {

using namespace std::chrono_literals;

// What one read of the scripted source gives: a frame, an empty frame, the end, or an error.
enum class Read { kFrame, kEmpty, kEnd, kThrow };

// Where each recording stand-in fails, if anywhere.
enum class Failure { kNone, kWindows, kAnalyzer, kAnalyze };

// The library marks each line of a description of several lines with "> ".
const cv::Exception kLibraryError(cv::Error::StsError, "first\nsecond", "f", "file.cpp", 1);

// The script of one run and what the stand-ins saw of it.
struct Script {
  std::deque<Read> reads;
  std::deque<int> keys;  // one per poll; -1 (no key) once used up
  Failure failure = Failure::kNone;
  int failingFrame = 0;  // for Failure::kAnalyze: the analysed frame that throws, from 1

  std::vector<std::string> log;
  std::vector<std::chrono::nanoseconds> pauses;
  std::vector<std::int64_t> minAreas;
  std::vector<const cv::Mat*> buffers;  // the Mat handed to every read, analysis, draw and show
  const cv::Mat* imgThresh = nullptr;   // the analyzer's mask
  std::vector<const cv::Mat*> shownMasks;
  std::string outputAtFirstRead;  // what the message sink held when the loop began
  char* output = nullptr;
  std::size_t outputSize = 0;
};

Script* script = nullptr;  // the running test's, for the stand-ins the run constructs itself

void record(const std::string& event) {
  script->log.push_back(event);
}

struct RecordingSource {
  RecordingSource() { record("source+"); }
  ~RecordingSource() { record("source-"); }
  bool read(cv::Mat& img) {
    if (script->outputAtFirstRead.empty()) {
      script->outputAtFirstRead.assign(script->output, script->outputSize);
    }
    script->buffers.push_back(&img);
    const Read next = script->reads.empty() ? Read::kEnd : script->reads.front();
    if (!script->reads.empty()) script->reads.pop_front();
    switch (next) {
      case Read::kFrame:
        record("read");
        img.create(4, 6, CV_8UC3);
        img.setTo(cv::Scalar::all(9));
        return true;
      case Read::kEmpty:
        record("read-empty");
        img.release();
        return true;
      case Read::kEnd:
        record("read-end");
        img.release();
        return false;
      case Read::kThrow:
        record("read-throws");
        throw kLibraryError;
    }
    return false;
  }
};

struct RecordingWindows {
  RecordingWindows() {
    record("window1+");
    if (script->failure == Failure::kWindows) {
      record("window2-throws");
      throw kLibraryError;
    }
    record("window2+");
  }
  ~RecordingWindows() {
    record("window2-");
    record("window1-");
  }
  void drawReport(cv::Mat& img, const stirwatch::MotionReport& report) {
    record("draw" + report.status);
    script->buffers.push_back(&img);
  }
  void show(const cv::Mat& img, const cv::Mat& imgThresh) {
    record("show");
    script->buffers.push_back(&img);
    script->shownMasks.push_back(&imgThresh);
  }
  int pollKey() {
    record("poll");
    if (script->keys.empty()) return -1;
    const int key = script->keys.front();
    script->keys.pop_front();
    return key;
  }
};

// Returns from failed() as the program's guard does when no other display is left to try.
struct RecordingGuard {
  void arm() { record("guard-armed"); }
  void disarm() { record("guard-disarmed"); }
  void failed() { record("guard-failed"); }
};

struct RecordingAnalyzer {
  explicit RecordingAnalyzer(std::int64_t minArea) {
    script->minAreas.push_back(minArea);
    if (script->failure == Failure::kAnalyzer) {
      record("analyzer-throws");
      throw kLibraryError;
    }
    record("analyzer+");
    script->imgThresh = &imgThresh_;
  }
  ~RecordingAnalyzer() { record("analyzer-"); }
  // Reports "#n" for the n-th frame, so that the draw shows which report it was given.
  stirwatch::MotionReport analyze(const cv::Mat& img) {
    ++frames_;
    script->buffers.push_back(&img);
    EXPECT_FALSE(img.empty()) << "an empty frame reached the analysis";
    if (script->failure == Failure::kAnalyze && frames_ == script->failingFrame) {
      record("analyze-throws");
      throw kLibraryError;
    }
    record("analyze");
    stirwatch::MotionReport report;
    report.status = "#" + std::to_string(frames_);
    return report;
  }
  const cv::Mat& imgThresh() const { return imgThresh_; }

 private:
  cv::Mat imgThresh_;
  int frames_ = 0;
};

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the script through the run with the recording stand-ins; the source is made before and
// released after, as the entry routine does.
Outcome runScript(Script& s, std::int64_t minArea = 100) {
  script = &s;
  std::FILE* sink = open_memstream(&s.output, &s.outputSize);
  Outcome outcome;
  {
    RecordingSource webcam;
    RecordingGuard guard;
    outcome.status = stirwatch::watch<RecordingWindows, RecordingAnalyzer>(
        webcam, "cam 0", minArea,
        [&s](std::chrono::nanoseconds duration) {
          record("pause");
          s.pauses.push_back(duration);
        },
        guard, sink);
  }
  std::fclose(sink);
  outcome.output.assign(s.output, s.outputSize);
  std::free(s.output);
  s.output = nullptr;
  script = nullptr;
  return outcome;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

const std::string kStart = "Start reading device: cam 0\n";
const std::string kClosed = "Device closed: cam 0\n";
const std::string kErrorText = "> first > second";

// Every way out of the run: what is acquired, in which order, what is released, and the
// messages. "+" acquires, "-" releases.
TEST(Run, AcquiresAndReleasesInOrderOnEveryWayOut) {
  struct Case {
    const char* name;
    std::deque<Read> reads;
    std::deque<int> keys;
    Failure failure;
    int failingFrame;
    const char* log;
    std::string output;
    int status;
  };
  const std::string kPrepared =
      "source+ guard-armed window1+ window2+ guard-disarmed pause analyzer+ ";
  const std::string kReleased = " analyzer- window2- window1- source-";
  const Case cases[] = {
      {"the source ends at once",
       {Read::kEnd},
       {},
       Failure::kNone,
       0,
       "read-end",
       kStart + kClosed,
       0},
      {"frames and empty frames, then the end",
       {Read::kFrame, Read::kEmpty, Read::kEmpty, Read::kFrame, Read::kEnd},
       {},
       Failure::kNone,
       0,
       "read analyze draw#1 show poll read-empty read-empty read analyze draw#2 show poll read-end",
       kStart + kClosed,
       0},
      {"Esc after the second frame shown, with an empty frame between",
       {Read::kEmpty, Read::kFrame, Read::kEmpty, Read::kFrame, Read::kFrame},
       {-1, 27},
       Failure::kNone,
       0,
       "read-empty read analyze draw#1 show poll read-empty read analyze draw#2 show poll",
       kStart,
       0},
      {"other keys are ignored",
       {Read::kFrame, Read::kFrame, Read::kFrame, Read::kFrame, Read::kFrame, Read::kFrame,
        Read::kEnd},
       {'a', 13, 26, 28, 0, 255},
       Failure::kNone,
       0,
       "read analyze draw#1 show poll read analyze draw#2 show poll read analyze draw#3 show poll "
       "read analyze draw#4 show poll read analyze draw#5 show poll read analyze draw#6 show poll "
       "read-end",
       kStart + kClosed,
       0},
      {"a library error on a frame",
       {Read::kFrame, Read::kFrame, Read::kFrame},
       {},
       Failure::kAnalyze,
       2,
       "read analyze draw#1 show poll read analyze-throws",
       kStart + "Error processing frame: " + kErrorText + "\n",
       1},
      {"a library error while reading",
       {Read::kFrame, Read::kThrow},
       {},
       Failure::kNone,
       0,
       "read analyze draw#1 show poll read-throws",
       kStart + "Error processing frame: " + kErrorText + "\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.reads = c.reads;
    s.keys = c.keys;
    s.failure = c.failure;
    s.failingFrame = c.failingFrame;
    const Outcome outcome = runScript(s);
    EXPECT_EQ(s.log, words(kPrepared + c.log + kReleased));
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(s.keys.empty()) << "the run ended before its last key was polled";
    EXPECT_EQ(s.outputAtFirstRead, kStart) << "the start message is out before the first read";
  }
}

// Failures before the loop: nothing after the failing step is acquired, and what was is released;
// windows the library cannot make are the guard's to try elsewhere, then the no-display message.
TEST(Run, ALibraryErrorWhilePreparingReleasesWhatWasAcquired) {
  struct Case {
    const char* name;
    Failure failure;
    const char* log;
    std::string output;
  };
  const Case cases[] = {
      {"the windows", Failure::kWindows,
       "source+ guard-armed window1+ window2-throws guard-failed source-",
       "Error opening windows: no graphical display\n"},
      {"the analyzer", Failure::kAnalyzer,
       "source+ guard-armed window1+ window2+ guard-disarmed pause analyzer-throws window2- "
       "window1- source-",
       "Error preparing the analysis: " + kErrorText + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.reads = {Read::kFrame};
    s.failure = c.failure;
    const Outcome outcome = runScript(s);
    EXPECT_EQ(s.log, words(c.log));
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.status, 1);
  }
}

// The pause is 2 s exactly, made once, after both windows and before the analyzer (the order is
// pinned above); the frame buffer is one Mat for every read, analysis, draw and show; the mask
// shown is the analyzer's.
TEST(Run, PausesTwoSecondsAndReusesOneFrameBuffer) {
  Script s;
  s.reads = {Read::kFrame, Read::kEmpty, Read::kFrame, Read::kEnd};
  runScript(s);
  ASSERT_EQ(s.pauses.size(), 1u);
  EXPECT_EQ(s.pauses[0], std::chrono::nanoseconds(2s));
  ASSERT_EQ(s.buffers.size(), 4u + 2u * 3u);
  for (const cv::Mat* buffer : s.buffers) EXPECT_EQ(buffer, s.buffers.front());
  ASSERT_EQ(s.shownMasks.size(), 2u);
  for (const cv::Mat* mask : s.shownMasks) EXPECT_EQ(mask, s.imgThresh);
}

TEST(Run, MinAreaReachesTheAnalyzerUnchanged) {
  for (const std::int64_t minArea :
       {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
        std::int64_t{1}, std::int64_t{2147483648}, std::numeric_limits<std::int64_t>::max()}) {
    Script s;
    runScript(s, minArea);
    EXPECT_EQ(s.minAreas, std::vector<std::int64_t>{minArea});
  }
}

TEST(OneLine, FoldsLineBreaksAndTheirBlanksIntoOneSpace) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\nb", "a b"},
      {"a \t\r\n\t  b  \n\n c\n", "a b c"},
      {"inner  blanks\tstay", "inner  blanks\tstay"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stirwatch::oneLine(c.text), c.line) << '"' << c.text << '"';
  }
}

}  // namespace
