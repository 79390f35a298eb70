#include "topten/top_ten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "util/arena.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::CrLfLines;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// A list in the given order (the selection does not care whether it is
// sorted), its names in the arena.
class Entries {
 public:
  explicit Entries(const std::vector<std::pair<string, std::int32_t>>& items) {
    for (const auto& [name, count] : items) {
      entries_.push_back(DownloadEntry{HeapCopy(name), count, nullptr});
      if (entries_.size() > 1) entries_[entries_.size() - 2].Next = &entries_.back();
    }
  }
  const DownloadEntry* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  std::deque<DownloadEntry> entries_;
};

const char kNone[] = "(empty)";

std::vector<string> Ranked(const TopSlots& slots, int count) {
  std::vector<string> names;
  for (int r = 1; r <= count; ++r) {
    const DownloadEntry* entry = slots[static_cast<std::size_t>(r)];
    names.push_back(entry == nullptr ? kNone : string(EntryName(entry)));
  }
  return names;
}

class TopTenTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    ArenaRelease();
  }
  void TearDown() override {
    ArenaRelease();
    LogReset();
  }
};

TEST_F(TopTenTest, SelectionOrderOfEqualAndLowCounts) {
  struct Case {
    const char* Rule;
    std::vector<std::pair<string, std::int32_t>> List;
    int N;
    std::vector<string> Ranks;
  };
  const std::vector<Case> cases = {
      {"tie, pushed down past its equal", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 3, {"GAMMA", "BETA", "ALPHA"}},
      {"tie, first by name drops out", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 2, {"GAMMA", "BETA"}},
      {"a later equal goes below", {{"A", 5}, {"B", 5}, {"C", 5}}, 2, {"A", "B"}},
      {"highest first", {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, 2, {"D", "C"}},
      {"pushed entry settles above the first lower count",
       {{"A", 1}, {"B", 5}, {"C", 5}, {"D", 7}}, 3, {"D", "C", "B"}},
      {"zero and negative counts take empty slots", {{"A", 0}, {"B", -1}}, 3, {"A", "B", kNone}},
      {"negative counts rank by value", {{"A", -5}, {"B", -2}}, 1, {"B"}},
      {"the extremes", {{"MIN", INT32_MIN}, {"MAX", 2147483647}, {"ZERO", 0}}, 3, {"MAX", "ZERO", "MIN"}},
      {"fewer entries than ranks", {{"A", 3}}, 25, [] {
         std::vector<string> ranks(25, kNone);
         ranks[0] = "A";
         return ranks;
       }()},
      {"empty list", {}, 10, std::vector<string>(10, kNone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    Entries list(c.List);
    TopSlots slots;
    slots.fill(list.Head());  // stale content must not survive
    SelectTop(list.Head(), c.N, &slots);
    EXPECT_EQ(Ranked(slots, c.N), c.Ranks);
  }
}

// The selection as described: every entry visits every slot, exchanging
// with an empty slot or a smaller count.
TopSlots ReferenceSelect(const DownloadEntry* list, int count) {
  TopSlots slots;
  slots.fill(nullptr);
  for (const DownloadEntry* entry = list; entry != nullptr; entry = entry->Next) {
    const DownloadEntry* candidate = entry;
    for (int r = 1; r <= count; ++r) {
      const DownloadEntry*& slot = slots[static_cast<std::size_t>(r)];
      if (slot == nullptr || (candidate != nullptr && candidate->Count > slot->Count)) std::swap(candidate, slot);
    }
  }
  return slots;
}

TEST_F(TopTenTest, SelectionMatchesTheSlotBySlotExchangeOnRandomLists) {
  std::mt19937 random(42);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<string, std::int32_t>> items;
    int size = static_cast<int>(random() % 60);
    for (int i = 0; i < size; ++i) {
      string name = std::to_string(i);
      items.emplace_back(name.insert(0, 1, 'E'), static_cast<std::int32_t>(random() % 9) - 3);
    }
    Entries list(items);
    int n = 1 + static_cast<int>(random() % 25);
    SCOPED_TRACE("round " + std::to_string(round) + ", N " + std::to_string(n));
    TopSlots slots;
    SelectTop(list.Head(), n, &slots);
    TopSlots expected = ReferenceSelect(list.Head(), n);
    for (int r = 1; r <= n; ++r) EXPECT_EQ(slots[static_cast<std::size_t>(r)], expected[static_cast<std::size_t>(r)]) << "rank " << r;
  }
}

string Attr(unsigned char colour) { return string{'\x16', '\x01', '\x10', static_cast<char>(colour)}; }

string Rule() { return Attr(0x81) + string(70, '\xC4') + Attr(0x87); }

string Display(const std::vector<std::pair<string, std::int32_t>>& list, int n) {
  Entries entries(list);
  TopSlots slots;
  SelectTop(entries.Head(), n, &slots);
  return DisplayFileText(slots, n);
}

TEST_F(TopTenTest, DisplayFileLayoutByteForByte) {
  std::vector<string> lines = CrLfLines(Display({{"GAME.ZIP", 5}, {"C:\\FILES\\UTIL.ARJ", 12}}, 3));
  ASSERT_EQ(lines.size(), 3u + 8u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Top 3 downloads as of \x06\x04" + Attr(0x87));
  EXPECT_EQ(lines[1], Rule());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], string(10, ' ') + Attr(0x8F) + "Ranking   Filename       " + string(5, ' ') + "Downloads");
  EXPECT_EQ(lines[4], string(12, ' ') + Attr(0x8A) + " 1" + string(6, ' ') + Attr(0x8B) + "UTIL.ARJ" +
                          string(16, ' ') + Attr(0x8D) + "12");
  EXPECT_EQ(lines[5], string(12, ' ') + Attr(0x8A) + " 2" + string(6, ' ') + Attr(0x8B) + "GAME.ZIP" +
                          string(16, ' ') + Attr(0x8D) + "5");
  EXPECT_EQ(lines[6], string(12, ' ') + Attr(0x8A) + " 3" + string(6, ' '));
  EXPECT_EQ(lines[7], "");
  // The credit's wording is free: 8 blanks, then 62 characters.
  ASSERT_EQ(lines[8].size(), 74u);
  EXPECT_EQ(lines[8].substr(0, 12), Attr(0x87) + string(8, ' '));
  EXPECT_NE(lines[8].find("QDXTOP"), string::npos);
  EXPECT_EQ(lines[9], Rule());
  EXPECT_EQ(lines[10], Attr(0x8F) + "\x01\x0C");
}

TEST_F(TopTenTest, LineLengths) {
  for (int n : {1, 9, 10, 25}) {
    SCOPED_TRACE("N " + std::to_string(n));
    string text = Display({{"A.ZIP", 7}, {"B.ZIP", -12}, {"C.ZIP", 0}, {"D.ZIP", 123456}}, n);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<string> lines = CrLfLines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) + 8);
    const std::size_t digits = n < 10 ? 1 : 2;
    EXPECT_EQ(lines[0].size() + 2, 34 + digits);
    EXPECT_EQ(lines[1].size() + 2, 80u);
    EXPECT_EQ(lines[2].size() + 2, 2u);
    EXPECT_EQ(lines[3].size() + 2, 55u);
    // D 123456, A 7, C 0, B -12, then empty ranks.
    const std::vector<std::size_t> counted = {6, 1, 1, 3};
    for (int r = 1; r <= n; ++r) {
      SCOPED_TRACE("rank " + std::to_string(r));
      std::size_t expected = r <= 4 ? 58 + counted[static_cast<std::size_t>(r - 1)] : 26;
      EXPECT_EQ(lines[static_cast<std::size_t>(3 + r)].size() + 2, expected);
      // Formatted, not concatenated: MinGW's g++ 12 takes `"" + string` for an overlapping copy.
      char number[16];
      std::snprintf(number, sizeof number, "%2d", r);
      EXPECT_EQ(lines[static_cast<std::size_t>(3 + r)].substr(16, 2), string(number));
    }
    EXPECT_EQ(lines[static_cast<std::size_t>(4 + n)].size() + 2, 2u);
    EXPECT_EQ(lines[static_cast<std::size_t>(5 + n)].size() + 2, 76u);
    EXPECT_EQ(lines[static_cast<std::size_t>(6 + n)].size() + 2, 80u);
    EXPECT_EQ(lines[static_cast<std::size_t>(7 + n)].size() + 2, 8u);
  }
}

TEST_F(TopTenTest, EmptyListWithTenRanksIs599Bytes) {
  string text = Display({}, 10);
  EXPECT_EQ(text.size(), 599u);
  std::vector<string> lines = CrLfLines(text);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Top 10 downloads as of \x06\x04" + Attr(0x87));
  EXPECT_EQ(lines[13], string(12, ' ') + Attr(0x8A) + "10" + string(6, ' '));
}

TEST_F(TopTenTest, ShownNamesAndCounts) {
  struct Case {
    string Name;
    std::int32_t Count;
    string Shown;  // what stands between the name's and the count's colour commands
    string CountText;
  };
  const string long_name(30, 'L');
  const std::vector<Case> cases = {
      {"C:\\FILES\\GAME.ZIP", 5, "GAME.ZIP" + string(16, ' '), "5"},
      {"\\GAME.ZIP", 5, "GAME.ZIP" + string(16, ' '), "5"},
      {"FILES\\", 5, string(24, ' '), "5"},
      {"C:GAME.ZIP", 5, "C:GAME.ZIP" + string(14, ' '), "5"},
      {"files/games/x.zip", 5, "files/games/x.zip" + string(7, ' '), "5"},
      {string(24, 'n'), 5, string(24, 'n'), "5"},
      {string(25, 'n'), 5, string(25, 'n'), "5"},
      {"D:\\" + long_name, 5, long_name, "5"},
      {"NEG.ZIP", -3, "NEG.ZIP" + string(17, ' '), "-3"},
      {"ZERO.ZIP", 0, "ZERO.ZIP" + string(16, ' '), "0"},
      {"MIN.ZIP", INT32_MIN, "MIN.ZIP" + string(17, ' '), "-2147483648"},
      {"", 1, string(24, ' '), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<string> lines = CrLfLines(Display({{c.Name, c.Count}}, 1));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], string(12, ' ') + Attr(0x8A) + " 1" + string(6, ' ') + Attr(0x8B) + c.Shown + Attr(0x8D) + c.CountText);
  }
}

TEST_F(TopTenTest, VisibleColumnsLineUp) {
  std::vector<string> lines = CrLfLines(Display({{"GAME.ZIP", 5}}, 1));
  auto visible = [](string line) {
    for (std::size_t at; (at = line.find('\x16')) != string::npos;) line.erase(at, 4);
    return line;
  };
  string header = visible(lines[3]), rank = visible(lines[4]);
  // Columns counted from 1.
  EXPECT_EQ(header.find("Ranking") + 1, 11u);
  EXPECT_EQ(header.find("Filename") + 1, 21u);
  EXPECT_EQ(header.find("Downloads") + 1, 41u);
  EXPECT_EQ(rank.find('1') + 1, 14u);
  EXPECT_EQ(rank.find("GAME.ZIP") + 1, 21u);
  EXPECT_EQ(rank.rfind('5') + 1, 45u);
}

TEST_F(TopTenTest, WriteTopTenReplacesTheDisplayFile) {
  TempDir dir;
  const string path = dir.File("TOP.BBS");
  WriteBytes(path, string(5000, 'o'));
  Entries list({{"A.ZIP", 3}, {"B.ZIP", 9}});
  Status status = WriteTopTen(path, list.Head(), 5);
  ASSERT_TRUE(status.ok()) << status.What;
  TopSlots slots;
  SelectTop(list.Head(), 5, &slots);
  EXPECT_EQ(ReadBytes(path), DisplayFileText(slots, 5));

  EXPECT_FALSE(WriteTopTen(dir.File("missing/TOP.BBS"), list.Head(), 5).ok());
}

}  // namespace
}  // namespace qdx
