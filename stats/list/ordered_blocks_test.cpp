/*
 * Exercises the block index through its public functions, with entries made by NewEntry. A plain
 * sorted vector serves as the model for random insertions; the other tests cover filling at the
 * end and the empty index. Insert goes through Position and InsertAt, and Walk reads the pointers
 * back block by block, checking block sizes and Count on the way, so a test that compares its
 * result also checks those invariants.
 */
#include "stats/list/ordered_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "util/arena.h"

namespace qdx {
namespace {

class OrderedBlocksTest : public testing::Test {
 protected:
  void TearDown() override {
    ReleaseBlocks(&ordered_);
    ArenaRelease();
  }

  DownloadEntry* Entry(const std::string& name) {
    // The counter gives each entry a number of its own. The check below is an EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    DownloadEntry* entry = NewEntry(name, static_cast<std::int32_t>(made_++));
    EXPECT_NE(entry, nullptr);
    return entry;
  }

  // A fatal failure here returns only from Insert, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test.
  void Insert(DownloadEntry* entry) { ASSERT_TRUE(InsertAt(&ordered_, Position(ordered_, EntryName(entry)), entry)); }

  std::vector<DownloadEntry*> Walk() const {
    std::vector<DownloadEntry*> all;
    for (std::size_t b = 0; b < ordered_.Blocks.Size; ++b) {
      const Block& block = ordered_.Blocks.Data[b];
      EXPECT_GT(block.Size, 0u);
      EXPECT_LE(block.Size, kBlockMax);
      all.insert(all.end(), block.Items, block.Items + block.Size);
    }
    EXPECT_EQ(all.size(), ordered_.Count);
    return all;
  }

  std::size_t FullBlocks() const {
    std::size_t full = 0;
    for (std::size_t b = 0; b < ordered_.Blocks.Size; ++b) full += ordered_.Blocks.Data[b].Size == kBlockMax;
    return full;
  }

  OrderedBlocks ordered_;
  int made_ = 0;
};

TEST_F(OrderedBlocksTest, InsertionsAnywhereSplitFullBlocksAndKeepNameOrderNewestFirst) {
  std::mt19937 random(11);
  std::vector<DownloadEntry*> model;
  char name[16];
  for (int i = 0; i < 6000; ++i) {
    // 6000 draws from 4000 names must repeat some, and the fixed seed makes each run draw the same
    // ones.
    std::snprintf(name, sizeof name, "F%04u", static_cast<unsigned>(random() % 4000));
    DownloadEntry* entry = Entry(name);
    ASSERT_NO_FATAL_FAILURE(Insert(entry));
    // Of equal names the newest goes first: in front of the first not less.
    auto at = std::partition_point(model.begin(), model.end(),
                                   [&](const DownloadEntry* e) { return EntryName(e) < EntryName(entry); });
    model.insert(at, entry);
  }
  // Pointers are compared, not names, so the order among equal names counts too.
  EXPECT_EQ(Walk(), model);
  EXPECT_GT(ordered_.Blocks.Size, 6000 / kBlockMax);

  // Every place that Position gives fits, and no place beside it does.
  for (const char* probe : {"", "F0000", "F1999", "F2000x", "F3999", "G", "\xFF"}) {
    SCOPED_TRACE(probe);
    Place at = Position(ordered_, probe);
    EXPECT_TRUE(PlaceFits(ordered_, at, probe));
    DownloadEntry* found = EntryAt(ordered_, at);
    DownloadEntry* before = EntryBefore(ordered_, at);
    auto first = std::partition_point(model.begin(), model.end(),
                                      [&](const DownloadEntry* e) { return EntryName(e) < probe; });
    EXPECT_EQ(found, first == model.end() ? nullptr : *first);
    EXPECT_EQ(before, first == model.begin() ? nullptr : *(first - 1));
    if (found != nullptr) {
      // One slot further, the entry before the place would be found itself, which is not less than
      // probe.
      EXPECT_FALSE(PlaceFits(ordered_, Place{at.Block, at.Slot + 1}, probe));
    }
  }
}

TEST_F(OrderedBlocksTest, EntriesBehindTheLastFillEveryBlockButTheLast) {
  char name[16];
  std::vector<DownloadEntry*> entries;
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(name, sizeof name, "N%05d", i);
    entries.push_back(Entry(name));
  }
  // One at a time behind the last, then runs of any length.
  for (int i = 0; i < 1500; ++i) ASSERT_NO_FATAL_FAILURE(Insert(entries[i]));
  EXPECT_EQ(AppendAtEnd(&ordered_, entries.data() + 1500, 1), 1u);
  // After 1501 entries the second block holds 477: 547 more fill it, and the remaining 952 open a
  // third.
  EXPECT_EQ(AppendAtEnd(&ordered_, entries.data() + 1501, 1499), 1499u);
  EXPECT_EQ(Walk(), entries);
  EXPECT_EQ(FullBlocks(), 3000 / kBlockMax);
  EXPECT_EQ(LastEntry(ordered_), entries.back());

  OrderedBlocks built;
  ASSERT_TRUE(BuildBlocks(entries.data(), entries.size(), &built));
  EXPECT_EQ(built.Count, entries.size());
  EXPECT_EQ(built.Blocks.Size, ordered_.Blocks.Size);
  // TearDown releases only ordered_, so this local index has to be released here.
  ReleaseBlocks(&built);
  EXPECT_EQ(built.Count, 0u);
}

TEST_F(OrderedBlocksTest, AnEmptyIndexHasOnePlaceWithNothingAroundIt) {
  Place at = Position(ordered_, "ANY");
  EXPECT_EQ(at.Block, 0u);
  EXPECT_EQ(at.Slot, 0u);
  EXPECT_TRUE(PlaceFits(ordered_, at, "ANY"));
  EXPECT_FALSE(PlaceFits(ordered_, Place{0, 1}, "ANY"));
  EXPECT_EQ(EntryAt(ordered_, at), nullptr);
  EXPECT_EQ(EntryBefore(ordered_, at), nullptr);
  // With a count of 0 the loop is not entered, so the null array is not read.
  EXPECT_EQ(AppendAtEnd(&ordered_, nullptr, 0), 0u);
}

}  // namespace
}  // namespace qdx
