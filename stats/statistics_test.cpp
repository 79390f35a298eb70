#include "stats/statistics.h"

#include "stats/list/parts.h"
#include "stats/stats_test_support.h"

namespace qdx {
namespace {

TEST_F(UpdateStatisticsTest, AnEmptyDataFileNameDoesNothing) {
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  EXPECT_EQ(Pass("", settings_), "");
  EXPECT_EQ(result_.List, nullptr);
  EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
}

TEST_F(UpdateStatisticsTest, ANewDataFileTakesTheMergedCounts) {
  WriteBytes(File("QDX.STA"), "B.ZIP\r\nA.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "# Reading data file QDXTOP.DAT\n# Reading update file QDX.STA\n: Adding B.ZIP\n: Adding A.ZIP\n"
            ": Updating B.ZIP to 2\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 1\r\nB.ZIP 2\r\n");
  EXPECT_FALSE(Exists(File("QDX.STA")));
  EXPECT_EQ(Walk(result_.List), (Chain{{"A.ZIP", 1}, {"B.ZIP", 2}}));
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
    EXPECT_EQ(Walk(result_.List), (Chain{{"", 0}, {"A.ZIP", 1}, {"B.ZIP", 4}}));
  }
  // A missing data file is created empty, and stays so.
  fs::remove(File("QDXTOP.DAT"));
  Pass("QDXTOP.DAT", settings_);
  EXPECT_TRUE(Exists(File("QDXTOP.DAT")));
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "");
  EXPECT_EQ(result_.List, nullptr);
}

// With file areas, each name from QDX.STA and the logs is counted under the
// name of the file it stands for, and a web download cut off (fewer bytes
// sent than the file holds, "-" for none) is not counted.
TEST_F(UpdateStatisticsTest, NamesAreCountedAsTheAreasFilesAreNamed) {
  fs::create_directory(File("files"));
  WriteBytes(File("files/Big Movie.mkv"), string(100, 'm'));
  WriteBytes(File("files/caf\xC3\xA9.zip"), "0123456789");
  auto get = [](const string& path, const string& sent) {
    return "h - - [t] \"GET /files/" + path + " HTTP/1.1\" 200 " + sent + "\n";
  };
  WriteBytes(File("access.log"), get("Big%20Movie.mkv", "100") + get("Big%20Movie.mkv", "40") +
                                     get("Big%20Movie.mkv", "-") + get("big%20movie.MKV", "99") +
                                     get("Big%20Movie.mkv", "150") + get("OTHER.ZIP", "1"));
  settings_.DownloadLogs.push_back({"clf", "access.log"});
  settings_.FromStart = true;
  BoardFiles board;
  std::vector<string> problems;
  {
    WorkingDirectory cwd(dir_.Path());
    ASSERT_TRUE(ReadBoardFiles({{"files", ""}}, &board, &problems).ok());
  }
  // The name with a letter outside ASCII as the system lists it (its bytes
  // are the system's code page's), and as vsftpd would log it.
  ASSERT_EQ(board.Areas.size(), 1u);
  ASSERT_EQ(board.Areas[0].Files.size(), 2u);
  const string cafe = board.Areas[0].Files[1].Name;
  WriteBytes(File("QDX.STA"), "Big_Movie.mkv\r\nbig movie.mkv\r\n" + VsftpdName(cafe) + "\r\nOTHER.ZIP\r\n");
  board_ = &board;
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "Big Movie.mkv 4\r\nOTHER.ZIP 2\r\n" + cafe + " 1\r\n");
  // Without areas the names are counted as they came, and every 200.
  board_ = nullptr;
  fs::remove(File("QDXTOP.DAT"));
  fs::remove(File("QDXTOP.DAT.logs"));
  WriteBytes(File("QDX.STA"), "Big_Movie.mkv\r\n");
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")),
            "Big Movie.mkv 4\r\nBig_Movie.mkv 1\r\nOTHER.ZIP 1\r\nbig movie.MKV 1\r\n");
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
    EXPECT_EQ(result_.List, nullptr);
    EXPECT_EQ(result_.RankingUnknown, c.RankingUnknown);
    EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
  }
  EXPECT_TRUE(fs::is_directory(File("STATS")));
  // The next run does not inherit it.
  EXPECT_EQ(Pass("", settings_), "");
  EXPECT_FALSE(result_.RankingUnknown);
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
  EXPECT_EQ(Walk(result_.List), (Chain{{"A.ZIP", 5}}));
}

// Counts are held at the top, read or counted; one line per run names the
// first file held: in file order while loading, else in line order.
TEST_F(UpdateStatisticsTest, CountsAreHeldAtTheTopWithOneLinePerRun) {
  WriteBytes(File("QDXTOP.DAT"), "B.ZIP 2147483646\r\nC.ZIP 2147483647\r\n");
  WriteBytes(File("QDX.STA"), "B.ZIP\r\nB.ZIP\r\nC.ZIP\r\n");
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "# Reading data file QDXTOP.DAT\n# Reading update file QDX.STA\n: Updating B.ZIP to 2147483647\n"
            ": Updating B.ZIP to 2147483647\n! Count of B.ZIP held at 2147483647\n"
            ": Updating C.ZIP to 2147483647\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "B.ZIP 2147483647\r\nC.ZIP 2147483647\r\n");
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 1\r\nZ.ZIP 9999999999\r\nB.ZIP $FFFFFFFFF\r\n");
  WriteBytes(File("QDX.STA"), "B.ZIP\r\n");
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "# Reading data file QDXTOP.DAT\n! Count of Z.ZIP held at 2147483647\n"
            "# Reading update file QDX.STA\n: Updating B.ZIP to 2147483647\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "A.ZIP 1\r\nB.ZIP 2147483647\r\nZ.ZIP 2147483647\r\n");
  // A download log's lines are held the same way.
  fs::remove(File("QDX.STA"));
  WriteBytes(File("QDXTOP.DAT"), "B.ZIP 2147483646\r\n");
  WriteBytes(File("node.log"), "D- downloaded B.ZIP (10 bytes) from Main\nD- downloaded B.ZIP (10 bytes) from Main\n");
  settings_.DownloadLogs.push_back({"synchronet", "node.log"});
  settings_.FromStart = true;
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            "# Reading data file QDXTOP.DAT\n# Reading download log node.log\n: Updating B.ZIP to 2147483647\n"
            ": Updating B.ZIP to 2147483647\n! Count of B.ZIP held at 2147483647\n# Writing data file QDXTOP.DAT\n");
  EXPECT_EQ(ReadBytes(File("QDXTOP.DAT")), "B.ZIP 2147483647\r\n");
}

// A board past the size gate counts its update file beside its messages,
// on a helper thread: what the pass shows and saves is what one processor
// gives, line for line.
// QDX.STA is read in chunks of lines, their bytes copied out of the reader's
// buffer many lines at a time: whatever the lines (blanks around a name, a
// line of blanks, one past the line limit, one long enough that fewer lines
// fill a chunk, every kind of line end), each is counted as the reader
// gives it, trimmed, in turn.
TEST_F(UpdateStatisticsTest, UpdateLinesAreCountedAsTheReaderGivesThem) {
  std::mt19937 random(11);
  string update;
  const char* const ends[] = {"\r\n", "\n", "\r", "\x1A"};
  for (int j = 0; j < 72000; ++j) {
    // Stretches of lines of one kind among names, so that the text of
    // long names fills a chunk and the bytes of the long and the blank
    // lines fill the room the lines are copied into.
    int stretch = (j / 4000) % 6, kind = static_cast<int>(random() % 3);
    if (stretch >= 3 && random() % 4 != 0) kind = stretch;
    string line;
    if (kind == 3) {
      line.assign(200 + random() % 50, random() % 2 ? 'N' : 'M');
      line.append(std::to_string(random() % 50));
    } else if (kind == 4) {
      line.assign(300 + random() % 700, 'x');
    } else if (kind == 5) {
      line.assign(random() % 40, random() % 2 ? ' ' : '\t');
    } else {
      line.append("AREA").append(std::to_string(random() % 7)).append("\\F").append(std::to_string(random() % 20000));
      line.append(".ZIP");
    }
    if (kind == 1) line.insert(0, random() % 3, ' ').append(random() % 3, '\t');
    update.append(line).append(ends[random() % 50 == 0 ? random() % 4 : 0]);
  }
  update.append("LAST.ZIP\r\n");
  WriteBytes(File("QDX.STA"), update);

  // The same lines read one at a time.
  string expected = "# Reading data file QDXTOP.DAT\n# Reading update file QDX.STA\n";
  {
    TextReader reader;
    ASSERT_TRUE(OpenTextReader(File("QDX.STA"), 4096, &reader).ok());
    reader.EndMarkEndsLine = true;
    std::map<string, int> counts;
    ShortText line;
    bool got = false;
    while (ReadLine(&reader, &line, &got).ok() && got) {
      string name(TrimBlanks(line));
      if (name.empty()) continue;
      int count = ++counts[name];
      string message = count == 1 ? ": Adding " + name : ": Updating " + name + " to " + std::to_string(count);
      expected.append(message.substr(0, 82)).append("\n");
    }
    ASSERT_TRUE(CloseTextReader(&reader).ok());
  }
  expected.append("# Writing data file QDXTOP.DAT\n");
  WriteBytes(File("QDXTOP.DAT"), "");
  EXPECT_TRUE(Pass("QDXTOP.DAT", settings_) == expected);
}

TEST_F(UpdateStatisticsTest, ABoardPastTheSizeGateCountsAsOneProcessorDoes) {
  string data, update;
  char name[32];
  for (std::size_t i = 0; i < kPartsFrom + 5000; ++i) {
    std::snprintf(name, sizeof name, "AREA%02zu\\F%06zu.ZIP", i % 7, i);
    data.append(name).append(" ").append(std::to_string(i % 900)).append("\r\n");
  }
  std::mt19937 random(5);
  for (int j = 0; j < 30000; ++j) {
    std::size_t i = random() % (kPartsFrom + 5000);
    if (j % 6 == 0) std::snprintf(name, sizeof name, "NEW\\N%05d.ZIP", static_cast<int>(random() % 3000));
    else std::snprintf(name, sizeof name, "AREA%02zu\\F%06zu.ZIP", i % 7, i);
    update.append(name).append("\r\n");
  }
  string console[2], saved[2];
  for (int many = 0; many < 2; ++many) {
    SetParallelParts(many == 1 ? 4 : 1);
    WriteBytes(File("QDXTOP.DAT"), data);
    WriteBytes(File("QDX.STA"), update);
    console[many] = Pass("QDXTOP.DAT", settings_);
    saved[many] = ReadBytes(File("QDXTOP.DAT"));
    ReleaseStatistics();
    ArenaRelease();
  }
  EXPECT_GT(std::count(console[0].begin(), console[0].end(), '\n'), 30000);
  EXPECT_TRUE(console[1] == console[0]);
  EXPECT_TRUE(saved[1] == saved[0]);
}

// The ranks the save's walk chose reach the display only for the list that
// save committed, ranked of all time and unfiltered: every other ranking is
// chosen by the display itself.
TEST_F(UpdateStatisticsTest, TheSavesRanksAreGivenOnlyForTheListItCommitted) {
  struct Case {
    const char* Rule;
    void (*Set)(RunSettings*);
    bool Refuse;
    bool Given;
  };
  const Case cases[] = {
      {"a save", [](RunSettings*) {}, false, true},
      {"/ND", [](RunSettings* s) { s->DeleteUpdate = false; }, false, true},
      {"/M", [](RunSettings* s) { s->MeccaOnly = true; }, false, false},
      {"DAYS", [](RunSettings* s) { s->HistoryDays = 30; s->Days = 3; }, false, false},
      {"EXCLUDE", [](RunSettings* s) { s->Excludes = {"A.ZIP"}; }, false, false},
      {"TOPAREA", [](RunSettings* s) { s->TopArea = "UPLOADS"; }, false, false},
      {"a save refused", [](RunSettings*) {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    fs::remove_all(File("QDXTOP.DAT.new"));
    fs::remove(File("QDXTOP.DAT.days"));
    WriteBytes(File("QDXTOP.DAT"), "A.ZIP 5\r\nB.ZIP 2\r\nC.ZIP 5\r\nD.ZIP 1\r\n");
    WriteBytes(File("QDX.STA"), "B.ZIP\r\nB.ZIP\r\nB.ZIP\r\nD.ZIP\r\n");
    if (c.Refuse) fs::create_directory(File("QDXTOP.DAT.new"));
    RunSettings settings;
    settings.TopCount = 2;
    c.Set(&settings);
    Pass("QDXTOP.DAT", settings);
    ASSERT_EQ(result_.Top != nullptr, c.Given);
    if (!c.Given) continue;
    // Three of 5: the first two in the chain's order.
    ASSERT_EQ(result_.Top->Ranks, 2);
    EXPECT_EQ(result_.Top->Slots[1], result_.List);
    EXPECT_EQ(result_.Top->Slots[2], result_.List->Next);
    EXPECT_EQ(result_.Top->Slots[2]->Count, 5);
  }
  fs::remove_all(File("QDXTOP.DAT.new"));
}

}  // namespace
}  // namespace qdx
