#include "stats/claim.h"

#include "stats/stats_test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qdx {
namespace {

std::vector<std::string> operations_;
void RecordOperation(const std::string& what) { operations_.push_back(what); }

// What a run that died leaves, and what the next run makes of it: every
// download counted once, and no file of the dead run left behind. One test
// per row of the table in stats/claim.h.
class ClaimTest : public UpdateStatisticsTest {
 protected:
  using Files = std::map<string, string>;
  const string kFinish = "* Finishing the save of QDXTOP.DAT that an earlier run left\n";
  const string kCounting =
      "* Counting QDX.STA.claimed that an earlier run left\n# Reading update file QDX.STA.claimed\n";
  // A claim of this version, named for its data file.
  const string kCountingOwn =
      "* Counting QDX.STA.QDXTOP.DAT.claimed that an earlier run left\n"
      "# Reading update file QDX.STA.QDXTOP.DAT.claimed\n";
  const string kRead = "# Reading data file QDXTOP.DAT\n";
  const string kWrite = "# Writing data file QDXTOP.DAT\n";
  const string kUpdate = "# Reading update file QDX.STA\n";
  const string kNoUpdate = "! Unable to Open QDX.STA file, run QDX /S\n";

  // A board with the data file at A.ZIP 4 and these files beside it.
  void LayOut(const Files& files) {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
    for (const auto& [name, bytes] : files) WriteBytes(File(name), bytes);
  }
  // One pass from that board: its console, and the board it leaves.
  void ExpectRun(const Files& before, const string& console, const Files& after) {
    LayOut(before);
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_), console);
    EXPECT_EQ(Board(dir_.Path()), after);
  }
};

TEST_F(ClaimTest, NothingToFinish) {
  ExpectRun({{"QDX.STA", "A.ZIP\r\n"}}, kRead + kUpdate + ": Updating A.ZIP to 5\n" + kWrite,
            {{"QDXTOP.DAT", "A.ZIP 5\r\n"}});
}

TEST_F(ClaimTest, AClaimIsCountedFirstThenQdxSta) {
  ExpectRun({{"QDX.STA.claimed", "A.ZIP\r\n"}, {"QDX.STA", "A.ZIP\r\nB.ZIP\r\n"}},
            kRead + kCounting + ": Updating A.ZIP to 5\n" + kWrite + kUpdate +
                ": Updating A.ZIP to 6\n: Adding B.ZIP\n" + kWrite,
            {{"QDXTOP.DAT", "A.ZIP 6\r\nB.ZIP 1\r\n"}});
}

TEST_F(ClaimTest, AClaimWithAHalfWrittenNewFileIsCountedAgainFromTheDataFile) {
  ExpectRun({{"QDX.STA.claimed", "A.ZIP\r\n"}, {"QDXTOP.DAT.new", "A.ZIP 5\r\nB"}},
            kRead + kCounting + ": Updating A.ZIP to 5\n" + kWrite + kNoUpdate, {{"QDXTOP.DAT", "A.ZIP 5\r\n"}});
}

TEST_F(ClaimTest, ANewFileWithoutAClaimWasNeverCommitted) {
  ExpectRun({{"QDXTOP.DAT.new", "A.ZIP 9\r\n"}}, kRead + kNoUpdate, {{"QDXTOP.DAT", "A.ZIP 4\r\n"}});
}

TEST_F(ClaimTest, BetweenTheCommitsRenamesTheNewFileIsPutInPlace) {
  ExpectRun({{"QDXTOP.DAT.new", "A.ZIP 5\r\n"}, {"QDX.STA.counted", "A.ZIP\r\n"}, {"QDX.STA", "A.ZIP\r\n"}},
            kFinish + kRead + kUpdate + ": Updating A.ZIP to 6\n" + kWrite, {{"QDXTOP.DAT", "A.ZIP 6\r\n"}});
}

// The earlier version's counted file without the new data file it belongs
// to: this data file's after its rename, or another control file's before
// its own (the name says not whose): taking it then would lose that save,
// so it stays for the sysop, and the run goes on.
TEST_F(ClaimTest, TheEarlierVersionsCountedFileAloneStaysForTheSysop) {
  ExpectRun({{"QDX.STA.counted", "A.ZIP\r\n"}, {"QDX.STA", "B.ZIP\r\n"}},
            "! Remove QDX.STA.counted once every control file of this board has run: an earlier version left it\n" +
                kRead + "# Reading update file QDX.STA\n: Adding B.ZIP\n# Writing data file QDXTOP.DAT\n",
            {{"QDX.STA.counted", "A.ZIP\r\n"}, {"QDXTOP.DAT", "A.ZIP 4\r\nB.ZIP 1\r\n"}});
  // Another control file's run leaves that version's unfinished save
  // alone, and the run of its own data file finishes it.
  LayOut({{"QDX.STA.counted", "B.ZIP\r\n"}, {"QDXTOP.DAT.new", "A.ZIP 4\r\nB.ZIP 1\r\n"}});
  EXPECT_EQ(Pass("B.DAT", settings_),
            "! Remove QDX.STA.counted once every control file of this board has run: an earlier version left it\n"
            "# Reading data file B.DAT\n" + kNoUpdate);
  fs::remove(File("B.DAT"));
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_), kFinish + kRead + kNoUpdate);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 4\r\nB.ZIP 1\r\n"}}));
}

// The commit record beside the data file: the claim of this board that the
// new data file counted the first `length` bytes of.
string Record(const fs::path& board, std::uint64_t length, bool whole = true) {
  string text = "QDXTOP COMMIT\r\nBOARD " + board.string() + "\r\nCLAIM QDX.STA.QDXTOP.DAT.claimed\r\nLENGTH " +
                std::to_string(length) + "\r\n";
  return whole ? text + "END\r\n" : text.substr(0, text.size() - 3);
}

TEST_F(ClaimTest, ARecordedCommitIsFinishedAndTheClaimsRestCountedOnce) {
  // The claim's first line is in the new data file; LATE.ZIP came after the
  // last look: the claim becomes a counted file of length 7, and its rest
  // is counted from there.
  const string counting = "* Counting QDX.STA.QDXTOP.DAT.7.counted that an earlier run left\n"
                          "# Reading update file QDX.STA.QDXTOP.DAT.7.counted\n: Adding LATE.ZIP\n";
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "before the data rename" : "after it");
    Files before{{"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\nLATE.ZIP\r\n"}, {"QDXTOP.DAT.commit", Record(dir_.Path(), 7)}};
    if (fresh) before["QDXTOP.DAT.new"] = "A.ZIP 5\r\n";
    LayOut(before);
    if (!fresh) WriteBytes(File("QDXTOP.DAT"), "A.ZIP 5\r\n");
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_), (fresh ? kFinish : "") + kRead + counting + kWrite + kNoUpdate);
    EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\nLATE.ZIP 1\r\n"}}));
  }
}

TEST_F(ClaimTest, ARecordCutShortWasNoCommit) {
  ExpectRun({{"QDXTOP.DAT.new", "A.ZIP 5\r\n"},
             {"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"},
             {"QDXTOP.DAT.commit", Record(dir_.Path(), 7, false)}},
            kRead + kCountingOwn + ": Updating A.ZIP to 5\n" + kWrite + kNoUpdate, {{"QDXTOP.DAT", "A.ZIP 5\r\n"}});
}

// The download logs' new positions go where the new data file goes (the
// rows of P.new). Reading the logs and their whole commit, with a death at
// every moment, are swept in tests/fault/crash_sweep_test.py (LogFromStart,
// LogFollowed) and tests/fault/log_fault_sweep_test.cpp.
TEST_F(ClaimTest, NewPositionsGoWhereTheNewDataFileGoes) {
  const string finish_positions = "* Finishing the save of QDXTOP.DAT.logs that an earlier run left\n";
  const Files pending{{"QDXTOP.DAT.logs", "OLD\r\n"}, {"QDXTOP.DAT.logs.new", "NEW\r\n"}};
  auto with = [&](Files more) {
    more.insert(pending.begin(), pending.end());
    return more;
  };
  // Never committed: no record, or one cut short. They go with D.new.
  ExpectRun(with({{"QDXTOP.DAT.new", "A.ZIP 9\r\n"}}), kRead + kNoUpdate,
            {{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDXTOP.DAT.logs", "OLD\r\n"}});
  ExpectRun(with({{"QDXTOP.DAT.new", "A.ZIP 5\r\n"},
                  {"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"},
                  {"QDXTOP.DAT.commit", Record(dir_.Path(), 7, false)}}),
            kRead + kCountingOwn + ": Updating A.ZIP to 5\n" + kWrite + kNoUpdate,
            {{"QDXTOP.DAT", "A.ZIP 5\r\n"}, {"QDXTOP.DAT.logs", "OLD\r\n"}});
  // Committed (a whole record, or the earlier version's counted file):
  // renamed into place right after D.new.
  ExpectRun(with({{"QDXTOP.DAT.new", "A.ZIP 5\r\n"},
                  {"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"},
                  {"QDXTOP.DAT.commit", Record(dir_.Path(), 7)}}),
            kFinish + kRead + kNoUpdate, {{"QDXTOP.DAT", "A.ZIP 5\r\n"}, {"QDXTOP.DAT.logs", "NEW\r\n"}});
  ExpectRun(with({{"QDXTOP.DAT.new", "A.ZIP 5\r\n"}, {"QDX.STA.counted", "A.ZIP\r\n"}}), kFinish + kRead + kNoUpdate,
            {{"QDXTOP.DAT", "A.ZIP 5\r\n"}, {"QDXTOP.DAT.logs", "NEW\r\n"}});
  // Alone, the data rename done (with the record still there, or without):
  // renamed into place.
  ExpectRun(with({{"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"}, {"QDXTOP.DAT.commit", Record(dir_.Path(), 7)}}),
            finish_positions + kRead + kNoUpdate, {{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDXTOP.DAT.logs", "NEW\r\n"}});
  ExpectRun(pending, finish_positions + kRead + kNoUpdate,
            {{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDXTOP.DAT.logs", "NEW\r\n"}});
}

TEST_F(ClaimTest, ACountedFileIsCountedFromItsLengthOnThenGoes) {
  // Counted up to 7 bytes; the rest, a last line without its end included
  // (nobody can write it any more), is counted first, then QDX.STA.
  ExpectRun({{"QDX.STA.QDXTOP.DAT.7.counted", "A.ZIP\r\nB.ZIP\r\nC.ZIP"}, {"QDX.STA", "D.ZIP\r\n"}},
            kRead + "* Counting QDX.STA.QDXTOP.DAT.7.counted that an earlier run left\n"
                    "# Reading update file QDX.STA.QDXTOP.DAT.7.counted\n: Adding B.ZIP\n: Adding C.ZIP\n" +
                kWrite + kUpdate + ": Adding D.ZIP\n" + kWrite,
            {{"QDXTOP.DAT", "A.ZIP 4\r\nB.ZIP 1\r\nC.ZIP 1\r\nD.ZIP 1\r\n"}});
  // One of no more than its length goes, and so does an empty one.
  ExpectRun({{"QDX.STA.QDXTOP.DAT.7.counted", "A.ZIP\r\n"}, {"QDX.STA.QDXTOP.DAT.0.counted", ""}}, kRead + kNoUpdate,
            {{"QDXTOP.DAT", "A.ZIP 4\r\n"}});
}

// The save of a counted file's rest fails (a full disk): it stays with its
// length, is not put back as QDX.STA (its first bytes are counted), the run
// says why, and the next run counts the rest once.
TEST_F(ClaimTest, ACountedFileWhoseSaveFailsStaysWithItsLength) {
  const Files before{{"QDX.STA.QDXTOP.DAT.7.counted", "A.ZIP\r\nB.ZIP\r\n"}};
  int write = 0;
  for (int k = 1; k <= 30 && write == 0; ++k) {
    LayOut(before);
    FaultArm(0, 0);
    operations_.clear();
    FaultAtOperation(k, RecordOperation);
    Pass("QDXTOP.DAT", settings_);
    if (!operations_.empty() && operations_[0] == "writing QDXTOP.DAT.new") write = k;
  }
  FaultAtOperation(0, nullptr);
  ASSERT_NE(write, 0);
  LayOut(before);
  Status status;
  {
    WorkingDirectory cwd(dir_.Path());
    FaultArm(write, ENOSPC);
    StatisticsResult result;
    status = UpdateStatistics(StatisticsInputOf("QDXTOP.DAT", settings_), &result);
    FaultArm(0, 0);
  }
  EXPECT_EQ(status.Code, ENOSPC);
  Files after = before;
  after["QDXTOP.DAT"] = "A.ZIP 4\r\n";
  EXPECT_EQ(Board(dir_.Path()), after);
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 4\r\nB.ZIP 1\r\n"}}));
}

// Two control files on one board: every leftover names its data file, a
// run finishes only its own, and names each of another's with what to do.
TEST_F(ClaimTest, AnotherDataFilesLeftoversAreNamedAndLeft) {
  const Files others{{"QDX.STA.B.DAT.claimed", "B.ZIP\r\n"},
                     {"QDX.STA...%2FNODE%2FSTATS.DAT.9.counted", "C.ZIP\r\n"}};
  Files before = others;
  before["QDX.STA"] = "A.ZIP\r\n";
  Files after = others;
  after["QDXTOP.DAT"] = "A.ZIP 5\r\n";
  ExpectRun(before,
            // The console cuts a line at 80 columns; the advice leads.
            "! Run qdxtop with the control file that names ../NODE/STATS.DAT, for QDX.STA...%2FNODE%2FSTATS.DAT.9.counted\n"
            "! Run qdxtop with the control file that names B.DAT, for QDX.STA.B.DAT.claimed\n" +
                kRead + kUpdate + ": Updating A.ZIP to 5\n" + kWrite,
            after);
}

// The earlier version's claim names no data file: the first run that finds
// it counts it, as before (AClaimIsCountedFirstThenQdxSta), and it becomes
// that data file's first of all, as a counted file of which nothing is
// counted yet, so that another control file's run never counts it too.
TEST_F(ClaimTest, TheEarlierVersionsClaimIsTheFirstRunsOwn) {
  LayOut({{"QDX.STA.QDXTOP.DAT.0.counted", "A.ZIP\r\n"}});
  EXPECT_EQ(Pass("B.DAT", settings_),
            "! Run qdxtop with the control file that names QDXTOP.DAT, for QDX.STA.QDXTOP.DAT.0.counted\n"
            "# Reading data file B.DAT\n" + kNoUpdate);
  fs::remove(File("B.DAT"));
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
            kRead + "* Counting QDX.STA.QDXTOP.DAT.0.counted that an earlier run left\n"
                    "# Reading update file QDX.STA.QDXTOP.DAT.0.counted\n: Updating A.ZIP to 5\n" +
                kWrite + kNoUpdate);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\n"}}));
}

#ifndef _WIN32  // Windows claims by a rename that never replaces: no claim is a second link there
TEST_F(ClaimTest, AClaimThatIsStillQdxStaIsDropped) {
  // A claim by link-then-unlink that stopped halfway is still QDX.STA.
  LayOut({{"QDX.STA", "A.ZIP\r\n"}});
  fs::create_hard_link(File("QDX.STA"), File("QDX.STA.claimed"));
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_), kRead + kUpdate + ": Updating A.ZIP to 5\n" + kWrite);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\n"}}));
}
#endif

// A recovery must not take "could not look" for "not there": when the new
// data file beside a counted file cannot be examined, nothing is touched.
TEST_F(ClaimTest, ALeftoverThatCannotBeExaminedIsFatal) {
  WriteBytes(File("QDXTOP.DAT"), "A.ZIP 4\r\n");
  WriteBytes(File("QDXTOP.DAT.new"), "A.ZIP 5\r\n");
  WriteBytes(File("QDX.STA.counted"), "A.ZIP\r\n");
  WorkingDirectory cwd(dir_.Path());
  FaultArm(2, EACCES);
  StatisticsResult result;
  Status status = UpdateStatistics(StatisticsInputOf("QDXTOP.DAT", settings_), &result);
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

TEST_F(ClaimTest, ATakenNewFileNameRefusesTheSaveAndLosesNothing) {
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
                                                           {"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"}}));
  // The next run, with the name free again, counts both once.
  fs::remove(File("QDXTOP.DAT.new"));
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 5\r\nB.ZIP 1\r\n"}}));
}

// A writer that opened QDX.STA before the claim can still append to the
// claimed file (its descriptor follows the file through the renames).
void LateWriterAppends(const std::string&) {
  for (const char* name : {"QDX.STA.QDXTOP.DAT.claimed"}) {
    if (!Exists(name)) continue;
    std::FILE* file = std::fopen(name, "ab");
    std::fputs("LATE.ZIP\r\n", file);
    std::fclose(file);
    return;
  }
}

TEST_F(ClaimTest, LinesAppendedToTheClaimAfterItWasReadAreCountedOnce) {
  struct Case {
    const char* When;
    const char* Operation;  // the late line comes just before it
    string Data;            // the data file after the run
  };
  const Case cases[] = {
      // Before the claim is read again: counted, and the new file rewritten.
      {"while the new file is written", "flushing QDXTOP.DAT.new", "A.ZIP 5\r\nLATE.ZIP 1\r\n"},
      // After the last look, during the commit: the claim stays as a
      // counted file of its counted length, which the next run counts on.
      {"during the commit", "renaming QDXTOP.DAT.new", "A.ZIP 5\r\n"},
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
    if (c.Data == "A.ZIP 5\r\n") expected["QDX.STA.QDXTOP.DAT.7.counted"] = "A.ZIP\r\nLATE.ZIP\r\n";
    EXPECT_EQ(Board(dir_.Path()), expected);
    Pass("QDXTOP.DAT", settings_);
    EXPECT_EQ(Board(dir_.Path()), (std::map<string, string>{{"QDXTOP.DAT", "A.ZIP 5\r\nLATE.ZIP 1\r\n"}}));
  }
}

#ifndef _WIN32  // links need a privilege there
// A claim that has a second link elsewhere (a backup made with cp -al, a
// sysop's ln) is a claim like any other: counted once, not dropped.
TEST_F(ClaimTest, AClaimWithASecondLinkElsewhereIsCounted) {
  LayOut({{"QDX.STA.claimed", "A.ZIP\r\n"}});
  fs::create_directory(File("backup"));
  fs::create_hard_link(File("QDX.STA.claimed"), File("backup/QDX.STA.claimed"));
  EXPECT_EQ(Pass("QDXTOP.DAT", settings_), kRead + kCounting + ": Updating A.ZIP to 5\n" + kWrite + kNoUpdate);
  fs::remove_all(File("backup"));
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\n"}}));
}

// A leftover name that holds a link, a FIFO or a directory was made by no
// run: one line names it, it stays as it is, and QDX.STA waits.
TEST_F(ClaimTest, ALeftoverThatIsNoRegularFileIsNamedAndLeft) {
  struct Case {
    const char* Name;
    void (*Make)(const string& path);
    string Shown, Reason;
  };
  const Case cases[] = {
      {"QDX.STA.claimed", [](const string& path) { fs::create_symlink("/etc/passwd", path); }, "<link>",
       "a symbolic link, not a regular file"},
      {"QDX.STA.counted", [](const string& path) { fs::create_directory(path); }, "<dir>", ErrorText(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LayOut({{"QDX.STA", "A.ZIP\r\n"}});
    c.Make(File(c.Name));
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_), "! Remove " + string(c.Name) + ": " + c.Reason + "\n" + kRead);
    EXPECT_EQ(Board(dir_.Path()),
              (Files{{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDX.STA", "A.ZIP\r\n"}, {c.Name, c.Shown}}));
  }
}

// QDX.STA that is no regular file, or cannot be read, says why and stays
// as it is, read where it stands (/ND) or claimed.
TEST_F(ClaimTest, AQdxStaThatCannotBeReadIsLeftAsItIs) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "/ND" : "claimed");
    settings_.DeleteUpdate = !in_place;
    LayOut({{"elsewhere", "SECRET.ZIP\r\n"}});
    fs::create_symlink("elsewhere", File("QDX.STA"));
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_),
              kRead + "! Unable to read QDX.STA: a symbolic link, not a regular file\n");
    EXPECT_EQ(Board(dir_.Path()),
              (Files{{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDX.STA", "<link>"}, {"elsewhere", "SECRET.ZIP\r\n"}}));
    if (geteuid() == 0) continue;  // root reads it anyway
    LayOut({{"QDX.STA", "A.ZIP\r\n"}});
    fs::permissions(File("QDX.STA"), fs::perms::none);
    EXPECT_EQ(Pass("QDXTOP.DAT", settings_), kRead + "! Unable to read QDX.STA: " + ErrorText(EACCES) + "\n");
    fs::permissions(File("QDX.STA"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDX.STA", "A.ZIP\r\n"}}));
  }
}
#endif

// Where the file system renames only by replacing and has no hard links,
// the claim still works (the lock keeps its name free); only a put-back is
// refused, and the claim then stays for the next run.
TEST_F(ClaimTest, WithoutRenameThatNeverReplacesOrLinksNothingIsLost) {
  FaultRefuseNoReplace(true);
  ExpectRun({{"QDX.STA", "A.ZIP\r\n"}}, kRead + kUpdate + ": Updating A.ZIP to 5\n" + kWrite,
            {{"QDXTOP.DAT", "A.ZIP 5\r\n"}});
  // The save refused: the claim cannot go back, and waits.
  LayOut({{"QDX.STA", "A.ZIP\r\n"}});
  fs::create_directory(File("QDXTOP.DAT.new"));
  Pass("QDXTOP.DAT", settings_);
  EXPECT_EQ(Board(dir_.Path()),
            (Files{{"QDXTOP.DAT", "A.ZIP 4\r\n"}, {"QDXTOP.DAT.new", "<dir>"}, {"QDX.STA.QDXTOP.DAT.claimed", "A.ZIP\r\n"}}));
  fs::remove(File("QDXTOP.DAT.new"));
  WriteBytes(File("QDX.STA"), "B.ZIP\r\n");
  Pass("QDXTOP.DAT", settings_);
  FaultRefuseNoReplace(false);
  EXPECT_EQ(Board(dir_.Path()), (Files{{"QDXTOP.DAT", "A.ZIP 5\r\nB.ZIP 1\r\n"}}));
}

}  // namespace
}  // namespace qdx
