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
