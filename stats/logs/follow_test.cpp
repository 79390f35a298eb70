#include "stats/logs/follow.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "stats/logs/gzip_test_support.h"
#include "util/arena.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ConsoleCapture;
using testing_support::Gzip;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;
namespace fs = std::filesystem;
using Counts = std::map<string, int>;

string Line(const string& name) { return "D- downloaded " + name + " (10 bytes) from Main\n"; }

void Append(const string& path, const string& bytes) { WriteBytes(path, (fs::exists(path) ? ReadBytes(path) : "") + bytes); }

// `count` download lines of names that differ from each other, as a
// server's lines do, so that no two files begin alike by chance; and the
// counts they make.
string NameOf(const string& stem, int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", i);
  return stem + number + ".ZIP";
}
string Lines(const string& stem, int from, int count) {
  string lines;
  for (int i = from; i < from + count; ++i) lines += Line(NameOf(stem, i));
  return lines;
}
Counts CountsOf(const string& stem, int from, int count, Counts counts = {}) {
  for (int i = from; i < from + count; ++i) ++counts[NameOf(stem, i)];
  return counts;
}

// Runs of the log pass over the same positions, as nightly runs would make
// them, each with the positions committed by the one before (through their
// text, as the file keeps them).
class DownloadLogsTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    LogSetEcho(true);
    ArenaRelease();
    fs::create_directory("logs");
  }
  void TearDown() override {
    ClearList(&list_);
    ArenaRelease();
    LogReset();
  }

  string Log(const string& name) const { return "logs/" + name; }

  void Follow(const string& format, const string& path) { settings_.DownloadLogs.push_back({format, path}); }

  // A board of its own for each case of a table: no logs, no positions.
  void FreshBoard() {
    fs::remove_all("logs");
    fs::create_directory("logs");
    positions_ = LogPositions();
    settings_ = RunSettings();
  }

  // After what a case did: a line the log gains is counted once, and then
  // nothing more.
  void ExpectOnlyWhatComesNext(const string& log) {
    Append(log, Lines("E", 0, 1));
    string said = Run();
    EXPECT_EQ(counts_, CountsOf("E", 0, 1)) << said;
    EXPECT_EQ(Run(), "");
  }

  LogPassInput Input() const {
    LogPassInput input;
    input.Lines = &settings_.DownloadLogs;
    input.FromStart = settings_.FromStart;
    input.OwnFiles = own_;
    return input;
  }

    // One run: what it said, and the counts it added.
  string Run() {
    ConsoleCapture capture(dir_);
    bool skipped = false;
    LogPositions after;
    ClearList(&list_);
    std::uint64_t downloads = 0;
    Status status = FollowDownloadLogs(Input(), positions_, RunSink(&list_, &skipped), &after, &downloads);
    SettleList(&list_);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_FALSE(skipped);
    std::string why;
    EXPECT_TRUE(ParsePositions(FormatPositions(after), &positions_, &why)) << why;
    string said = capture.Stop();
    counts_.clear();
    for (const DownloadEntry* e = list_.Head; e != nullptr; e = e->Next) counts_[string(EntryName(e))] = e->Count;
    return said;
  }

  // A survey of the same state: it must say nothing and leave the
  // positions as they are for the run that follows.
  std::vector<LogLineSurvey> Survey() {
    ConsoleCapture capture(dir_);
    std::vector<LogLineSurvey> survey;
    string before = FormatPositions(positions_);
    LogPositions after;
    std::uint64_t downloads = 0;
    Status status = FollowDownloadLogs(Input(), positions_, SurveySink(&survey), &after, &downloads);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(FormatPositions(positions_), before);
    return survey;
  }

  void CopytruncateAtEveryOperation(const string& old);

  // What the file system does when it gives a freed identity to a new
  // file: the position recorded under `state_path` now carries the
  // identity of `file`.
  void GiveIdentity(const string& state_path, const string& file) {
    FileInfo info;
    ASSERT_TRUE(Lookup(file, &info).ok()) << file;
    int given = 0;
    for (LogSpecState& spec : positions_.Specs)
      for (LogFileState& state : spec.Files)
        if (state.Path == state_path) {
          state.Device = info.Id.Device;
          state.Inode = info.Id.Inode;
          ++given;
        }
    ASSERT_EQ(given, 1) << state_path << "\n" << FormatPositions(positions_);
  }

  TempDir dir_;
  testing_support::WorkingDirectory cwd_{dir_.Path()};
  RunSettings settings_;
  std::vector<string> own_;
  LogPositions positions_;
  DownloadList list_;
  Counts counts_;
};

TEST_F(DownloadLogsTest, AFirstRunStartsAtTheEndAndLaterRunsCountWhatCameSinceInCompleteLines) {
  string log = Log("node.log");
  WriteBytes(log, Line("OLD.ZIP") + "D- downloaded HALF");
  Follow("synchronet", log);
  EXPECT_EQ(Run(), "# Following download log from its end: logs/node.log\n");
  EXPECT_TRUE(counts_.empty());
  // The line that was being written at the first run is counted once whole.
  Append(log, ".ZIP (1 bytes) from A\n" + Line("A.ZIP") + Line("A.ZIP") + "D- downloaded B.ZIP (1");
  EXPECT_EQ(Run(),
            "# Reading download log logs/node.log\n: Adding HALF.ZIP\n: Adding A.ZIP\n: Updating A.ZIP to 2\n");
  Append(log, " bytes) from A\r\n");
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding B.ZIP\n");
  EXPECT_EQ(Run(), "");
  EXPECT_TRUE(counts_.empty());
}

TEST_F(DownloadLogsTest, FromStartCountsTheHistoryOfALogNewToTheRun) {
  string log = Log("node.log");
  WriteBytes(log, Line("OLD.ZIP") + Line("OLD.ZIP"));
  Follow("synchronet", log);
  settings_.FromStart = true;
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding OLD.ZIP\n: Updating OLD.ZIP to 2\n");
  EXPECT_EQ(Run(), "");
}

// logrotate's rotations: the lines that the old file gained after the last
// run are read from wherever it went, then the new file from its start.
TEST_F(DownloadLogsTest, RotationsLoseNoLineAndCountNoneTwice) {
  struct Rotation {
    const char* Name;
    void (*Rotate)(const string& log);
    Counts Expected;
    string Said;
  };
  const std::vector<Rotation> rotations = {
      {"create",
       [](const string& log) {
         fs::rename(log, log + ".1");
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"LATE.ZIP", 1}, {"NEW.ZIP", 1}},
       "# Reading download log logs/node.log.1\n: Adding LATE.ZIP\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
      {"create with dateext",
       [](const string& log) {
         fs::rename(log, log + "-20260814");
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"LATE.ZIP", 1}, {"NEW.ZIP", 1}},
       "# Reading download log logs/node.log-20260814\n: Adding LATE.ZIP\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
      {"copytruncate",
       [](const string& log) {
         WriteBytes(log + ".1", ReadBytes(log));
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"LATE.ZIP", 1}, {"NEW.ZIP", 1}},
       "# Reading download log logs/node.log.1\n: Adding LATE.ZIP\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
      {"copytruncate, the copy compressed with gzip at once",
       [](const string& log) {
         WriteBytes(log + ".1.gz", Gzip(ReadBytes(log)));
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"LATE.ZIP", 1}, {"NEW.ZIP", 1}},
       "# Reading download log logs/node.log.1.gz\n: Adding LATE.ZIP\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
      {"create, compressed with gzip at once",
       [](const string& log) {
         WriteBytes(log + ".1.gz", Gzip(ReadBytes(log)));
         fs::remove(log);
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"LATE.ZIP", 1}, {"NEW.ZIP", 1}},
       "# Reading download log logs/node.log.1.gz\n: Adding LATE.ZIP\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
      {"create, compressed with another compression at once",
       [](const string& log) {
         WriteBytes(log + ".1.xz", "\xfd" "7zXZ compressed");
         fs::remove(log);
         WriteBytes(log, Line("NEW.ZIP"));
       },
       {{"NEW.ZIP", 1}},
       "! Log compressed, after byte 43 may be missing: logs/node.log\n"
       "# Reading download log logs/node.log\n: Adding NEW.ZIP\n"},
  };
  for (const Rotation& rotation : rotations) {
    SCOPED_TRACE(rotation.Name);
    FreshBoard();
    string log = Log("node.log");
    WriteBytes(log, Line("OLD.ZIP"));
    Follow("synchronet", log);
    Run();
    Append(log, Line("LATE.ZIP"));
    rotation.Rotate(log);
    EXPECT_EQ(Run(), rotation.Said);
    EXPECT_EQ(counts_, rotation.Expected);
    // Later lines of the new file, and none of the old one again; the
    // rotated file is let go once a run after its rotation found nothing
    // new in it.
    Append(log, Line("NEXT.ZIP"));
    Run();
    EXPECT_EQ(counts_, (Counts{{"NEXT.ZIP", 1}}));
    EXPECT_EQ(Run(), "");
    // The rotated file stays known, so that it is never taken for a new one.
    int followed = 0;
    for (const LogFileState& file : positions_.Specs.at(0).Files) followed += file.Role == LogRole::kFollowed;
    EXPECT_EQ(followed, 1);
  }
}

// Between two runs logrotate may rotate more than once (a run missed), or
// copy a log that was empty at the last run: the rotated files that came
// since hold new lines; one that begins as a live log is a backup of it.
TEST_F(DownloadLogsTest, RotatedFilesThatCameSinceTheLastRunAreCountedWhole) {
  struct Case {
    const char* Name;
    bool EmptyAtFirst;
    void (*Between)(const string& log);
    Counts Expected;  // and at most once each of the others
  };
  const std::vector<Case> cases = {
      {"copytruncate of a log empty at the last run", true,
       [](const string& log) {
         Append(log, Line("A.ZIP"));
         WriteBytes(log + ".1", ReadBytes(log));
         WriteBytes(log, Line("B.ZIP"));
       },
       {{"A.ZIP", 1}, {"B.ZIP", 1}}},
      {"copytruncate twice", false,
       [](const string& log) {
         Append(log, Line("A.ZIP"));
         WriteBytes(log + ".1", ReadBytes(log));
         WriteBytes(log, Line("B.ZIP"));
         fs::rename(log + ".1", log + ".2");
         WriteBytes(log + ".1", ReadBytes(log));
         WriteBytes(log, Line("C.ZIP"));
       },
       {{"A.ZIP", 1}, {"B.ZIP", 1}, {"C.ZIP", 1}}},
      {"create twice", false,
       [](const string& log) {
         Append(log, Line("A.ZIP"));
         fs::rename(log, log + ".1");
         WriteBytes(log, Line("B.ZIP"));
         fs::rename(log + ".1", log + ".2");
         fs::rename(log, log + ".1");
         WriteBytes(log, Line("C.ZIP"));
       },
       {{"A.ZIP", 1}, {"B.ZIP", 1}, {"C.ZIP", 1}}},
      {"a backup beside the log", false,
       [](const string& log) {
         Append(log, Line("A.ZIP"));
         WriteBytes(log + ".bak", ReadBytes(log));
         Append(log, Line("B.ZIP"));
       },
       {{"A.ZIP", 1}, {"B.ZIP", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshBoard();
    string log = Log("node.log");
    // Rotations from before the first run are history, not counted.
    WriteBytes(log + ".3", Line("OLD.ZIP"));
    WriteBytes(log, c.EmptyAtFirst ? "" : Line("OLD.ZIP"));
    Follow("synchronet", log);
    Run();
    c.Between(log);
    Run();
    EXPECT_EQ(counts_, c.Expected);
    EXPECT_EQ(Run(), "");
  }
}

// A rotated file is read on for as long as it gains lines: a board that
// has not reopened its log yet loses nothing. Its log not there yet is no
// loss either.
TEST_F(DownloadLogsTest, ABoardStillWritingToItsRenamedLogIsReadOnWhileItWrites) {
  string log = Log("node.log");
  WriteBytes(log, Line("OLD.ZIP"));
  Follow("synchronet", log);
  Run();
  fs::rename(log, log + ".1");
  Append(log + ".1", Line("A.ZIP"));
  Run();
  Append(log + ".1", Line("B.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log.1\n: Adding B.ZIP\n");
  Append(log + ".1", Line("C.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log.1\n: Adding C.ZIP\n");
  EXPECT_EQ(Run(), "");
}

TEST_F(DownloadLogsTest, ANewDailyFileOfAGlobIsCountedWhole) {
  WriteBytes(Log("081326.log"), Line("OLD.ZIP"));
  WriteBytes(Log("notes.txt"), Line("NOT.ZIP"));
  Follow("synchronet", "logs/*.log");
  EXPECT_EQ(Run(), "# Following download log from its end: logs/081326.log\n");
  Append(Log("081326.log"), Line("A.ZIP"));
  WriteBytes(Log("081426.log"), Line("B.ZIP"));
  WriteBytes(Log("notes.txt"), Line("NOT.ZIP") + Line("NOT.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/081326.log\n: Adding A.ZIP\n"
                   "# Reading download log logs/081426.log\n: Adding B.ZIP\n");
  EXPECT_EQ(Run(), "");
}

TEST_F(DownloadLogsTest, TruncatedReplacedAndMissingLogsSayWhatMayBeMissingAndCountNothingTwice) {
  string log = Log("node.log");
  WriteBytes(log, Line("OLD.ZIP"));
  Follow("synchronet", log);
  Run();
  // Truncated with no copy: the new lines are new.
  WriteBytes(log, Line("A.ZIP"));
  EXPECT_EQ(Run(), "! Log truncated, after byte 43 may be missing: logs/node.log\n"
                   "# Reading download log logs/node.log\n: Adding A.ZIP\n");
  // Replaced by a file with its lines (as an editor saves): counted on.
  WriteBytes(log + ".tmp", ReadBytes(log) + Line("B.ZIP"));
  fs::rename(log + ".tmp", log);
  EXPECT_EQ(Run(), "! Log replaced by a copy, read on from byte 41: logs/node.log\n"
                   "# Reading download log logs/node.log\n: Adding B.ZIP\n");
  fs::remove(log);
  EXPECT_EQ(Run(), "! Log gone, after byte 82 may be missing: logs/node.log\n");
  WriteBytes(log, Line("D.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding D.ZIP\n");
}

// logrotate's copytruncate at any moment of a run, also while the run reads
// the log: every line is counted once, from the log or from its copy. When
// the board writes on between the copy and the emptying, a run may read
// past the copy's end, and the copy then holds nothing new (known by the
// log's first 4 KiB, so the log is longer); what a run did not read before
// the emptying is in neither file.
string rotated_log_;
bool rotated_ = false;

struct CopytruncateCase {
  const char* Name;
  void (*Rotate)(const string& what);
};
const std::vector<CopytruncateCase> kCopytruncates = {
    {"copied and emptied at once",
     [](const string&) {
       rotated_ = true;
       WriteBytes(rotated_log_ + ".1", ReadBytes(rotated_log_));
       WriteBytes(rotated_log_, "");
     }},
    {"copied, written on, emptied after the run",
     [](const string&) {
       rotated_ = true;
       WriteBytes(rotated_log_ + ".1", ReadBytes(rotated_log_));
       Append(rotated_log_, Line("MEANWHILE.ZIP"));
     }},
};

// A log that held `old` at the last run gains LATE.ZIP and is rotated by
// each way of kCopytruncates at each file operation of the next run in
// turn; two runs more follow, after NEXT.ZIP. LATE.ZIP and NEXT.ZIP count
// once, MEANWHILE.ZIP at most once, nothing of `old` at all.
void DownloadLogsTest::CopytruncateAtEveryOperation(const string& old) {
  rotated_log_ = Log("node.log");
  for (const CopytruncateCase& c : kCopytruncates) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(string(c.Name) + ", at file operation " + std::to_string(at));
      FreshBoard();
      WriteBytes(rotated_log_, old);
      Follow("synchronet", rotated_log_);
      Run();
      Append(rotated_log_, Line("LATE.ZIP"));
      rotated_ = false;
      FaultArm(0, 0);
      FaultAtOperation(at, c.Rotate);
      string said = Run();
      FaultAtOperation(0, nullptr);
      if (!rotated_) break;
      Counts total = counts_;
      if (fs::file_size(rotated_log_) > 0) WriteBytes(rotated_log_, "");
      Append(rotated_log_, Line("NEXT.ZIP"));
      for (int run = 0; run < 2; ++run) {
        said += Run();
        for (const auto& [name, count] : counts_) total[name] += count;
      }
      EXPECT_EQ(total["LATE.ZIP"], 1) << said;
      EXPECT_EQ(total["NEXT.ZIP"], 1) << said;
      EXPECT_LE(total["MEANWHILE.ZIP"], 1) << said;
      for (const auto& [name, count] : total)
        EXPECT_TRUE(name == "LATE.ZIP" || name == "NEXT.ZIP" || name == "MEANWHILE.ZIP") << name << "\n" << said;
      EXPECT_EQ(said.find("may be missing"), string::npos) << said;
      if (HasFailure()) return;
    }
  }
}

TEST_F(DownloadLogsTest, ACopytruncateAtAnyPointOfARunCountsEveryLineOnce) {
  string old;
  for (int i = 0; i < 100; ++i) old += Line("OLD.ZIP");
  CopytruncateAtEveryOperation(old);
}

// A log of exactly `size` bytes of download lines that differ from each
// other, its last line filled up with a line of no download.
string LogOfSize(std::size_t size) {
  const std::size_t line = Line(NameOf("O", 0)).size();
  std::size_t lines = size / line, rest = size % line;
  if (rest == 1 && lines > 0) {
    --lines;
    rest += line;
  }
  string log = Lines("O", 0, static_cast<int>(lines));
  string filler(rest, 'x');
  if (rest > 0) {
    filler.front() = '@';
    filler.back() = '\n';
  }
  return log + filler;
}

// The same for logs of every size from none to 10 KiB: shorter than the
// 4 KiB that a position's first bytes hash, as long, and longer, with the
// position (the last run's, and the one after LATE.ZIP) just before, at
// and just after 4 KiB.
TEST_F(DownloadLogsTest, ACopytruncateOfALogOfAnySizeAtAnyPointOfARunCountsEveryLineOnce) {
  std::vector<std::size_t> sizes = {0, 1, 2, 44, 45, 46};
  for (std::size_t size = 91; size <= 10240; size += 131) sizes.push_back(size);
  const std::size_t late = Line("LATE.ZIP").size();
  for (std::size_t edge : {kFingerprintBytes, kFingerprintBytes - late})
    for (std::size_t size : {edge - 46, edge - 45, edge - 1, edge, edge + 1, edge + 45}) sizes.push_back(size);
  for (std::size_t size : sizes) {
    SCOPED_TRACE("a log of " + std::to_string(size) + " bytes");
    const string old = LogOfSize(size);
    ASSERT_EQ(old.size(), size);
    CopytruncateAtEveryOperation(old);
    if (HasFailure()) return;
  }
}

// The position's fingerprint comes from the bytes as they were read, across
// the reader's blocks and over a line too long to be a download: the next
// run goes on from it, in the log or in its copy.
TEST_F(DownloadLogsTest, APositionAfterLongLinesAndManyBlocksIsFoundAgain) {
  string log = Log("node.log");
  WriteBytes(log, "");
  Follow("synchronet", log);
  Run();
  string lines;
  for (int i = 0; i < 30000; ++i) lines += Line(string("F") += std::to_string(i % 7) += ".ZIP");
  lines += string(std::size_t{3} << 20, 'x') + "\n" + Line("AFTER.ZIP") + "D- downloaded HALF";
  Append(log, lines);
  Run();
  EXPECT_EQ(counts_.at("AFTER.ZIP"), 1);
  Append(log, ".ZIP (1 bytes) from A\n" + Line("NEXT.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding HALF.ZIP\n: Adding NEXT.ZIP\n");
  WriteBytes(log + ".1", ReadBytes(log) + Line("LAST.ZIP"));
  WriteBytes(log, "");
  EXPECT_EQ(Run(), "# Reading download log logs/node.log.1\n: Adding LAST.ZIP\n");
}

// A line without the format's key is passed over by a search for the key,
// wherever the buffer's end cuts the lines: a key cut in two there, a line
// that holds the key and is no download, a line too long to read that
// holds it. Every line is still counted.
TEST_F(DownloadLogsTest, LinesWithoutTheFormatsKeyArePassedOverWhereverTheBufferEnds) {
  const std::size_t kBuffer = std::size_t{1} << 20;
  const string other = "D! attempted to download from Main: X.ZIP\n";
  const string keyed = "x D- downloaded NOT.ZIP (1 bytes) from Main\n";
  for (std::size_t shift : {0, 1, 2, 3, 4, 20}) {
    SCOPED_TRACE(shift);
    FreshBoard();
    string log = Log("node.log");
    WriteBytes(log, "");
    Follow("synchronet", log);
    Run();
    // The key of the download line begins `shift` bytes before the end of
    // the first buffer.
    string lines = keyed;
    std::size_t lead = kBuffer - shift - lines.size();
    std::size_t lines_count = 1;
    while (lead > 200) {
      lines += other;
      lead -= other.size();
      ++lines_count;
    }
    lines += string(lead - 1, 'y') + "\n" + Line("CUT.ZIP");
    lines += string(kBuffer + 10, 'z') + " D- downloaded LONG.ZIP (1 bytes) from Main\n" + Line("AFTER.ZIP") + other;
    lines_count += 5;
    Append(log, lines);
    std::vector<LogLineSurvey> survey = Survey();
    ASSERT_EQ(survey.size(), 1u);
    ASSERT_EQ(survey[0].Files.size(), 1u);
    EXPECT_EQ(survey[0].Files[0].Lines, lines_count);
    EXPECT_EQ(survey[0].Files[0].Downloads, 2u);
    Run();
    EXPECT_EQ(counts_, (Counts{{"CUT.ZIP", 1}, {"AFTER.ZIP", 1}}));
    ExpectOnlyWhatComesNext(log);
  }
}

// A line that ends in its format's word for no download (Mystic's
// " FAILED", with or without a CR) is counted and passed over unread;
// a name that only ends in its letters is still a download.
TEST_F(DownloadLogsTest, LinesEndingInTheFormatsWordForNoDownloadArePassedOver) {
  string log = Log("node.log");
  WriteBytes(log, "");
  Follow("mystic", log);
  Run();
  const string stamp = "Nov 10 2013 13:16 ";
  Append(log, stamp + "Download: A.ZIP FAILED\r\n" + stamp + "Downloaded: B.FAILED\r\n" + stamp +
                  "Downloaded: C.ZIP FAILED\n" + " FAILED\n" + "\r\n" + stamp + "Download: D.ZIP\n" + stamp +
                  "Downloaded: E.ZIP FAILED \r\n");
  std::vector<LogLineSurvey> survey = Survey();
  ASSERT_EQ(survey.size(), 1u);
  ASSERT_EQ(survey[0].Files.size(), 1u);
  EXPECT_EQ(survey[0].Files[0].Lines, 7u);
  EXPECT_EQ(survey[0].Files[0].Downloads, 2u);
  Run();
  EXPECT_EQ(counts_, (Counts{{"B.FAILED", 1}, {"D.ZIP", 1}}));
  Append(log, stamp + "Download: F.ZIP FAILED\r\n" + stamp + "Downloaded: G.ZIP\r\n");
  Run();
  EXPECT_EQ(counts_, (Counts{{"G.ZIP", 1}}));
  EXPECT_EQ(Run(), "");
}

TEST_F(DownloadLogsTest, ALogChangedBeforeItsPositionIsCountedOnFromItsEnd) {
  string log = Log("node.log");
  string lines;
  for (int i = 100; i < 300; ++i) lines += Line(string("F") += std::to_string(i) += ".ZIP");
  WriteBytes(log, lines);
  Follow("synchronet", log);
  Run();
  // Its first 4 KiB the same: not written anew, so what follows is not
  // known to be new.
  string changed = lines;
  changed[changed.find("F250.ZIP")] = 'G';
  WriteBytes(log, changed + Line("A.ZIP"));
  EXPECT_EQ(Run(), "! Log changed before byte " + std::to_string(lines.size()) + ", read on from its end: logs/node.log\n"
                       "# Following download log from its end: logs/node.log\n");
  EXPECT_TRUE(counts_.empty());
  Append(log, Line("B.ZIP"));
  Run();
  EXPECT_EQ(counts_, (Counts{{"B.ZIP", 1}}));
}

TEST_F(DownloadLogsTest, LinesThatNameALogTwiceOrAnUnknownFormatCountNothingTwice) {
  string log = Log("node.log");
  WriteBytes(log, "");
  Follow("synchronet", log);
  Follow("Synchronet", log);
  Follow("synchronet", "logs/node.*");
  Follow("apache", log);
  EXPECT_EQ(Run(), "# Following download log from its end: logs/node.log\n! Unknown download log format apache: logs/node.log\n");
  Append(log, Line("A.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding A.ZIP\n! Unknown download log format apache: logs/node.log\n");
  // Without the line that followed it, the glob's line follows it on.
  settings_.DownloadLogs.erase(settings_.DownloadLogs.begin());
  Append(log, Line("B.ZIP"));
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding B.ZIP\n! Unknown download log format apache: logs/node.log\n");
}

TEST_F(DownloadLogsTest, WhatIsNoRegularFileIsNotRead) {
  fs::create_directory(Log("node.log"));
  Follow("synchronet", Log("node.log"));
  Follow("synchronet", "logs/*");
  EXPECT_EQ(Run(), "! Unable to read download log logs/node.log: " +
                       FailureReason(NotRegularStatus(NodeKind::kDirectory, "")) + "\n");
}

// What --check shows is this survey: for every state of the logs it must
// name the files the next run reads, from where, and the downloads it then
// counts, with the run's own "!" lines.
TEST_F(DownloadLogsTest, ASurveyFindsWhatTheNextRunCountsAndTouchesNothing) {
  string log = Log("node.log");
  WriteBytes(log, Line("OLD.ZIP") + "D- downloaded HALF");
  Follow("synchronet", log);
  Follow("synchronet", "logs/node.*");
  Follow("synchronet", "logs/*.txt");
  Follow("mystic", Log("node1.log"));
  Follow("sbbs", log);
  auto totals = [](const std::vector<LogLineSurvey>& survey) {
    std::uint64_t downloads = 0;
    for (const LogLineSurvey& line : survey)
      for (const LogFileSurvey& file : line.Files) downloads += file.Downloads;
    return downloads;
  };
  const string unknown = "! Unknown download log format sbbs: logs/node.log";

  std::vector<LogLineSurvey> first = Survey();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_TRUE(first[0].FormatRead && !first[0].Known && first[0].Elsewhere == 0);
  ASSERT_EQ(first[0].Files.size(), 1u);
  EXPECT_EQ(first[0].Files[0].Path, log);
  EXPECT_TRUE(first[0].Files[0].AtEnd);
  EXPECT_EQ(first[0].Files[0].From, Line("OLD.ZIP").size());
  // The glob matches the log that the first line reads; the second finds none.
  EXPECT_TRUE(first[1].Elsewhere == 1 && first[1].Files.empty());
  EXPECT_TRUE(first[2].Elsewhere == 0 && first[2].Files.empty() && !first[2].Missing && first[2].Problems.empty());
  EXPECT_TRUE(first[3].Missing && first[3].Problems.empty());
  EXPECT_FALSE(first[4].FormatRead);
  EXPECT_EQ(first[4].Problems, std::vector<string>{unknown});
  // A log never there yet (a server writes it at its first transfer) is no
  // loss: no "!" line.
  EXPECT_EQ(Run(), "# Following download log from its end: logs/node.log\n" + unknown + "\n");

  // Rotated by rename since: the old file's late lines, then the new one.
  Append(log, ".ZIP (1 bytes) from A\n" + Line("A.ZIP") + "D! failed B.ZIP\n");
  fs::rename(log, log + ".1");
  WriteBytes(log, Line("C.ZIP") + Line("C.ZIP") + "D- downloaded D");
  std::vector<LogLineSurvey> later = Survey();
  ASSERT_EQ(later[0].Files.size(), 2u);
  EXPECT_TRUE(later[0].Known);
  EXPECT_EQ(later[0].Files[0].Path, log + ".1");
  EXPECT_EQ(later[0].Files[0].From, Line("OLD.ZIP").size());
  EXPECT_EQ(later[0].Files[0].Lines, 3u);
  EXPECT_EQ(later[0].Files[0].Downloads, 2u);
  EXPECT_EQ(later[0].Files[1].Path, log);
  EXPECT_FALSE(later[0].Files[1].AtEnd);
  EXPECT_EQ(later[0].Files[1].From, 0u);
  EXPECT_EQ(later[0].Files[1].Lines, 2u);
  EXPECT_EQ(later[0].Files[1].Downloads, 2u);
  Run();
  EXPECT_EQ(counts_, (Counts{{"HALF.ZIP", 1}, {"A.ZIP", 1}, {"C.ZIP", 2}}));
  EXPECT_EQ(totals(later), 4u);

  // Gone: the run's own line.
  fs::remove(log);
  std::vector<LogLineSurvey> gone = Survey();
  EXPECT_EQ(gone[0].Problems, std::vector<string>{"! Log gone, after byte " + std::to_string(2 * Line("C.ZIP").size()) +
                                                  " may be missing: logs/node.log"});
  EXPECT_EQ(totals(gone), 0u);
}

// A rotated file that holds the log's lines since the last run and cannot
// be read one night: the log's position stays for the night after, which
// reads the rotated file on from it. Nothing is counted twice.
TEST_F(DownloadLogsTest, ARotatedFileThatCannotBeReadKeepsTheLogsPositionForTheNextRun) {
  for (const char* rotated : {"node.log.1", "node.log.1.gz"}) {
    for (const char* failing : {"opening", "reading"}) {
      SCOPED_TRACE(string(rotated) + ", " + failing + " it fails");
      const string what = string(failing) + " " + Log(rotated);
      bool failed = false;
      for (int at = 1; !failed && at < 100; ++at) {
        FreshBoard();
        string log = Log("node.log");
        WriteBytes(log, Lines("O", 0, 20));
        Follow("synchronet", log);
        Run();
        Append(log, Lines("A", 0, 5));
        if (string(rotated).ends_with(".gz")) {
          WriteBytes(Log(rotated), Gzip(ReadBytes(log)));
          fs::remove(log);
        } else {
          fs::rename(log, Log(rotated));
        }
        WriteBytes(log, Lines("B", 0, 3));
        FaultArm(at, EIO);
        string said = Run();
        failed = FaultFired() && FaultWhat() == what;
        FaultArm(0, 0);
        if (!failed) continue;
        Counts total = counts_;
        said += Run();
        for (const auto& [name, count] : counts_) total[name] += count;
        EXPECT_EQ(total, CountsOf("A", 0, 5, CountsOf("B", 0, 3))) << said;
      }
      EXPECT_TRUE(failed) << what << " never failed";
    }
  }
}

// The file system gives a freed identity (device and inode) to the next new
// file. A position whose identity a new file took says nothing of that
// file: its lines are new, and the lines of the position's own file, in its
// copy wherever that is, are not counted again.
TEST_F(DownloadLogsTest, ANewLogWithTheIdentityOfAnOldRotatedFileIsCountedFromItsStart) {
  struct Case {
    const char* Name;
    int NewLines;      // the new log's, fewer or more than the old file's position
    bool Compressed;   // the old rotated file compressed into node.log.2.gz, not deleted
  };
  const std::vector<Case> cases = {
      {"a short new log, the old file deleted", 1, false},
      {"a new log longer than the old file's position, the old file deleted", 60, false},
      {"a short new log, the old file compressed", 1, true},
      {"a new log longer than the old file's position, the old file compressed", 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshBoard();
    string log = Log("node.log");
    WriteBytes(log, Lines("O", 0, 20));
    Follow("synchronet", log);
    Run();
    Append(log, Lines("A", 0, 5));
    fs::rename(log, log + ".1");
    WriteBytes(log, Lines("B", 0, 5));
    Run();
    ASSERT_EQ(counts_, CountsOf("A", 0, 5, CountsOf("B", 0, 5)));
    // logrotate's create again: the old .1 goes, and the new log takes its
    // identity.
    Append(log, Lines("C", 0, 3));
    if (c.Compressed) WriteBytes(log + ".2.gz", Gzip(ReadBytes(log + ".1")));
    fs::remove(log + ".1");
    fs::rename(log, log + ".1");
    WriteBytes(log, Lines("D", 0, c.NewLines));
    GiveIdentity(log + ".1", log);
    string said = Run();
    EXPECT_EQ(counts_, CountsOf("C", 0, 3, CountsOf("D", 0, c.NewLines))) << said;
    EXPECT_EQ(said.find("!"), string::npos) << said;
    ExpectOnlyWhatComesNext(log);
  }
}

// copytruncate with compress and delaycompress: the old .1 is compressed
// into .2.gz and the new copy, made right after, takes the old .1's
// identity. The copy is known by its bytes as the log's, read on from the
// log's position; the old .1's lines, in .2.gz, were counted.
TEST_F(DownloadLogsTest, ANewCopyWithTheIdentityOfTheOldFirstRotatedFileIsReadOnFromTheLogsPosition) {
  for (int later : {3, 60}) {  // the new copy shorter or longer than the old .1's position
    SCOPED_TRACE(std::to_string(later) + " lines since the last run");
    FreshBoard();
    string log = Log("node.log");
    WriteBytes(log, Lines("O", 0, 20));
    Follow("synchronet", log);
    Run();
    Append(log, Lines("A", 0, 5));
    WriteBytes(log + ".1", ReadBytes(log));
    WriteBytes(log, Lines("B", 0, 5));
    Run();
    ASSERT_EQ(counts_, CountsOf("A", 0, 5, CountsOf("B", 0, 5)));
    Append(log, Lines("C", 0, later));
    WriteBytes(log + ".2.gz", Gzip(ReadBytes(log + ".1")));
    fs::remove(log + ".1");
    WriteBytes(log + ".1", ReadBytes(log));
    WriteBytes(log, Lines("D", 0, 2));
    GiveIdentity(log + ".1", log + ".1");
    string said = Run();
    EXPECT_EQ(counts_, CountsOf("C", 0, later, CountsOf("D", 0, 2))) << said;
    EXPECT_EQ(said.find("!"), string::npos) << said;
    ExpectOnlyWhatComesNext(log);
  }
}

// An edit of a log before its position (sed -i, which writes a new file
// under the log's name, or an edit in place): what it held up to there is
// taken as counted, and only what it gains from then on is counted.
TEST_F(DownloadLogsTest, AnEditedLogIsNeverCountedAgain) {
  struct Case {
    const char* Name;
    int Lines;    // of the log; 45 bytes each
    int Changed;  // the line whose word is changed
    bool NewFile; // sed -i: a new file renamed over the log
  };
  const std::vector<Case> cases = {
      {"sed -i, a word within the first 4 KiB", 200, 10, true},
      {"sed -i, a word in the first line", 200, 0, true},
      {"sed -i, a word after the first 4 KiB", 200, 150, true},
      {"sed -i on a log shorter than 4 KiB", 40, 20, true},
      {"in place, a word within the first 4 KiB", 200, 10, false},
      {"in place, a word in the first line", 200, 0, false},
      {"in place on a log shorter than 4 KiB", 40, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshBoard();
    string log = Log("node.log");
    const string lines = Lines("F", 0, c.Lines);
    WriteBytes(log, lines);
    Follow("synchronet", log);
    Run();
    string edited = lines;
    const std::size_t at = edited.find(NameOf("F", c.Changed));
    ASSERT_NE(at, string::npos);
    edited[at] = 'G';
    if (c.NewFile) {
      WriteBytes(log + ".sed", edited);
      fs::rename(log + ".sed", log);
    } else {
      WriteBytes(log, edited);
    }
    EXPECT_EQ(Run(), "! Log changed before byte " + std::to_string(lines.size()) + ", read on from its end: logs/node.log\n"
                     "# Following download log from its end: logs/node.log\n");
    EXPECT_TRUE(counts_.empty());
    Append(log, Line("LATER.ZIP"));
    EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding LATER.ZIP\n");
    EXPECT_EQ(Run(), "");
  }
}

// The program's own files beside the logs (its activity log, the data
// file and what stands beside it, QDX.STA and its claims) are never read,
// whether a glob matches them or a line names them; a line that names one
// plainly says so.
TEST_F(DownloadLogsTest, TheProgramsOwnFilesAreNeverReadAsLogs) {
  const std::vector<string> own = {"qdxtop.log", "STATS.log", "STATS.log.logs", "STATS.log.new", "STATS.log.commit"};
  const std::vector<string> update = {"QDX.STA", "QDX.STA.claimed", "QDX.STA.STATS.log.claimed",
                                      "QDX.STA.STATS.log.12.counted", "QDX.STA.counted"};
  WriteBytes(Log("node.log"), Line("OLD.ZIP"));
  for (const string& name : own) WriteBytes(Log(name), Line("OWN.ZIP"));
  for (const string& name : update) WriteBytes(Log(name), Line("OWN.ZIP"));
  // The activity log by another name than the directory's: known by its identity.
  own_ = {"logs/./qdxtop.log", Log("STATS.log"), Log("STATS.log.logs"), Log("STATS.log.new"), Log("STATS.log.commit")};
  Follow("synchronet", "logs/*.log");
  Follow("synchronet", "logs/QDX*");
  Follow("synchronet", "logs/STATS*");
  Follow("synchronet", Log("qdxtop.log"));
  Follow("synchronet", Log("STATS.log"));
  Follow("synchronet", Log("QDX.STA"));
  Follow("synchronet", Log("QDX.STA.claimed"));
  settings_.FromStart = true;
  EXPECT_EQ(Run(), "# Reading download log logs/node.log\n: Adding OLD.ZIP\n"
                   "! Not read, a file of qdxtop's own: logs/qdxtop.log\n"
                   "! Not read, a file of qdxtop's own: logs/STATS.log\n"
                   "! Not read, a file of qdxtop's own: logs/QDX.STA\n"
                   "! Not read, a file of qdxtop's own: logs/QDX.STA.claimed\n");
  // Nor later, when they have grown, as files new to known lines.
  Append(Log("node.log"), Line("NEW.ZIP"));
  for (const string& name : own) Append(Log(name), Line("OWN.ZIP"));
  for (const string& name : update) Append(Log(name), Line("OWN.ZIP"));
  Run();
  EXPECT_EQ(counts_, (Counts{{"NEW.ZIP", 1}}));
  for (const LogSpecState& spec : positions_.Specs)
    for (const LogFileState& file : spec.Files) EXPECT_EQ(file.Path, Log("node.log")) << spec.Key;
}

}  // namespace
}  // namespace qdx
