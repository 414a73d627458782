// SPDX-License-Identifier: Apache-2.0
// The window guard's parts that judge and hand on: the silence judge, the reading of the
// process's activity, and the record a run hands to its next image.

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guard/process_activity.hpp"
#include "guard/relaunch_record.hpp"
#include "guard/silence_judge.hpp"

namespace {

using stirwatch::ActivitySample;
using stirwatch::SilenceJudge;
using Verdict = SilenceJudge::Verdict;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSilenceNs = 5000 * kMs;
constexpr std::int64_t kWorkNs = 120'000 * kMs;

// A process sampled every 100 ms from a baseline at 0: each step says what it did meanwhile.
struct Step {
  std::int64_t busyMs;  // run and waited to run in those 100 ms; negative: the kernel says nothing
  bool readingDisk = false;
};

struct JudgeCase {
  const char* what;
  std::vector<Step> steps;  // repeated until the verdict or the work bound
  Verdict verdict;
  std::int64_t atMs;  // when the verdict comes
};

// Idle steps, then one of work, every `ms`.
std::vector<Step> burstEvery(int ms) {
  std::vector<Step> steps(static_cast<std::size_t>(ms / 100 - 1), Step{0});
  steps.push_back({100});
  return steps;
}

// Each case repeats its steps from a baseline at 0 until the judge gives up or 130 s have passed.
TEST(SilenceJudge, GivesUpOnSilenceOrTooMuchWorkAndNotBefore) {
  const JudgeCase cases[] = {
      // Waiting on a server that never answers: the sampling itself is all it does.
      {"a mute server", {{0}}, Verdict::kSilent, 5000},
      {"a mute server, a little sampling", {{1}}, Verdict::kSilent, 5000},
      // A toolkit that starts slowly, as under valgrind or on a loaded machine.
      {"steady work", {{60}}, Verdict::kOverworked, 120'000},
      // A quarter of the time run or waited for a processor is a sign; just less is not.
      {"a quarter of the time", {{25}}, Verdict::kOverworked, 120'000},
      {"just under a quarter", {{24}}, Verdict::kSilent, 5000},
      // At nice 15 beside a busy loop: it mostly waits for the processor, which counts.
      {"a starved process", {{2}, {2}, {2}, {90}}, Verdict::kOverworked, 120'000},
      // Work in bursts shorter than the bound keeps it waited for.
      {"a burst every 4.9 s", burstEvery(4900), Verdict::kOverworked, 120'000},
      {"a burst every 5.1 s", burstEvery(5100), Verdict::kSilent, 5000},
      {"reading the disk", {{0, true}}, Verdict::kOverworked, 120'000},
      // No account from the kernel: only the silence bound, and the disk, tell.
      {"no schedstat", {{-1}}, Verdict::kSilent, 5000},
      {"no schedstat, reading the disk", {{-1, true}}, Verdict::kOverworked, 120'000},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Step>& steps = c.steps;
    SilenceJudge judge(ActivitySample{0, c.steps.front().busyMs < 0 ? -1 : 0, false}, kSilenceNs,
                       kWorkNs);
    std::int64_t busyNs = 0;
    Verdict verdict = Verdict::kWaiting;
    std::int64_t atMs = 0;
    for (std::size_t i = 0; verdict == Verdict::kWaiting && atMs < 130'000; ++i) {
      const Step& step = steps[i % steps.size()];
      atMs += 100;
      if (step.busyMs >= 0) busyNs += step.busyMs * kMs;
      verdict = judge.judge({atMs * kMs, step.busyMs < 0 ? -1 : busyNs, step.readingDisk});
    }
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(atMs, c.atMs);
  }
}

// The sum over threads can fall when a thread ends, which is no silence.
TEST(SilenceJudge, AThreadThatEndsIsASign) {
  SilenceJudge judge({0, 900 * kMs, false}, kSilenceNs, kWorkNs);
  for (std::int64_t atMs = 100; atMs < 4900; atMs += 100) {
    ASSERT_EQ(judge.judge({atMs * kMs, 900 * kMs, false}), Verdict::kWaiting);
  }
  EXPECT_EQ(judge.judge({4900 * kMs, 300 * kMs, false}), Verdict::kWaiting);
  EXPECT_EQ(judge.judge({9800 * kMs, 300 * kMs, false}), Verdict::kWaiting);
  EXPECT_EQ(judge.judge({9900 * kMs, 300 * kMs, false}), Verdict::kSilent);
}

// Every thread's work is counted, not only the main thread's: while this one sleeps, another
// spins, and the process's account grows by about the time it spun.
TEST(ProcessActivity, CountsEveryThread) {
  const ActivitySample before = stirwatch::sampleThisProcess();
  ASSERT_GE(before.busyNs, 0) << "the kernel keeps no account of this process";
  std::atomic<bool> spun{false};
  std::atomic<bool> done{false};
  std::thread spinner([&spun, &done] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    spun = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!spun) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const ActivitySample during = stirwatch::sampleThisProcess();  // while the spinner lives
  done = true;
  spinner.join();
  EXPECT_GE(during.busyNs - before.busyNs, 250 * kMs);
  EXPECT_GT(during.atNs, before.atNs);
}

// The time a thread waits for a processor counts as much as the time it runs, as a starved start
// shows: two threads spinning on one core each run half the time and wait the other half, so the
// process's account grows by about twice the time that passed.
TEST(ProcessActivity, CountsTheTimeSpentWaitingForAProcessor) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int core = 0;
  while (!CPU_ISSET(core, &all)) ++core;
  std::atomic<bool> done{false};
  const auto spin = [&done, core] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    ::sched_setaffinity(0, sizeof one, &one);  // this thread only
    while (!done) {
    }
  };
  std::thread first(spin);
  std::thread second(spin);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const ActivitySample before = stirwatch::sampleThisProcess();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const ActivitySample after = stirwatch::sampleThisProcess();
  done = true;
  first.join();
  second.join();
  ASSERT_GE(before.busyNs, 0);
  EXPECT_GE(after.busyNs - before.busyNs, (after.atNs - before.atNs) * 3 / 2);
}

TEST(ProcessActivity, ReadsTheKernelsLines) {
  long long runNs = 0;
  long long waitNs = 0;
  EXPECT_TRUE(stirwatch::parseSchedstat("123456 789 12\n", runNs, waitNs));
  EXPECT_EQ(runNs, 123456);
  EXPECT_EQ(waitNs, 789);
  EXPECT_FALSE(stirwatch::parseSchedstat("123456\n", runNs, waitNs));
  EXPECT_FALSE(stirwatch::parseSchedstat("", runNs, waitNs));
  struct Case {
    const char* line;
    char state;
  };
  const Case cases[] = {
      {"42 (stirwatch) S 1 42", 'S'},
      {"42 (a) b) D 1 42", 'D'},  // a name may hold ") "
      {"42 (x)R 1", 0},
      {"42 (x) ", 0},
      {"no name", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(stirwatch::parseStatState(c.line), c.state) << c.line;
}

// The record comes back whole, secrets and odd bytes included, and anything that is not a whole
// record of this program's is refused.
TEST(RelaunchRecord, RoundTripsAndRefusesAnythingElse) {
  static const char kOtherMagic[] =
      "other magic\0"
      "1\0a\0"
      "0\0";
  const stirwatch::RelaunchRecord record{
      {"stirwatch", "rtsp://user:p@ss\tword@camera/stream", "", "1500"},
      {{"DISPLAY=:0", "NO_AT_BRIDGE=1"}, {}, {"EMPTY="}}};
  const std::string bytes = stirwatch::encodeRecord(record);
  const auto back = stirwatch::decodeRecord(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->arguments, record.arguments);
  EXPECT_EQ(back->environments, record.environments);
  for (const std::string& other :
       {std::string(), std::string("stirwatch relaunch 1"), bytes.substr(0, bytes.size() - 1),
        bytes + "x", std::string(kOtherMagic, sizeof kOtherMagic - 1)}) {
    EXPECT_FALSE(stirwatch::decodeRecord(other).has_value()) << other.size() << " bytes";
  }
  EXPECT_FALSE(stirwatch::decodeRecord(stirwatch::encodeRecord({{}, {}})).has_value())
      << "a record without arguments";
}

}  // namespace
