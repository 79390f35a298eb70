#include "stats/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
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
    LogReset();
  }

  // Loads a data file of these bytes into list_.
  Chain LoadBytes(const string& bytes) {
    const string path = dir_.File("load.dat");
    WriteBytes(path, bytes);
    ClearList(&list_);
    TextReader reader;
    EXPECT_TRUE(OpenTextReader(path, 8192, &reader).ok());
    bool skipped = false;
    Status status = LoadDataFile(&reader, &list_, &skipped);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_FALSE(skipped);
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
  Status status = SaveDataFile(path, list_, false, &written);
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

TEST_F(StatisticsTest, CountsInAnyReadFormAreSavedInPlainDecimal) {
  LoadBytes("A +5\r\nB $1F\r\nC 007\r\nD -0\r\n");
  const string path = dir_.File("QDXTOP.DAT");
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, false, &written).ok());
  EXPECT_EQ(ReadBytes(path), "A 5\r\nB 31\r\nC 7\r\nD 0\r\n");
}

TEST_F(StatisticsTest, AnEmptyListIsSavedAsAnEmptyFile) {
  const string path = dir_.File("QDXTOP.DAT");
  WriteBytes(path, "A.ZIP 1\r\n");
  bool written = false;
  ASSERT_TRUE(SaveDataFile(path, list_, false, &written).ok());
  EXPECT_TRUE(written);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadBytes(path), "");
}

TEST_F(StatisticsTest, SaveTakesQdxStaAwayOnlyWithTheNewFileInPlace) {
  WorkingDirectory cwd(dir_.Path());
  Add("A.ZIP", 1);
  WriteBytes("QDX.STA", "A.ZIP\r\n");
  bool written = false;
  ASSERT_TRUE(SaveDataFile("QDXTOP.DAT", list_, true, &written).ok());
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadBytes("QDXTOP.DAT"), "A.ZIP 1\r\n");
  EXPECT_FALSE(Exists("QDX.STA"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

  // A data file that cannot be saved keeps QDX.STA for the next run.
  WriteBytes("QDX.STA", "A.ZIP\r\n");
  ASSERT_TRUE(SaveDataFile("missing/QDXTOP.DAT", list_, true, &written).ok());
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes("QDX.STA"), "A.ZIP\r\n");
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

TEST_F(UpdateStatisticsTest, ADataFileThatCannotBeCreatedTouchesNothing) {
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  fs::create_directory(File("STATS"));
  for (const string& name : {string("missing/QDXTOP.DAT"), string("STATS")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Pass(name, settings_), "! Unable to create " + name + "!\n");
    EXPECT_EQ(CurrentList, nullptr);
    EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
  }
  EXPECT_TRUE(fs::is_directory(File("STATS")));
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

TEST_F(UpdateStatisticsTest, ASaveThatAnEarlierRunLeftIsFinishedFirst) {
  // Stopped between moving QDX.STA aside and the rename: the new file is
  // complete and holds the counts of QDX.STA.counted.
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDXTOP.DAT.new"), "A.ZIP 5\r\n");
  WriteBytes(File("QDX.STA.counted"), "A.ZIP\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "* Finishing the save of QDXTOP.DAT that an earlier run left\n# Reading data file QDXTOP.DAT\n"
            "# Reading update file QDX.STA\n: Updating A.ZIP to 6\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 6\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  // Stopped after the rename: QDX.STA.counted alone is already counted.
  WriteBytes(File("QDX.STA.counted"), "A.ZIP\r\n");
  settings_.MeccaOnly = true;
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_), "# Reading data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 6\r\n");
  EXPECT_FALSE(Exists(File("QDX.STA.counted")));

  // A new file without QDX.STA.counted is a save that never committed.
  WriteBytes(File("QDXTOP.DAT.new"), "A.ZIP 9");
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 6\r\n");
  EXPECT_FALSE(Exists(File("QDXTOP.DAT.new")));
}

}  // namespace
}  // namespace qdx
