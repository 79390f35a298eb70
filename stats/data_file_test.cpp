#include "stats/data_file.h"

#include "platform/parallel.h"
#include "stats/stats_test_support.h"

namespace qdx {
namespace {

TEST_F(StatisticsTest, DataFileLinesAreReadFreely) {
  struct Case {
    const char* Rule;
    string Bytes;
    Chain Entries;
  };
  const std::vector<Case> cases = {
      {"sorted on load", "B.ZIP 2\r\nA.ZIP 7\r\nC.ZIP 1\r\n", {{"A.ZIP", 7}, {"B.ZIP", 2}, {"C.ZIP", 1}}},
      {"blanks, tabs, zeros, further words", "  GAME.ZIP\t 0012  more words\r\n", {{"GAME.ZIP", 12}}},
      {"tab between name and count", "X\t5\r\n", {{"X", 5}}},
      {"name only", "GAME.ZIP\r\n", {{"GAME.ZIP", 0}}},
      {"no number", "GAME.ZIP many\r\n", {{"GAME.ZIP", 0}}},
      {"count with a letter glued", "GAME.ZIP 5x\r\n", {{"GAME.ZIP", 0}}},
      {"above the top: held there", "GAME.ZIP 2147483648\r\nH $100000000\r\nN -2147483649\r\n",
       {{"GAME.ZIP", 2147483647}, {"H", 2147483647}, {"N", 0}}},
      {"negative", "GAME.ZIP -3\r\n", {{"GAME.ZIP", -3}}},
      {"plus and hex", "P +5\r\nH $1F\r\nM $FFFFFFFF\r\n", {{"H", 31}, {"M", -1}, {"P", 5}}},
      {"empty line", "\r\n", {{"", 0}}},
      {"blanks and tabs only", " \t \r\n", {{"", 0}}},
      {"empty name goes first", "A 1\r\n\r\n", {{"", 0}, {"A", 1}}},
      {"a saved empty name reads as the name 0", " 0\r\n", {{"0", 0}}},
      {"equal names: the later line first", "A.ZIP 3\r\nA.ZIP 5\r\n", {{"A.ZIP", 5}, {"A.ZIP", 3}}},
      {"bytewise and case-sensitive",
       "game.zip 1\r\nGAME.ZIP 2\r\nGAME 3\r\na.zip 4\r\nZ.ZIP 5\r\n\xC4.ZIP 6\r\n",
       {{"GAME", 3}, {"GAME.ZIP", 2}, {"Z.ZIP", 5}, {"a.zip", 4}, {"game.zip", 1}, {"\xC4.ZIP", 6}}},
      {"LF line ends", "B 1\nA 2\n", {{"A", 2}, {"B", 1}}},
      {"last line without line end", "A 1\r\nB 2", {{"A", 1}, {"B", 2}}},
      {"an end mark ends a line, and is skipped at a line's start", "A 1\r\n\x1A" "B 2\x1A" "C 3\r\n\x1A",
       {{"A", 1}, {"B", 2}, {"C", 3}}},
      {"empty file", "", {}},
      {"byte-order mark", "\xEF\xBB\xBF" "A.ZIP 1\r\n", {{"A.ZIP", 1}}},
      // A name with blanks: three or more words, the last a number.
      {"name with a blank", "MY GAME.ZIP 1\r\n", {{"MY GAME.ZIP", 1}}},
      {"a number inside the name", "DOOM 2 SHAREWARE.ZIP 3\r\nMY 5 1\r\n",
       {{"DOOM 2 SHAREWARE.ZIP", 3}, {"MY 5", 1}}},
      {"blanks and tabs inside kept, around dropped", " \tMY\t GAME.ZIP \t 7 \t\r\n", {{"MY\t GAME.ZIP", 7}}},
      {"last count in another form", "A B $1F\r\nC D -0\r\n", {{"A B", 31}, {"C D", 0}}},
      {"last word no number: first word and second", "MY GAME.ZIP many\r\nA 5 B\r\n", {{"A", 5}, {"MY", 0}}},
      {"last number above the top: still a number", "A 5 2147483648\r\nB C $1FFFFFFFF\r\n",
       {{"A 5", 2147483647}, {"B C", 2147483647}}},
      {"a name with blanks cut at a blank loses it", string(254, 'N') + " TAIL.ZIP 9\r\n", {{string(254, 'N'), 9}}},
      // The lines a save writes are read at once; these are just beside that form.
      {"counts at the top, past ten digits, padded", "A 2147483647\r\nB 12345678901\r\nC 0000000000005\r\nD 2147483648\r\n",
       {{"A", 2147483647}, {"B", 2147483647}, {"C", 5}, {"D", 2147483647}}},
      {"the longest name and one past it", string(255, 'N') + " 4\r\n" + string(256, 'M') + " 3\r\n",
       {{string(255, 'M'), 3}, {string(255, 'N'), 4}}},
      {"one-letter names, blank pairs and a tab before the count", "A 1\r\nB  2\r\nC D\t3\r\nE\t 4\r\n",
       {{"A", 1}, {"B", 2}, {"C D", 3}, {"E", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(LoadBytes(c.Bytes), c.Entries);
  }
}

TEST_F(StatisticsTest, SaveWritesNameBlankCountInListOrderAndReplacesTheFile) {
  // Not what a new file gets by default, so that a kept mode shows.
  const fs::perms kUnusualPerms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const string path = dir_.File("QDXTOP.DAT");
  WriteBytes(path, "OLD CONTENT THAT IS LONGER THAN THE NEW ONE 1\r\n" + string(500, 'x') + "\r\n");
  fs::permissions(path, kUnusualPerms);
  Add("B.ZIP", 2);
  Add("", 0);
  Add("A.ZIP", 3);
  Add("A.ZIP", 5);
  Add("NEG", -3);
  Add("MIN", INT32_MIN);
  Add("\xC4 X", 2147483647);
  bool written = false;
  Status status = SaveDataFile(path, list_, &written);
  ASSERT_TRUE(status.ok()) << status.What;
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadBytes(path),
            " 0\r\nA.ZIP 5\r\nA.ZIP 3\r\nB.ZIP 2\r\nMIN -2147483648\r\nNEG -3\r\n\xC4 X 2147483647\r\n");
#ifndef _WIN32  // Windows files have a read-only flag, not these bits
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
            kUnusualPerms);
#endif
  // Nothing but the data file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

TEST_F(StatisticsTest, EveryNameASaveWritesReadsBackWhole) {
  const string path = dir_.File("QDXTOP.DAT");
  // The longest line a save writes: 255 + 1 + 11 characters.
  const string widest = string(127, 'W') + " " + string(127, 'W');
  const Chain names = {{"5", 2},
                       {"A.ZIP", 7},
                       {"DOOM 2 SHAREWARE.ZIP", 3},
                       {string(250, 'L'), 12345},
                       {"MY 5", 1},
                       {"MY GAME.ZIP", 12345},
                       {"TAB\tNAME 1.ZIP", -3},
                       {widest, INT32_MIN}};
  for (const auto& [name, count] : names) Add(name, count);
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
  EXPECT_NE(ReadBytes(path).find(widest + " -2147483648\r\n"), string::npos);
  EXPECT_EQ(LoadBytes(ReadBytes(path)), names);
}

TEST_F(StatisticsTest, CountsInAnyReadFormAreSavedInPlainDecimal) {
  LoadBytes("A +5\r\nB $1F\r\nC 007\r\nD -0\r\n");
  const string path = dir_.File("QDXTOP.DAT");
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
  EXPECT_EQ(ReadBytes(path), "A 5\r\nB 31\r\nC 7\r\nD 0\r\n");
}

TEST_F(StatisticsTest, AnEmptyListIsSavedAsAnEmptyFile) {
  const string path = dir_.File("QDXTOP.DAT");
  WriteBytes(path, "A.ZIP 1\r\n");
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
  EXPECT_TRUE(written);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadBytes(path), "");
}

// A data file of many thousand lines of every kind, partly in order: what
// a board's load and save do on several processors.
string LargeDataFile() {
  std::mt19937 random(7);
  string bytes = "\xEF\xBB\xBF";
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  for (int line = 0; line < 70000; ++line) {
    // First a stretch in name order, as the program writes the file, then
    // every kind of line in any order.
    const bool ordered = line < 20000;
    int kind = ordered ? 5 : static_cast<int>(random() % 20);
    unsigned number = ordered ? static_cast<unsigned>(line) : random() % 80000;
    char name[40];
    std::snprintf(name, sizeof name, "FILES\\AREA%02u\\F%07u.ZIP", ordered ? 0 : number % 13, number);
    string text = name;
    if (kind == 0) text = "";
    if (kind == 1) text = string(300, static_cast<char>('A' + line % 26));
    if (kind == 2) text = "MY GAME " + std::to_string(number) + ".ZIP";
    if (kind == 3) text.insert(0, "\t ").append(" \t");
    text.append(" ").append(std::to_string(static_cast<int>(random() % 100000) - 50));
    if (kind == 4) text.append(" more words");
    bytes.append(text).append(ends[random() % 5]);
  }
  return bytes + "\x1A" "NEVER.ZIP 1\r\n";
}

TEST_F(StatisticsTest, ALargeDataFileLoadsAndSavesTheSameOnOneProcessorOrMany) {
  const string bytes = LargeDataFile();
  const string path = dir_.File("QDXTOP.DAT");
  SetParallelParts(1);
  const Chain small_buffer = LoadBytes(bytes);
  ASSERT_GT(small_buffer.size(), 65536u);
  EXPECT_TRUE(std::is_sorted(small_buffer.begin(), small_buffer.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  }));
  EXPECT_EQ(LoadBytes(bytes, std::size_t{2} << 20), small_buffer);
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
  const string saved = ReadBytes(path);
  // A saved empty name reads back as another name: the file is the same.
  const Chain reloaded = LoadBytes(saved);
  for (std::size_t parts : {2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    EXPECT_EQ(LoadBytes(bytes, std::size_t{2} << 20), small_buffer);
    // The run's own buffer: the whole file in batches above the gate, its
    // lines split and made into entries in parts.
    EXPECT_EQ(LoadBytes(bytes, kDataBufferSize), small_buffer);
    ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
    EXPECT_EQ(ReadBytes(path), saved);
    EXPECT_EQ(LoadBytes(saved, std::size_t{2} << 20), reloaded);
  }
}

// A large board's file fails to write at any of its writes, formatted in
// pieces or on one processor: the new file goes, the data file stays as it
// was, and the failure names what failed.
TEST_F(StatisticsTest, ASaveThatFailsAtAnyWriteLeavesTheDataFileAsItWas) {
  const string path = dir_.File("QDXTOP.DAT");
  const string old = "OLD.ZIP 1\r\n";
  LoadBytes(LargeDataFile(), std::size_t{2} << 20);
  for (std::size_t parts : {1u, 4u}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    WriteBytes(path, old);
    bool written = false;
    FaultArm(0, 0);
    ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
    const int operations = FaultCount();
    const string saved = ReadBytes(path);
    int writes = 0;
    for (int at = 1; at <= operations; ++at) {
      SCOPED_TRACE(at);
      WriteBytes(path, old);
      FaultArm(at, ENOSPC);
      Status status = SaveDataFile(path, list_, &written);
      const string failed = FaultWhat();
      FaultArm(0, 0);
      EXPECT_FALSE(Exists(NewDataFileName(path)));
      if (status.ok()) {
        // A refusal ("! Unable to save new stats") is no failure.
        if (!written) {
          EXPECT_EQ(ReadBytes(path), old);
        }
        continue;
      }
      EXPECT_FALSE(written);
      EXPECT_EQ(status.What, failed);
      EXPECT_EQ(ReadBytes(path), old);
      if (failed == "writing " + NewDataFileName(path)) ++writes;
    }
    // The file takes more than one write, so that one fails in its middle.
    EXPECT_GE(writes, 2);
    ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
    EXPECT_EQ(ReadBytes(path), saved);
  }
}

TEST_F(StatisticsTest, ALoadThatRunsOutOfListMemoryKeepsTheSameEntriesOnManyProcessors) {
  const string bytes = LargeDataFile();
  // Room for about half the entries, whatever their size on this machine,
  // and none for the copies into name order.
  SetParallelParts(1);
  const std::size_t all = LoadBytes(bytes, std::size_t{2} << 20).size();
  const std::size_t capacity = ArenaUsed() / 4;
  ClearList(&list_);
  const Chain kept = LoadShortOfMemory(bytes, capacity, 1);
  EXPECT_GT(kept.size(), all / 4);
  EXPECT_LT(kept.size(), all * 3 / 4);
  EXPECT_EQ(LoadShortOfMemory(bytes, capacity, 4), kept);
}

// Wherever the memory runs out, a long name finds none where shorter ones
// after it still fit: the holes fall anywhere in a batch, part ends
// included, and many processors keep what one keeps.
TEST_F(StatisticsTest, ALoadOfMixedNameLengthsShortOfMemoryAnywhereKeepsTheSameEntries) {
  const string bytes = LargeDataFile();
  SetParallelParts(1);
  LoadBytes(bytes, std::size_t{2} << 20);
  const std::size_t used = ArenaUsed();
  ClearList(&list_);
  for (std::size_t step = 1; step <= 7; ++step) {
    const std::size_t capacity = used * step / 16;
    SCOPED_TRACE(capacity);
    const Chain kept = LoadShortOfMemory(bytes, capacity, 1);
    EXPECT_EQ(LoadShortOfMemory(bytes, capacity, 4), kept);
    EXPECT_EQ(LoadShortOfMemory(bytes, capacity, 4, kDataBufferSize), kept);
  }
}

// A file in name order but for one pair of lines, the pair where the parts
// of a batch meet, or inside one: the pair is found wherever it falls, and
// the list comes out in order, as it does from a file in reverse order.
TEST_F(StatisticsTest, ALineOutOfOrderWhereThePartsOfABatchMeetIsFound) {
  constexpr std::size_t kLines = 100000;
  std::vector<string> names;
  for (std::size_t line = 0; line < kLines; ++line) {
    char name[24];
    std::snprintf(name, sizeof name, "F%07zu.ZIP", line);
    names.push_back(name);
  }
  for (std::size_t parts : {3u, 8u}) {
    // The first line is read alone; the batch holds the rest, its parts
    // starting at these lines of the file.
    std::vector<std::size_t> swapped = {1, 2, kLines - 1, kLines / 2};
    for (std::size_t part = 1; part < parts; ++part) {
      const std::size_t start = 1 + PartStart(kLines - 1, part, parts);
      swapped.insert(swapped.end(), {start - 1, start, start + 1});
    }
    for (std::size_t at : swapped) {
      SCOPED_TRACE(testing::Message() << parts << " parts, lines " << at - 1 << " and " << at << " swapped");
      string bytes;
      for (std::size_t line = 0; line < kLines; ++line)
        bytes.append(names[line == at - 1 ? at : line == at ? at - 1 : line]).append(" 1\r\n");
      SetParallelParts(parts);
      const Chain chain = LoadBytes(bytes, kDataBufferSize);
      ASSERT_EQ(chain.size(), kLines);
      for (std::size_t line = 0; line < kLines; ++line) ASSERT_EQ(chain[line].first, names[line]) << line;
    }
  }
  // In reverse: every entry after the first waits for the sort.
  string reversed;
  for (std::size_t line = kLines; line-- > 0;) reversed.append(names[line]).append(" 1\r\n");
  for (std::size_t parts : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << parts << " parts, in reverse");
    SetParallelParts(parts);
    const Chain chain = LoadBytes(reversed, kDataBufferSize);
    ASSERT_EQ(chain.size(), kLines);
    for (std::size_t line = 0; line < kLines; ++line) ASSERT_EQ(chain[line].first, names[line]) << line;
  }
}

// Lines far shorter than a saved board's: more of them in the buffer than
// the parts have room for, so that a part stops short of its run's end
// and the next batch takes its lines on from there.
TEST_F(StatisticsTest, AFileOfVeryShortLinesLoadsTheSameOnManyProcessors) {
  string bytes;
  for (int line = 0; line < 600000; ++line) {
    const char name[] = {static_cast<char>('A' + line % 26), static_cast<char>('A' + line / 26 % 26), 0};
    bytes.append(name, line % 3 == 0 ? 1 : 2).append(line % 5 == 0 ? " 7\n" : "\n");
  }
  SetParallelParts(1);
  const Chain one = LoadBytes(bytes, kDataBufferSize);
  ASSERT_EQ(one.size(), 600000u);
  for (std::size_t parts : {3u, 8u}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    EXPECT_EQ(LoadBytes(bytes, kDataBufferSize), one);
  }
}

// A batch split in parts still names the first held count in file order,
// whichever part it falls in and whatever the parts after it hold.
TEST_F(StatisticsTest, TheFirstCountHeldAtTheTopIsNamedInFileOrderOnManyProcessors) {
  const std::vector<std::vector<int>> held_lines = {{0, 50000}, {49999, 50000, 99999}, {71234, 71235}, {99999}, {}};
  for (const std::vector<int>& held_at : held_lines) {
    string bytes;
    for (int line = 0; line < 100000; ++line) {
      char name[24];
      std::snprintf(name, sizeof name, "F%07d.ZIP", line);
      const bool at_top = std::find(held_at.begin(), held_at.end(), line) != held_at.end();
      bytes.append(name).append(at_top ? " 99999999999" : " 5").append(line % 7 == 0 ? "\n" : "\r\n");
    }
    const string first = held_at.empty() ? "" : "F" + string(7 - std::to_string(held_at[0]).size(), '0') +
                                                   std::to_string(held_at[0]) + ".ZIP";
    for (std::size_t parts : {1u, 3u, 8u}) {
      for (std::size_t buffer : {std::size_t{8192}, kDataBufferSize}) {
        SCOPED_TRACE(testing::Message() << held_at.size() << " held, " << parts << " parts, buffer " << buffer);
        SetParallelParts(parts);
        HeldCount held;
        const Chain chain = LoadBytes(bytes, buffer, false, &held);
        ASSERT_EQ(chain.size(), 100000u);
        EXPECT_EQ(held.Any, !held_at.empty());
        EXPECT_EQ(string(held.Name), first);
        for (int line : held_at) EXPECT_EQ(chain[static_cast<std::size_t>(line)].second, 2147483647);
      }
    }
  }
}

}  // namespace
}  // namespace qdx
