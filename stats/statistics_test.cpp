#include "stats/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "util/arena.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ConsoleCapture;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::WriteBytes;
using Chain = std::vector<std::pair<string, std::int32_t>>;
namespace fs = std::filesystem;

Chain Walk(const DownloadEntry* head) {
  Chain chain;
  for (const DownloadEntry* e = head; e != nullptr; e = e->Next) chain.emplace_back(string(EntryName(e)), e->Count);
  return chain;
}

class StatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    ReleaseStatistics();
    ArenaRelease();
    ArenaSetCapacity(0);
  }
  void TearDown() override {
    ReleaseStatistics();
    ClearList(&list_);
    ArenaRelease();
    ArenaSetCapacity(0);
    SetParallelParts(0);
    LogReset();
  }

  // Loads a data file of these bytes into list_.
  Chain LoadBytes(const string& bytes, std::size_t buffer = 8192, bool expect_skipped = false) {
    const string path = dir_.File("load.dat");
    WriteBytes(path, bytes);
    ClearList(&list_);
    TextReader reader;
    EXPECT_TRUE(OpenTextReader(path, buffer, &reader, kDataLineMax).ok());
    bool skipped = false;
    Status status = LoadDataFile(&reader, &list_, &skipped);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_EQ(skipped, expect_skipped);
    EXPECT_TRUE(CloseTextReader(&reader).ok());
    return Walk(list_.Head);
  }

  void Add(const string& name, std::int32_t count) {
    DownloadEntry* entry = NewEntry(name, count);
    ASSERT_NE(entry, nullptr);
    InsertSorted(&list_, entry);
  }

  TempDir dir_;
  DownloadList list_;
};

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
      {"out of range", "GAME.ZIP 2147483648\r\n", {{"GAME.ZIP", 0}}},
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
      {"end-of-file mark", "A 1\r\n\x1A" "B 2\r\n", {{"A", 1}}},
      {"empty file", "", {}},
      {"byte-order mark", "\xEF\xBB\xBF" "A.ZIP 1\r\n", {{"A.ZIP", 1}}},
      // A name with blanks: three or more words, the last a number.
      {"name with a blank", "MY GAME.ZIP 1\r\n", {{"MY GAME.ZIP", 1}}},
      {"a number inside the name", "DOOM 2 SHAREWARE.ZIP 3\r\nMY 5 1\r\n",
       {{"DOOM 2 SHAREWARE.ZIP", 3}, {"MY 5", 1}}},
      {"blanks and tabs inside kept, around dropped", " \tMY\t GAME.ZIP \t 7 \t\r\n", {{"MY\t GAME.ZIP", 7}}},
      {"last count in another form", "A B $1F\r\nC D -0\r\n", {{"A B", 31}, {"C D", 0}}},
      {"last word no number: first word and second", "MY GAME.ZIP many\r\nA 5 B\r\n", {{"A", 5}, {"MY", 0}}},
      {"last number out of range", "A 5 2147483648\r\n", {{"A", 5}}},
      {"a name with blanks cut at a blank loses it", string(254, 'N') + " TAIL.ZIP 9\r\n", {{string(254, 'N'), 9}}},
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
    ASSERT_TRUE(SaveDataFile(path, list_, &written).ok());
    EXPECT_EQ(ReadBytes(path), saved);
    EXPECT_EQ(LoadBytes(saved, std::size_t{2} << 20), reloaded);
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
  Chain kept[2];
  for (int many = 0; many < 2; ++many) {
    SetParallelParts(many == 1 ? 4 : 1);
    ArenaRelease();
    ArenaSetCapacity(capacity);
    kept[many] = LoadBytes(bytes, std::size_t{2} << 20, true);
    ClearList(&list_);
  }
  EXPECT_GT(kept[0].size(), all / 4);
  EXPECT_LT(kept[0].size(), all * 3 / 4);
  EXPECT_EQ(kept[1], kept[0]);
}

class UpdateStatisticsTest : public StatisticsTest {
 protected:
  // One statistics pass in the scratch directory; returns the console.
  string Pass(const string& data_file, const RunSettings& settings) {
    WorkingDirectory cwd(dir_.Path());
    LogSetEcho(true);
    ConsoleCapture capture(dir_);
    Status status = UpdateStatistics(data_file, settings);
    EXPECT_TRUE(status.ok()) << status.What;
    string console = capture.Stop();
    fs::remove(dir_.File("console.txt"));
    return console;
  }

  string File(const string& name) const { return dir_.File(name); }
  RunSettings settings_;
};

TEST_F(UpdateStatisticsTest, AnEmptyDataFileNameDoesNothing) {
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  EXPECT_EQ(Pass("", settings_), "");
  EXPECT_EQ(CurrentList, nullptr);
  EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
}

TEST_F(UpdateStatisticsTest, ANewDataFileTakesTheMergedCounts) {
  WriteBytes(File("QDX.STA"), "B.ZIP\r\nA.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "# Reading data file QDXTOP.DAT\n# Reading update file QDX.STA\n: Adding B.ZIP\n: Adding A.ZIP\n"
            ": Updating B.ZIP to 2\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 1\r\nB.ZIP 2\r\n");
  EXPECT_FALSE(Exists(File("QDX.STA")));
  EXPECT_EQ(Walk(CurrentList), (Chain{{"A.ZIP", 1}, {"B.ZIP", 2}}));
}

TEST_F(UpdateStatisticsTest, WithoutAMergeTheDataFileKeepsItsBytes) {
  const string original = "  B.ZIP\t4 extra\r\n\r\nA.ZIP 1\n";
  struct Case {
    const char* Rule;
    bool MeccaOnly, HaveUpdate;
  };
  for (const Case& c : {Case{"/M", true, true}, Case{"no QDX.STA", false, false}}) {
    SCOPED_TRACE(c.Rule);
    WriteBytes(File("QDXTOP.DAT"), original);
    if (c.HaveUpdate) WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
    else fs::remove(File("QDX.STA"));
    settings_.MeccaOnly = c.MeccaOnly;
    Pass("QDXTOP.DAT", settings_);
    EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), original);
    EXPECT_EQ(Exists(File("QDX.STA")), c.HaveUpdate);
    EXPECT_EQ(Walk(CurrentList), (Chain{{"", 0}, {"A.ZIP", 1}, {"B.ZIP", 4}}));
  }
  // A missing data file is created empty, and stays so.
  fs::remove(File("QDXTOP.DAT"));
  Pass("QDXTOP.DAT", settings_);
  EXPECT_TRUE(Exists(File("QDXTOP.DAT")));
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "");
  EXPECT_EQ(CurrentList, nullptr);
}

TEST_F(UpdateStatisticsTest, NoDeleteKeepsQdxSta) {
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\nA.ZIP\r\nA.ZIP\r\n");
  settings_.DeleteUpdate = false;
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 7\r\n");
  EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\nA.ZIP\r\nA.ZIP\r\n");
}

// The system's error number for opening a directory as a file (Windows
// refuses it as access denied).
int DirectoryOpenError() {
  TempDir dir;
  FileHandle file;
  return OpenRead(dir.Path(), &file).Code;
}

TEST_F(UpdateStatisticsTest, ADataFileThatCannotBeReadOrCreatedTouchesNothing) {
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  fs::create_directory(File("STATS"));
  struct Case {
    string Name, Console;
    bool RankingUnknown;
  };
  const std::vector<Case> cases = {
      // Not there, and no place to create it: the ranking is that of no entry.
      {"missing/QDXTOP.DAT", "! Unable to create missing/QDXTOP.DAT!\n", false},
      // There, but not readable: its counts are unknown.
      {"STATS", "! Unable to read STATS: " + ErrorText(DirectoryOpenError()) + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Pass(c.Name, settings_), c.Console);
    EXPECT_EQ(CurrentList, nullptr);
    EXPECT_EQ(RankingUnknown, c.RankingUnknown);
    EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
  }
  EXPECT_TRUE(fs::is_directory(File("STATS")));
  ReleaseStatistics();
  EXPECT_FALSE(RankingUnknown);
}

TEST_F(UpdateStatisticsTest, NoMemoryForANewNameKeepsBothFiles) {
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\nNEWNAME.ZIP\r\n");
  // Room for the loaded entry, its name and alignment, not for the one the
  // merge would add (entries are smaller on 32-bit systems).
  ArenaSetCapacity(sizeof(DownloadEntry) + 16);
  string console = Pass("QDXTOP.DAT", settings_);
  EXPECT_NE(console.find(": Updating A.ZIP to 5\n"), string::npos) << console;
  EXPECT_EQ(console.find(": Adding"), string::npos) << console;
  EXPECT_EQ(console.find("# Writing"), string::npos) << console;
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 4\r\n");
  EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\nNEWNAME.ZIP\r\n");
  EXPECT_EQ(Walk(CurrentList), (Chain{{"A.ZIP", 5}}));
}

// Every file left beside the data file, with its bytes.
std::map<string, string> Board(const fs::path& dir) {
  std::map<string, string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = fs::is_symlink(entry.symlink_status()) ? "<link>"
                                               : fs::is_directory(entry.status()) ? "<dir>"
                                                                                  : ReadBytes(entry.path().string());
  return files;
}

// What a run that died leaves, and what the next run makes of it: every
// download counted once, and no file of the dead run left behind.
TEST_F(UpdateStatisticsTest, WhatADeadRunLeftIsFinishedOrCountedOnce) {
  using Files = std::map<string, string>;
  const string kFinish = "* Finishing the save of QDXTOP.DAT that an earlier run left\n";
  const string kCounting =
      "* Counting QDX.STA.claimed that an earlier run left\n# Reading update file QDX.STA.claimed\n";
  const string kRead = "# Reading data file QDXTOP.DAT\n";
  const string kWrite = "# Writing data file QDXTOP.DAT\n";
  const string kUpdate = "# Reading update file QDX.STA\n";
  const string kNoUpdate = "! Unable to Open QDX.STA file, run QDX /S\n";
  struct Case {
    const char* State;
    Files Before;
    string Console;
    string Data;
  };
  const Case cases[] = {
      {"between the commit's renames",
       {{"QDXTOP.DAT.new", "A.ZIP 5\r\n"}, {"QDX.STA.counted", "A.ZIP\r\n"}, {"QDX.STA", "A.ZIP\r\n"}},
       kFinish + kRead + kUpdate + ": Updating A.ZIP to 6\n" + kWrite, "A.ZIP 6\r\n"},
      {"after the data rename", {{"QDX.STA.counted", "A.ZIP\r\n"}}, kRead + kNoUpdate, "A.ZIP 4\r\n"},
      {"before the commit", {{"QDXTOP.DAT.new", "A.ZIP 9\r\n"}}, kRead + kNoUpdate, "A.ZIP 4\r\n"},
      {"claimed, QDX.STA beside it",
       {{"QDX.STA.claimed", "A.ZIP\r\n"}, {"QDX.STA", "A.ZIP\r\nB.ZIP\r\n"}},
       kRead + kCounting + ": Updating A.ZIP to 5\n" + kWrite + kUpdate + ": Updating A.ZIP to 6\n: Adding B.ZIP\n" +
           kWrite,
       "A.ZIP 6\r\nB.ZIP 1\r\n"},
      {"claimed, new file half written",
       {{"QDX.STA.claimed", "A.ZIP\r\n"}, {"QDXTOP.DAT.new", "A.ZIP 5\r\nB"}},
       kRead + kCounting + ": Updating A.ZIP to 5\n" + kWrite + kNoUpdate, "A.ZIP 5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.State);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
    for (const auto& [name, bytes] : c.Before) WriteBytes(File(name), bytes);
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_), c.Console);
    EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", c.Data}}));
  }

#ifndef _WIN32  // Windows claims by a rename that never replaces: no claim is a second link there
  // A claim by link-then-unlink that stopped halfway is still QDX.STA.
  fs::remove_all(dir_.Path());
  fs::create_directories(dir_.Path());
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  fs::create_hard_link(File("QDX.STA"), File("QDX.STA.claimed"));
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_), kRead + kUpdate + ": Updating A.ZIP to 5\n" + kWrite);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\n"}}));
#endif
}

// A recovery must not take "could not look" for "not there": when the new
// data file beside a counted file cannot be examined, nothing is touched.
TEST_F(UpdateStatisticsTest, ALeftoverThatCannotBeExaminedIsFatal) {
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDXTOP.DAT.new"), "A.ZIP 5\r\n");
  WriteBytes(File("QDX.STA.counted"), "A.ZIP\r\n");
  WorkingDirectory cwd(dir_.Path());
  FaultArm(2, EACCES);
  Status status = UpdateStatistics("QDXTOP.DAT", settings_);
  EXPECT_EQ(FaultWhat(), "looking up QDXTOP.DAT.new");
  FaultArm(0, 0);
  EXPECT_EQ(status.Code, EACCES);
  EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 4\r\n"},
                                                           {"QDXTOP.DAT.new", "A.ZIP 5\r\n"},
                                                           {"QDX.STA.counted", "A.ZIP\r\n"}}));
}

// Whatever stands under the new data file's name (a link, or a file that
// appeared after the recovery) refuses the save; the claim goes back as
// QDX.STA, or waits when a new QDX.STA came meanwhile.
std::string created_at_;
void CounterAppendsNow(const std::string& what) {
  created_at_ = what;
  WriteBytes("QDX.STA", "B.ZIP\r\n");
}

TEST_F(UpdateStatisticsTest, ATakenNewFileNameRefusesTheSaveAndLosesNothing) {
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
#ifdef _WIN32
  // Links need a privilege there; a directory takes the name as well.
  const string taken = "<dir>";
  fs::create_directory(File("QDXTOP.DAT.new"));
#else
  const string taken = "<link>";
  fs::create_symlink("elsewhere/QDXTOP.DAT", File("QDXTOP.DAT.new"));
#endif
  string console = Pass("QDXTOP.DAT", settings_);
  EXPECT_NE(console.find("! Unable to save new stats\n"), string::npos) << console;
  EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 4\r\n"},
                                                           {"QDXTOP.DAT.new", taken},
                                                           {"QDX.STA", "A.ZIP\r\n"}}));
  EXPECT_FALSE(Exists(File("elsewhere")));

  // Operation 4 of the pass creates the new file: just before it, the
  // counter starts a fresh QDX.STA.
  int create = 0;
  FaultArm(0, 0);
  Pass("QDXTOP.DAT", settings_);
  EXPECT_GT(FaultCount(), 0);
  for (int k = 1; k <= 20 && create == 0; ++k) {
    FaultArm(0, 0);
    created_at_.clear();
    FaultAtOperation(k, [](const std::string& what) { created_at_ = what; });
    Pass("QDXTOP.DAT", settings_);
    if (created_at_ == "creating QDXTOP.DAT.new") create = k;
  }
  FaultAtOperation(0, nullptr);
  ASSERT_NE(create, 0);
  FaultArm(0, 0);
  FaultAtOperation(create, CounterAppendsNow);
  console = Pass("QDXTOP.DAT", settings_);
  FaultAtOperation(0, nullptr);
  EXPECT_EQ(created_at_, "creating QDXTOP.DAT.new");
  EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 4\r\n"},
                                                           {"QDXTOP.DAT.new", taken},
                                                           {"QDX.STA", "B.ZIP\r\n"},
                                                           {"QDX.STA.claimed", "A.ZIP\r\n"}}));
  // The next run, with the name free again, counts both once.
  fs::remove(File("QDXTOP.DAT.new"));
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 5\r\nB.ZIP 1\r\n"}}));
}

// A writer that opened QDX.STA before the claim can still append to the
// claimed file (its descriptor follows the file through the renames).
std::vector<std::string> operations_;
void RecordOperation(const std::string& what) { operations_.push_back(what); }
void LateWriterAppends(const std::string&) {
  for (const char* name : {"QDX.STA.claimed", "QDX.STA.counted"}) {
    if (!Exists(name)) continue;
    std::FILE* file = std::fopen(name, "ab");
    std::fputs("LATE.ZIP\r\n", file);
    std::fclose(file);
    return;
  }
}

TEST_F(UpdateStatisticsTest, LinesAppendedToTheClaimAfterItWasReadAreCountedOnce) {
  struct Case {
    const char* When;
    const char* Operation;  // the late line comes just before it
    string Data, Update;    // after the run
  };
  const Case cases[] = {
      // Before the claim is read again: counted, and the new file rewritten.
      {"while the new file is written", "flushing QDXTOP.DAT.new", "A.ZIP 5\r\nLATE.ZIP 1\r\n", ""},
      // After the last look, during the commit: back to QDX.STA.
      {"during the commit", "renaming QDXTOP.DAT.new", "A.ZIP 5\r\n", "LATE.ZIP\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.When);
    auto lay_out = [&] {
      fs::remove_all(dir_.Path());
      fs::create_directories(dir_.Path());
      WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
      WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
    };
    // The action fires once per arming: one pass per operation names them all.
    operations_.clear();
    for (int k = 1; k <= 40; ++k) {
      lay_out();
      FaultArm(0, 0);
      FaultAtOperation(k, RecordOperation);
      Pass("QDXTOP.DAT", settings_);
    }
    FaultAtOperation(0, nullptr);
    auto at = std::find(operations_.begin(), operations_.end(), string(c.Operation));
    ASSERT_NE(at, operations_.end());
    lay_out();
    FaultArm(0, 0);
    FaultAtOperation(static_cast<int>(at - operations_.begin()) + 1, LateWriterAppends);
    Pass("QDXTOP.DAT", settings_);
    FaultAtOperation(0, nullptr);
    std::map<string, string> expected{{"QDXTOP.DAT", c.Data}};
    if (!c.Update.empty()) expected["QDX.STA"] = c.Update;
    EXPECT_EQ(Board(dir_.Path()), expected);
  }
}

}  // namespace
}  // namespace qdx
