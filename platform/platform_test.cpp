// The platform's answers that the rest of the program relies on to tell a
// missing file from one it could not reach.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/files.h"
#include "platform/parallel.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(NotFound, OnlyAMissingFileIsNotFound) {
  TempDir dir;
  WriteBytes(dir.File("HERE.DAT"), "A 1\r\n");
  FileHandle file;
  EXPECT_TRUE(OpenRead(dir.File("MISSING.DAT"), &file).IsNotFound());
  EXPECT_TRUE(OpenRead(dir.File("NODIR/MISSING.DAT"), &file).IsNotFound());
  EXPECT_TRUE(Remove(dir.File("MISSING.DAT")).IsNotFound());
  EXPECT_TRUE(Rename(dir.File("MISSING.DAT"), dir.File("OTHER.DAT")).IsNotFound());

  Status directory = OpenRead(dir.Path(), &file);
  EXPECT_FALSE(directory.ok());
  EXPECT_FALSE(directory.IsNotFound());

  Status here = OpenRead(dir.File("HERE.DAT"), &file);
  ASSERT_TRUE(here.ok());
  EXPECT_FALSE(here.IsNotFound());
  EXPECT_TRUE(Close(&file).ok());
}

struct PartsSeen {
  std::atomic<int> Calls[8];
  int Written[8];
};

void NotePart(void* context, std::size_t part) {
  auto* seen = static_cast<PartsSeen*>(context);
  seen->Calls[part].fetch_add(1);
  seen->Written[part] = static_cast<int>(part) * 10;
}

TEST(Parallel, EveryPartRunsOnceAndWhatItWroteIsSeenAfter) {
  for (std::size_t parts : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(parts);
    PartsSeen seen{};
    RunParallel(parts, NotePart, &seen);
    for (std::size_t part = 0; part < 8; ++part) {
      EXPECT_EQ(seen.Calls[part].load(), part < parts ? 1 : 0);
      EXPECT_EQ(seen.Written[part], part < parts ? static_cast<int>(part) * 10 : 0);
    }
  }
  // The parts a run uses: what the test asked, else the machine's, 1 to 8.
  SetParallelParts(3);
  EXPECT_EQ(ParallelParts(), 3u);
  SetParallelParts(0);
  EXPECT_GE(ParallelParts(), 1u);
  EXPECT_LE(ParallelParts(), 8u);
}

// The threads a call wakes are kept from one call to the next: calls of
// every size one after another, calls made inside a part and calls from
// two threads at once each run every part once and see every part's writes.
struct Nested {
  PartsSeen Inner[8];
};

void CallInside(void* context, std::size_t part) {
  auto* nested = static_cast<Nested*>(context);
  RunParallel(part + 1, NotePart, &nested->Inner[part]);
}

struct Rounds {
  std::size_t Sum[8];
  std::size_t Round;
};

void AddRound(void* context, std::size_t part) {
  auto* rounds = static_cast<Rounds*>(context);
  rounds->Sum[part] += rounds->Round;
}

void ManyRounds(void* context) {
  auto* rounds = static_cast<Rounds*>(context);
  for (std::size_t round = 1; round <= 300; ++round) {
    rounds->Round = round;
    RunParallel(1 + round % 8, AddRound, rounds);
  }
}

void ExpectRounds(const Rounds& rounds) {
  for (std::size_t part = 0; part < 8; ++part) {
    std::size_t sum = 0;
    for (std::size_t round = 1; round <= 300; ++round)
      if (part < 1 + round % 8) sum += round;
    EXPECT_EQ(rounds.Sum[part], sum) << part;
  }
}

TEST(Parallel, CallsOneAfterAnotherInsideAPartAndFromTwoThreadsEachRunEveryPartOnce) {
  Rounds alone{};
  ManyRounds(&alone);
  ExpectRounds(alone);

  Nested nested{};
  RunParallel(8, CallInside, &nested);
  for (std::size_t outer = 0; outer < 8; ++outer)
    for (std::size_t part = 0; part < 8; ++part) {
      EXPECT_EQ(nested.Inner[outer].Calls[part].load(), part <= outer ? 1 : 0);
      EXPECT_EQ(nested.Inner[outer].Written[part], part <= outer ? static_cast<int>(part) * 10 : 0);
    }

  Helper* helper = StartHelper();
  ASSERT_NE(helper, nullptr);
  Rounds beside{}, here{};
  HelperRun(helper, ManyRounds, &beside);
  ManyRounds(&here);
  HelperWait(helper);
  StopHelper(helper);
  ExpectRounds(beside);
  ExpectRounds(here);
}

// Each step reads what the step before wrote, on the helper's side and on
// the caller's, with no lock of its own: HelperWait orders them.
struct Steps {
  std::vector<int> Values;
  int Step = 0;
};

void NextStep(void* context) {
  auto* steps = static_cast<Steps*>(context);
  steps->Values.push_back((steps->Values.empty() ? 0 : steps->Values.back()) + steps->Step);
}

TEST(HelperThread, RunsEachTaskInTurnAndWhatItWroteIsSeenAfterTheWait) {
  Helper* helper = StartHelper();
  ASSERT_NE(helper, nullptr);
  Steps steps;
  std::vector<int> expected;
  for (int step = 0; step < 200; ++step) {
    steps.Step = step;
    HelperRun(helper, NextStep, &steps);
    HelperWait(helper);
    expected.push_back((expected.empty() ? 0 : expected.back()) + step);
  }
  EXPECT_EQ(steps.Values, expected);
  StopHelper(helper);
  StopHelper(nullptr);
  // A helper that never had a task stops as well.
  StopHelper(StartHelper());
}

}  // namespace
}  // namespace qdx
