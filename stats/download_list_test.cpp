#include "stats/download_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/parallel.h"
#include "stats/list/list_index.h"
#include "util/arena.h"

namespace qdx {
namespace {

using std::string;
using Chain = std::vector<std::pair<string, std::int32_t>>;

class DownloadListTest : public testing::Test {
 protected:
  void SetUp() override {
    ArenaRelease();
    ArenaSetCapacity(0);
  }
  void TearDown() override {
    ClearList(&list_);
    ArenaRelease();
    ArenaSetCapacity(0);
  }

  DownloadEntry* Load(const string& name, std::int32_t count) {
    DownloadEntry* entry = NewEntry(name, count);
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) InsertSorted(&list_, entry);
    return entry;
  }

  Chain Walk() const {
    Chain chain;
    for (const DownloadEntry* e = list_.Head; e != nullptr; e = e->Next) chain.emplace_back(string(EntryName(e)), e->Count);
    return chain;
  }

  DownloadList list_;
};

TEST_F(DownloadListTest, AscendingBytewiseCaseSensitivePrefixFirstNewestOfEqualFirst) {
  Load("a.zip", 1);
  Load("Z.ZIP", 2);
  Load("GAME.ZIP", 3);
  Load("game.zip", 4);
  Load("GAME", 5);
  Load("\x80" "X", 6);
  Load("", 7);
  Load("GAME.ZIP", 8);
  Load("~", 9);
  Load("\xFF", 10);
  Load("GAME.ZIP", 11);
  EXPECT_EQ(Walk(), (Chain{{"", 7},
                           {"GAME", 5},
                           {"GAME.ZIP", 11},
                           {"GAME.ZIP", 8},
                           {"GAME.ZIP", 3},
                           {"Z.ZIP", 2},
                           {"a.zip", 1},
                           {"game.zip", 4},
                           {"~", 9},
                           {"\x80" "X", 6},
                           {"\xFF", 10}}));
  EXPECT_EQ(list_.Size, 11u);
}

TEST_F(DownloadListTest, LocateNameGivesTheLinkAndTheFirstEntryNotLess) {
  ListPosition empty = LocateName(&list_, "A");
  EXPECT_EQ(empty.Link, &list_.Head);
  EXPECT_EQ(empty.Found, nullptr);

  DownloadEntry* c = Load("C", 1);
  DownloadEntry* a_old = Load("A", 1);
  DownloadEntry* a_new = Load("A", 2);
  DownloadEntry* e = Load("E", 1);
  ASSERT_EQ(Walk(), (Chain{{"A", 2}, {"A", 1}, {"C", 1}, {"E", 1}}));

  struct Case {
    string Name;
    DownloadEntry** Link;
    DownloadEntry* Found;
  };
  const std::vector<Case> cases = {
      {"", &list_.Head, a_new},      {"A", &list_.Head, a_new},  {"A.", &a_old->Next, c},
      {"B", &a_old->Next, c},        {"C", &a_old->Next, c},     {"CC", &c->Next, e},
      {"E", &c->Next, e},            {"e", &e->Next, nullptr},   {"\xFF", &e->Next, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.Name));
    ListPosition at = LocateName(&list_, k.Name);
    EXPECT_EQ(at.Link, k.Link);
    EXPECT_EQ(at.Found, k.Found);
  }
  EXPECT_EQ(FindName(&list_, "A"), a_new);
  EXPECT_EQ(FindName(&list_, "E"), e);
  EXPECT_EQ(FindName(&list_, "B"), nullptr);
  EXPECT_EQ(FindName(&list_, ""), nullptr);
}

TEST_F(DownloadListTest, LinkAtPutsTheEntryWhereLocateNameStopped) {
  Load("B", 1);
  Load("D", 1);
  for (const char* name : {"C", "A", "E", "", "D"}) {
    ListPosition at = LocateName(&list_, name);
    DownloadEntry* entry = NewEntry(name, 9);
    ASSERT_NE(entry, nullptr);
    LinkAt(&list_, at, entry);
  }
  EXPECT_EQ(Walk(), (Chain{{"", 9}, {"A", 9}, {"B", 1}, {"C", 9}, {"D", 9}, {"D", 1}, {"E", 9}}));
}

TEST_F(DownloadListTest, NewEntryTakesNothingWhenTheArenaIsSpent) {
  ArenaSetCapacity(sizeof(DownloadEntry) + 4);
  EXPECT_EQ(NewEntry("LONGNAME.ZIP", 1), nullptr);
  EXPECT_EQ(ArenaUsed(), 0u);
  ArenaSetCapacity(0);
  DownloadEntry* entry = NewEntry("LONGNAME.ZIP", 3);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(EntryName(entry), "LONGNAME.ZIP");
  EXPECT_EQ(entry->Count, 3);
  EXPECT_EQ(entry->Next, nullptr);
}

// A load short of memory gives a batch with holes where a long name found
// none and a shorter one still fitted: a hole at the end of one part of the
// order check, with the next part's first entry there, stops the run at the
// hole.
TEST_F(DownloadListTest, AnInOrderRunWithAHoleAtAPartsEndStopsThere) {
  const std::size_t kCount = 20000;
  for (std::size_t parts : {1u, 2u, 4u}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    for (std::size_t hole : {std::size_t{4999}, std::size_t{9999}, kCount / 3 - 1}) {
      ClearList(&list_);
      ArenaRelease();
      std::vector<DownloadEntry*> entries;
      char name[16];
      for (std::size_t i = 0; i < kCount; ++i) {
        std::snprintf(name, sizeof name, "F%06zu", i);
        entries.push_back(i == hole ? nullptr : NewEntry(name, 1));
      }
      EXPECT_EQ(AddLoadedInOrder(&list_, entries.data(), kCount), hole);
      ASSERT_TRUE(FinishLoad(&list_));
      EXPECT_EQ(Walk().size(), hole);
    }
  }
  SetParallelParts(0);
}

// The reference: a plain singly linked list in which every operation walks
// from the head, comparing names byte by byte as unsigned values.
class ModelList {
 public:
  static bool Less(const string& a, const string& b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }

  void Load(const string& name, std::int32_t count) {
    Node** link = Walk(name);
    nodes_.push_back(Node{name, count, *link});
    *link = &nodes_.back();
  }

  // One line of the update file: the first entry of the name counts one
  // more, else a new entry with count 1 goes where the walk stopped.
  void Merge(const string& name) {
    Node** link = Walk(name);
    if (*link != nullptr && (*link)->Name == name) {
      (*link)->Count = static_cast<std::int32_t>(static_cast<std::uint32_t>((*link)->Count) + 1u);
      return;
    }
    nodes_.push_back(Node{name, 1, *link});
    *link = &nodes_.back();
  }

  Chain Walk() const {
    Chain chain;
    for (const Node* n = head_; n != nullptr; n = n->Next) chain.emplace_back(n->Name, n->Count);
    return chain;
  }

 private:
  struct Node {
    string Name;
    std::int32_t Count;
    Node* Next;
  };
  Node** Walk(const string& name) {
    Node** link = &head_;
    while (*link != nullptr && Less((*link)->Name, name)) link = &(*link)->Next;
    return link;
  }

  std::deque<Node> nodes_;
  Node* head_ = nullptr;
};

class DownloadListModelTest : public DownloadListTest {
 protected:
  void BothLoad(const string& name, std::int32_t count) {
    Load(name, count);
    model_.Load(name, count);
  }

  // As the update merge does it: the name table first, else the position
  // from LocateName. Every lookup is checked against the ordered index.
  void BothMerge(const string& name, bool through_table) {
    model_.Merge(name);
    ListPosition at = LocateName(&list_, name);
    DownloadEntry* first = at.Found != nullptr && EntryName(at.Found) == name ? at.Found : nullptr;
    DownloadEntry* found = FindName(&list_, name);
    ASSERT_EQ(found, first) << testing::PrintToString(name);
    if (!through_table) found = first;
    if (found != nullptr) {
      found->Count = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->Count) + 1u);
      return;
    }
    DownloadEntry* entry = NewEntry(name, 1);
    ASSERT_NE(entry, nullptr);
    LinkAt(&list_, at, entry);
  }

  void ExpectSameChain() {
    Chain expected = model_.Walk();
    Chain actual = Walk();
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_EQ(list_.Size, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(actual[i], expected[i]) << "at position " << i;
      if (i > 0) {
        ASSERT_FALSE(ModelList::Less(actual[i].first, actual[i - 1].first)) << "at position " << i;
      }
    }
  }

  ModelList model_;
};

// Names of 0 to 4 symbols out of a small alphabet: duplicates and prefixes
// are everywhere, and bytes from 0x80 up must sort after the letters.
string SmallName(std::mt19937& random) {
  static const char kSymbols[] = {'A', 'a', 'B', '.', '\x80', '\xFF'};
  std::uniform_int_distribution<int> length(0, 4), symbol(0, sizeof kSymbols - 1);
  string name;
  for (int n = length(random); n > 0; --n) name += kSymbols[symbol(random)];
  return name;
}

TEST_F(DownloadListModelTest, RandomLoadsAndMergesMatchTheWalkFromTheHead) {
  for (unsigned seed : {1u, 2u, 3u, 20240305u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ClearList(&list_);
    ArenaRelease();
    model_ = ModelList();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> op(0, 9);
    std::uniform_int_distribution<std::int32_t> count(-3, 50);
    for (int step = 0; step < 3000; ++step) {
      string name = SmallName(random);
      int kind = op(random);
      // The first half of each run is mostly loading, the second mostly
      // merging, as in a run; both kinds come throughout.
      bool load = step < 1500 ? kind < 8 : kind < 2;
      if (load) BothLoad(name, count(random));
      else BothMerge(name, kind % 2 == 0);
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain()) << "after step " << step;
    }
  }
}

TEST_F(DownloadListModelTest, ManyNamesSplitTheIndexAndStillMatch) {
  std::mt19937 random(7);
  char name[32];
  // Descending names always go in front and split the first block over and
  // over; ascending ones take the path behind the last name.
  for (int i = 2000; i > 0; --i) {
    std::snprintf(name, sizeof name, "K%05d.ZIP", i);
    BothLoad(name, i % 17);
  }
  for (int i = 0; i < 1500; ++i) {
    std::snprintf(name, sizeof name, "M%05d.ZIP", i);
    BothLoad(name, i % 5);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  // Random names from a wider alphabet, landing between the others, some of
  // them prefixes of those, some repeated, some with high bytes.
  static const char kSymbols[] = "KM0123.ZIPkz\x80\xC4";
  std::uniform_int_distribution<int> length(0, 7), symbol(0, sizeof kSymbols - 2), op(0, 3);
  auto random_name = [&] {
    string text;
    for (int n = length(random); n > 0; --n) text += kSymbols[symbol(random)];
    if (op(random) == 0) {
      std::snprintf(name, sizeof name, "%c%05d", op(random) < 2 ? 'K' : 'M', static_cast<int>(random() % 2100));
      text = name + text.substr(0, 2);
    }
    return text;
  };
  for (int step = 0; step < 3000; ++step) {
    BothLoad(random_name(), static_cast<std::int32_t>(random() % 100));
    if (step % 500 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain()) << "after load " << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  // The merge: names seen before and new ones, through both lookups; the
  // name table gets built here and must follow every later insertion.
  for (int step = 0; step < 4000; ++step) {
    string line;
    switch (op(random)) {
      case 0:
        std::snprintf(name, sizeof name, "K%05d.ZIP", static_cast<int>(random() % 2200));
        line = name;
        break;
      case 1:
        std::snprintf(name, sizeof name, "N%05d.ZIP", static_cast<int>(4000 - step));
        line = name;
        break;
      default:
        line = random_name();
    }
    BothMerge(line, step % 3 != 0);
    if (step % 500 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain()) << "after merge " << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  // Loading after the table exists keeps it right as well.
  for (int step = 0; step < 1500; ++step) {
    string line = random_name();
    if (step % 2 == 0) BothLoad(line, 1000);
    else BothMerge(line, true);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  EXPECT_GT(IndexBlockCount(*list_.Index), 4u);
}

// A data file's names in one of the orders a board may hand over: as the
// program writes it, with repeats, sorted and then not (a file appended to
// by hand), reversed, and shuffled. Long shared beginnings, names that are
// prefixes of others, and NUL and high bytes test the sort beyond its keys.
std::vector<string> LoadOrder(int order, std::mt19937& random) {
  static const char kSymbols[] = {'A', 'a', '.', '\0', '\x80', '\xFF'};
  std::uniform_int_distribution<int> length(0, 20), symbol(0, sizeof kSymbols - 1), prefix(0, 2);
  static const char* const kPrefixes[] = {"", "FILES\\AREA07\\", "FILES\\AREA07\\F00123"};
  std::vector<string> names;
  for (int i = 0; i < 3000; ++i) {
    string name = kPrefixes[prefix(random)];
    for (int n = length(random) % (i % 3 == 0 ? 3 : 21); n > 0; --n) name += kSymbols[symbol(random)];
    names.push_back(name);
  }
  auto by_bytes = [](const string& a, const string& b) { return ModelList::Less(a, b); };
  switch (order) {
    case 0: std::sort(names.begin(), names.end(), by_bytes); names.erase(std::unique(names.begin(), names.end()), names.end()); break;
    case 1: std::sort(names.begin(), names.end(), by_bytes); break;
    case 2: std::sort(names.begin(), names.begin() + 2000, by_bytes); break;
    case 3: std::sort(names.begin(), names.end(), by_bytes); std::reverse(names.begin(), names.end()); break;
    default: break;
  }
  return names;
}

TEST_F(DownloadListModelTest, LoadsInAnyOrderGiveTheChainOfOneInsertionEach) {
  for (int order = 0; order < 5; ++order) {
    for (bool listed_before : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(order) + (listed_before ? ", entries listed before" : ""));
      ClearList(&list_);
      ArenaRelease();
      model_ = ModelList();
      std::mt19937 random(static_cast<unsigned>(order + 10));
      if (listed_before) {
        for (const char* name : {"FILES\\AREA07\\", "A", "", "\xFF"}) BothLoad(name, 77);
      }
      std::int32_t count = 0;
      std::vector<DownloadEntry*> loaded;
      for (const string& name : LoadOrder(order, random)) {
        loaded.push_back(NewEntry(name, ++count));
        ASSERT_NE(loaded.back(), nullptr);
        model_.Load(name, count);
      }
      // In runs of any length, each given as a run (which takes what goes
      // behind the tail at once) or one entry at a time.
      for (std::size_t at = 0; at < loaded.size();) {
        std::size_t end = std::min(loaded.size(), at + 1 + random() % 3000);
        if (random() % 2 == 0) at += AddLoadedInOrder(&list_, loaded.data() + at, end - at);
        for (; at < end; ++at) ASSERT_TRUE(AddLoaded(&list_, loaded[at]));
      }
      ASSERT_TRUE(FinishLoad(&list_));
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
      // The merge in batches as MergeUpdateFile asks, then each line counted
      // or added; a batch may name a file twice, or one a line before added.
      std::vector<string> lines = LoadOrder(4, random);
      for (std::size_t done = 0; done < 2000; done += 7) {
        std::string_view names[7];
        DownloadEntry* found[7];
        for (std::size_t i = 0; i < 7; ++i) names[i] = lines[(done + i) % 40 == 0 ? 0 : done + i];
        ASSERT_TRUE(FindNames(&list_, names, 7, found));
        for (std::size_t i = 0; i < 7; ++i) {
          string name(names[i]);
          if (found[i] == nullptr) found[i] = FindName(&list_, name);
          ListPosition at = LocateName(&list_, name);
          ASSERT_EQ(found[i], at.Found != nullptr && EntryName(at.Found) == name ? at.Found : nullptr);
          model_.Merge(name);
          if (found[i] != nullptr) {
            ++found[i]->Count;
          } else {
            DownloadEntry* entry = NewEntry(name, 1);
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(LinkAt(&list_, at, entry));
          }
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
    }
  }
}

// New names as the merge adds them: found at once, in the chain once
// settled, and the positions asked after that as one insertion each gives.
TEST_F(DownloadListModelTest, NewNamesAddedAtOnceTakeTheirPlacesWhenSettled) {
  char name[32];
  for (int loaded : {0, 1, 2500}) {
    SCOPED_TRACE("loaded " + std::to_string(loaded));
    ClearList(&list_);
    ArenaRelease();
    model_ = ModelList();
    std::mt19937 random(static_cast<unsigned>(loaded + 3));
    std::vector<DownloadEntry*> entries;
    for (int i = 0; i < loaded; ++i) {
      std::snprintf(name, sizeof name, "K%05d", 2 * i);
      entries.push_back(NewEntry(name, i % 7));
      model_.Load(name, i % 7);
    }
    ASSERT_EQ(AddLoadedInOrder(&list_, entries.data(), entries.size()), entries.size());
    ASSERT_TRUE(FinishLoad(&list_));
    for (int step = 1; step <= 6000; ++step) {
      switch (random() % 4) {
        case 0: std::snprintf(name, sizeof name, "K%05d", static_cast<int>(random() % (2 * loaded + 20))); break;
        case 1: std::snprintf(name, sizeof name, "A%d", static_cast<int>(random() % 300)); break;
        case 2: std::snprintf(name, sizeof name, "Z%05d", static_cast<int>(random() % 3000)); break;
        default: std::snprintf(name, sizeof name, "%s", SmallName(random).c_str());
      }
      model_.Merge(name);
      DownloadEntry* found = FindName(&list_, name);
      if (found != nullptr) {
        ASSERT_EQ(EntryName(found), name);
        ++found->Count;
      } else {
        DownloadEntry* entry = NewEntry(name, 1);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(AddNew(&list_, entry));
      }
      if (step % 1500 != 0) continue;
      SettleList(&list_);
      ASSERT_NO_FATAL_FAILURE(ExpectSameChain()) << "after step " << step;
      // A position asked now: the first name of the chain not below it.
      Chain chain = Walk();
      for (const char* asked : {"", "K00001", "K01000~", "Q", "Z99999"}) {
        auto next = std::find_if(chain.begin(), chain.end(),
                                 [&](const auto& item) { return !ModelList::Less(item.first, asked); });
        ListPosition at = LocateName(&list_, asked);
        ASSERT_EQ(at.Found == nullptr, next == chain.end()) << asked;
        if (at.Found != nullptr) {
          ASSERT_EQ(EntryName(at.Found), next->first) << asked;
        }
      }
    }
  }
}

TEST_F(DownloadListModelTest, CountsWrapAtTheTopOfTheSignedRange) {
  BothLoad("TOP.ZIP", 2147483647);
  BothMerge("TOP.ZIP", true);
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  EXPECT_EQ(Walk(), (Chain{{"TOP.ZIP", INT32_MIN}}));
}

}  // namespace
}  // namespace qdx
