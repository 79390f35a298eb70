// Whole runs on a board that counts a download log beside QDX.STA, in which
// every file operation fails in turn (the log's listing, opening, reading,
// the positions file, the data file, the commit). Whatever failed, the run
// ends normally or with its error number, never counts silently short, and
// the run after it, as the next night brings, leaves the data file with
// every line of QDX.STA and of the log counted exactly once, the log as it
// was, and no stray file.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/fault/board.h"
#include "stats/logs/gzip_test_support.h"

namespace qdx::testing {
namespace {

using testing_support::Gzip;

constexpr char kBoardLog[] = "node.log";
constexpr char kPositions[] = "STATS.DAT.logs";
constexpr char kRotatedLog[] = "node.log.1.gz";

constexpr char kControlText[] =
    "QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\nDOWNLOADLOG synchronet node.log\r\n";

std::string Name(const char* format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string DataOf(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) text += name + " " + std::to_string(count) + "\r\n";
  return text;
}

std::map<std::string, int> ParseData(const std::string& text) {
  std::map<std::string, int> counts;
  for (const std::string& line : Lines(text)) {
    const std::size_t blank = line.rfind(' ');
    counts[line.substr(0, blank)] = std::stoi(line.substr(blank + 1));
  }
  return counts;
}

struct LogBoard {
  Files Board;
  std::map<std::string, int> Final;  // the counts once everything is counted
  std::map<std::string, std::uint64_t> Downloads;  // what QDX.STA and the log hold
  // With a history: its sums once everything is counted; empty: no history is checked.
  std::map<std::string, std::uint64_t> History;
};

// A log of more than one of the run's 1 MiB reads, with downloads of old
// and new names between other lines, and a last line still being written.
LogBoard MakeBoard() {
  LogBoard made;
  std::string data, update, log;
  for (int i = 0; i < 2000; ++i) {
    data += Name("FILE%05d.ZIP ", i) + std::to_string(i % 50) + "\r\n";
    made.Final[Name("FILE%05d.ZIP", i)] = i % 50;
  }
  for (int j = 0; j < 300; ++j) {
    std::string name = Name(j % 3 ? "FILE%05d.ZIP" : "UPD%03d.ZIP", j % 3 ? (j * 7) % 2000 : j % 40);
    update += name + "\r\n";
    ++made.Final[name];
    ++made.Downloads[name];
  }
  for (int j = 0; j < 12000; ++j) {
    std::string name = Name(j % 4 ? "FILE%05d.ZIP" : "LOG%03d.ZIP", j % 4 ? (j * 13) % 2000 : j % 90);
    log += "D- downloaded " + name + " (1,234 bytes) from Main Games\r\n";
    log += "@  21:05  Thu Aug 14 2026  Node   1  logon of a caller with a long line of text here\r\n";
    ++made.Final[name];
    ++made.Downloads[name];
  }
  log += "D- downloaded HALF.ZIP (12 by";
  made.Board = Files{{kControl, kControlText}, {kData, data}, {kUpdate, update}, {kBoardLog, log}};
  return made;
}

bool Known(const std::string& name) {
  return name == kControl || name == kData || name == kDisplay || name == kLog || name == kBoardLog ||
         name == kPositions || name == kRotatedLog || name == kHistory;
}

// The board's download logs, which no run may change.
Files LogsOf(const Files& files) {
  Files logs;
  for (const auto& [name, bytes] : files)
    if (name.rfind(kBoardLog, 0) == 0) logs[name] = bytes;
  return logs;
}

// Every file operation of a run on `board` fails in turn; the run after
// each must count every download once. Returns how often each operation
// was made to fail.
std::map<std::string, int> SweepEveryOperation(Scratch* scratch, const LogBoard& made, const std::vector<std::string>& args) {
  std::map<std::string, int> seen;
  FaultArm(0, 0);
  Outcome reference = scratch->Run(made.Board, args);
  const int operations = FaultCount();
  EXPECT_EQ(reference.Code, 0) << reference.Out;
  EXPECT_EQ(Lookup(reference.After, kData), DataOf(made.Final));
  if (!made.History.empty()) {
    EXPECT_TRUE(HistorySums(Lookup(reference.After, kHistory)) == made.History);
  }
  if (::testing::Test::HasFailure()) return seen;
  int points = 0;
  for (int k = 1; k <= 100000; ++k) {
    FaultArm(k, EIO);
    Outcome run = scratch->Run(made.Board, args);
    const bool fired = FaultFired();
    const std::string what = FaultWhat();
    FaultArm(0, 0);
    if (!fired) break;
    ++points;
    ++seen[what];
    SCOPED_TRACE("operation " + std::to_string(k) + ": " + what);
    EXPECT_TRUE(run.Code == 0 || run.Code == EIO) << run.Code << " " << run.Out;
    EXPECT_EQ(LogsOf(run.After), LogsOf(made.Board)) << "the log was changed";
    // A run that ends normally but did not count the log must say so.
    if (run.Code == 0 && Lookup(run.After, kData) != DataOf(made.Final)) {
      EXPECT_NE(run.Err.find("\n! "), std::string::npos) << "failure of " << what << " not told";
    }
    Outcome next = scratch->Run(run.After, args);
    EXPECT_EQ(next.Code, 0) << next.Out;
    EXPECT_EQ(Lookup(next.After, kData), DataOf(made.Final)) << "not every download once\n" << run.Err << next.Err;
    if (!made.History.empty()) {
      EXPECT_TRUE(HistorySums(Lookup(next.After, kHistory)) == made.History)
          << "the history is not every download once\n" << run.Err << next.Err;
    }
    EXPECT_EQ(LogsOf(next.After), LogsOf(made.Board)) << "the log was changed";
    for (const auto& [name, bytes] : next.After) EXPECT_TRUE(Known(name)) << "stray file " << name;
    if (::testing::Test::HasFailure()) return seen;
  }
  EXPECT_EQ(points, operations);
  std::printf("[ sweep    ] download log: %d fault points\n", points);
  return seen;
}

TEST(LogFaultSweep, EveryFileOperationFailsInTurnThenTheNextRunCountsEverythingOnce) {
  Scratch scratch;
  LogBoard made = MakeBoard();
  std::map<std::string, int> seen = SweepEveryOperation(&scratch, made, {"--from-start"});
  if (::testing::Test::HasFailure()) return;
  for (const char* operation : {"listing .", "opening node.log", "reading node.log", "opening STATS.DAT.logs",
                                "creating STATS.DAT.logs.new", "writing STATS.DAT.logs.new",
                                "renaming STATS.DAT.logs.new"})
    EXPECT_GE(seen[operation], 1) << operation << " was never made to fail";
  EXPECT_GE(seen["reading node.log"], 2) << "the log fits one read";
}

// With a history, its new copy is written after the positions' and renamed
// after them: a failure between the two leaves neither counted without the
// other.
TEST(LogFaultSweep, WithAHistoryEveryDownloadIsOnceInItToo) {
  Scratch scratch;
  LogBoard made = MakeBoard();
  made.Board[kControl] += "HISTORYDAYS 30\r\n";
  made.History = made.Downloads;
  std::map<std::string, int> seen = SweepEveryOperation(&scratch, made, {"--from-start"});
  if (::testing::Test::HasFailure()) return;
  for (const char* operation : {"writing STATS.DAT.logs.new", "creating STATS.DAT.days.new",
                                "writing STATS.DAT.days.new", "renaming STATS.DAT.logs.new",
                                "renaming STATS.DAT.days.new", "opening STATS.DAT.days"})
    EXPECT_GE(seen[operation], 1) << operation << " was never made to fail";
}

// The log followed by a run before, then rotated by logrotate's create and
// compressed with gzip before the next: its lines since, the end of the
// line that was being written among them, are in node.log.1.gz (more than
// one of the run's reads, uncompressed), and a new log has begun. The run
// reads the compressed file and commits the positions it kept.
TEST(LogFaultSweep, AGzipFileOfTheLogsLinesSinceTheLastRunIsCountedOnceWhateverFails) {
  Scratch scratch;
  LogBoard made = MakeBoard();
  Files first = made.Board;
  first.erase(kUpdate);
  Outcome established = scratch.Run(first, {});
  ASSERT_EQ(established.Code, 0) << established.Out;
  ASSERT_TRUE(Lookup(established.After, kPositions).has_value());

  LogBoard rotated;
  rotated.Board = established.After;
  std::map<std::string, int> final = ParseData(*Lookup(established.After, kData));
  for (const std::string& line : Lines(*Lookup(made.Board, kUpdate))) ++final[line];
  std::string since = "tes) from Main Games\r\n";
  ++final["HALF.ZIP"];
  for (int j = 0; j < 12000; ++j) {
    std::string name = Name(j % 3 ? "FILE%05d.ZIP" : "GZ%03d.ZIP", j % 3 ? (j * 17) % 2000 : j % 70);
    since += "D- downloaded " + name + " (1,234 bytes) from Main Games\r\n";
    since += "@  21:05  Thu Aug 14 2026  Node   1  logon of a caller with a long line of text here\r\n";
    ++final[name];
  }
  std::string fresh;
  for (int j = 0; j < 50; ++j) {
    std::string name = Name("NEW%02d.ZIP", j % 8);
    fresh += "D- downloaded " + name + " (1,234 bytes) from Main Games\r\n";
    ++final[name];
  }
  rotated.Board[kRotatedLog] = Gzip(*Lookup(made.Board, kBoardLog) + since);
  rotated.Board[kBoardLog] = fresh;
  rotated.Board[kUpdate] = *Lookup(made.Board, kUpdate);
  rotated.Final = final;
  std::map<std::string, int> seen = SweepEveryOperation(&scratch, rotated, {});
  if (::testing::Test::HasFailure()) return;
  for (const char* operation : {"opening node.log.1.gz", "reading node.log.1.gz", "opening node.log",
                                "renaming STATS.DAT.logs.new"})
    EXPECT_GE(seen[operation], 1) << operation << " was never made to fail";
  EXPECT_GE(seen["reading node.log.1.gz"], 2) << "the compressed file fits one read";
}

}  // namespace
}  // namespace qdx::testing
