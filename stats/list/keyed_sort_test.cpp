#include "stats/list/keyed_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/parallel.h"
#include "stats/list/parts.h"
#include "util/arena.h"

namespace qdx {
namespace {

class KeyedSortTest : public testing::TestWithParam<std::size_t> {
 protected:
  void TearDown() override {
    SetParallelParts(0);
    ArenaRelease();
  }
};

// Names that the 16 bytes of a key cannot tell apart, past a long shared
// beginning: prefixes of each other, NUL and high bytes, and repeats.
std::vector<std::string> HardNames(std::size_t count, std::mt19937& random) {
  static const char kSymbols[] = {'A', 'a', '.', '\0', '\x7F', '\x80', '\xFF'};
  std::uniform_int_distribution<int> length(0, 24), symbol(0, sizeof kSymbols - 1), prefix(0, 3);
  static const char* const kPrefixes[] = {"FILES\\AREA07\\", "FILES\\AREA07\\F0012345678901234", "FILES\\AREA07\\F",
                                          "FILES\\AREA07\\F00123456789012345678"};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = kPrefixes[prefix(random)];
    for (int n = length(random) % (i % 4 == 0 ? 2 : 25); n > 0; --n) name += kSymbols[symbol(random)];
    names.push_back(name);
  }
  return names;
}

// The keyed sort of the entries against a stable sort on their names' bytes.
void ExpectSortsAsAStableSortOnTheBytes(std::vector<DownloadEntry*> entries) {
  std::vector<DownloadEntry*> expected = entries;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const DownloadEntry* a, const DownloadEntry* b) { return EntryName(a) < EntryName(b); });
  SortByName(entries.data(), entries.size());
  EXPECT_TRUE(entries == expected);
}

// On one part and on several, below the size gate and above it, the sort
// gives what a stable sort on the bytes of the names gives.
TEST_P(KeyedSortTest, SortsAsAStableSortOnTheBytes) {
  for (std::size_t parts : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    std::vector<DownloadEntry*> entries;
    for (const std::string& name : HardNames(GetParam(), random)) {
      entries.push_back(NewEntry(name, static_cast<std::int32_t>(entries.size())));
      ASSERT_NE(entries.back(), nullptr);
    }
    ExpectSortsAsAStableSortOnTheBytes(entries);
    ArenaRelease();
  }
}

// The beginning every name shares is measured in parts: a single name
// that leaves it early, in any part, still sorts by its bytes.
TEST(KeyedSort, ANameThatLeavesTheSharedBeginningInAnyPartSortsByItsBytes) {
  const std::size_t count = kPartsFrom + 777;
  for (std::size_t at : {std::size_t{0}, count / 2, count - 1}) {
    SCOPED_TRACE(at);
    SetParallelParts(4);
    std::vector<DownloadEntry*> entries;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = i == at ? "FILES\\AREA07\\E" : "FILES\\AREA07\\F00123456789" + std::to_string(count - i);
      entries.push_back(NewEntry(name, static_cast<std::int32_t>(i)));
      ASSERT_NE(entries.back(), nullptr);
    }
    ExpectSortsAsAStableSortOnTheBytes(entries);
    SetParallelParts(0);
    ArenaRelease();
  }
}

INSTANTIATE_TEST_SUITE_P(BelowAndAboveTheGate, KeyedSortTest,
                         testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3000}, kPartsFrom + 777));

}  // namespace
}  // namespace qdx
