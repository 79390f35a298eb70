#include "stats/list/name_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parallel.h"
#include "stats/list/parts.h"
#include "util/arena.h"

namespace qdx {
namespace {

class NameTableTest : public testing::Test {
 protected:
  void TearDown() override {
    ReleaseTable(&table_);
    ReleaseBlocks(&ordered_);
    SetParallelParts(0);
    ArenaRelease();
  }

  // Names N00000, N00001, N00001, N00002, N00002, ... in chain order: every
  // block of an even number of entries ends within a name, so that a part
  // of the build starts in the middle of one. first_ holds the first entry
  // of each name.
  void MakeChain(int names) {
    char name[16];
    for (int i = 0; i < names; ++i) {
      std::snprintf(name, sizeof name, "N%05d", i);
      for (int copy = 0; copy < (i == 0 ? 1 : 2); ++copy) {
        chain_.push_back(NewEntry(name, copy));
        ASSERT_NE(chain_.back(), nullptr);
        if (copy == 0) first_.push_back(chain_.back());
      }
    }
    ASSERT_TRUE(BuildBlocks(chain_.data(), chain_.size(), &ordered_));
  }

  std::vector<DownloadEntry*> Find(const std::vector<std::string>& names) const {
    std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<DownloadEntry*> found(names.size(), nullptr);
    TableFind(table_, views.data(), views.size(), found.data());
    return found;
  }

  static std::vector<std::string> Names(const std::vector<DownloadEntry*>& entries) {
    std::vector<std::string> names;
    for (const DownloadEntry* entry : entries) names.emplace_back(EntryName(entry));
    return names;
  }

  std::vector<DownloadEntry*> chain_;
  std::vector<DownloadEntry*> first_;
  OrderedBlocks ordered_;
  NameTable table_;
};

// Built on one thread or in parts above the size gate, the table answers
// every name with the first entry of that name, and nothing for the others.
TEST_F(NameTableTest, EveryNameFindsItsFirstEntryOnOnePartOrMany) {
  ASSERT_NO_FATAL_FAILURE(MakeChain(static_cast<int>(kPartsFrom)));
  for (std::size_t parts : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    ASSERT_TRUE(BuildTable(&table_, ordered_));
    EXPECT_EQ(table_.Used, first_.size());
    EXPECT_TRUE(Find(Names(first_)) == first_);
    EXPECT_EQ(Find({"", "N", "N000000", "n00001", "N99999"}), std::vector<DownloadEntry*>(5, nullptr));
    ReleaseTable(&table_);
  }
}

TEST_F(NameTableTest, NamesStoredAfterTheBuildAreFoundThroughEveryGrowth) {
  ASSERT_NO_FATAL_FAILURE(MakeChain(100));
  ASSERT_TRUE(BuildTable(&table_, ordered_));
  std::size_t size = table_.Size;
  char name[16];
  std::vector<DownloadEntry*> added;
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(name, sizeof name, "NEW%05d", i);
    added.push_back(NewEntry(name, 1));
    ASSERT_TRUE(MakeRoomForName(&table_));
    TableStore(&table_, added.back());
  }
  EXPECT_GT(table_.Size, size);
  EXPECT_LE(table_.Used * 4, table_.Size * 3);
  EXPECT_TRUE(Find(Names(added)) == added);
  EXPECT_TRUE(Find(Names(first_)) == first_);
  // A new first entry of a name already there takes its place.
  DownloadEntry* newer = NewEntry("N00002", 7);
  ASSERT_TRUE(MakeRoomForName(&table_));
  TableStore(&table_, newer);
  EXPECT_EQ(Find({"N00002"}), std::vector<DownloadEntry*>{newer});
  EXPECT_EQ(Find({"N00001"}), std::vector<DownloadEntry*>{first_[1]});
}

}  // namespace
}  // namespace qdx
