// Whole runs in which every file operation fails in turn, in which a Ctrl-C
// comes during each file operation in turn, and with every amount of list
// memory up to what the board needs. Whatever fails, the run must end with
// the data file old or complete new, QDX.STA there exactly when the data file
// does not yet hold its counts, no stray file, and the operator told what
// happened.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/status.h"
#include "stats/history.h"
#include "tests/fault/board.h"
#include "util/arena.h"

namespace qdx::testing {
namespace {

// Where the claimed QDX.STA waits between the two renames of the commit.
constexpr char kCounted[] = "QDX.STA.counted";

// Longer than the control file's 128-byte buffer, so that it takes several reads.
constexpr char kControlText[] =
    "; Nightly statistics of the board: the data file, the display file\r\n"
    "; and the activity log all live in the board's own directory.\r\n"
    "QDXSTATFILE STATS.DAT\r\n"
    "TOPTEN TOP.BBS\r\n"
    "LOGFILE QDXTOP.LOG\r\n"
    "LOGLEVEL 6\r\n"
    "TOP 10\r\n";

// The display file's further forms, named after the control file's lines.
const char* const kFormFiles[] = {"TOP.ANS", "TOP.UTF", "TOP.MSG", "TOP.PIP",
                                  "TOP.PCB", "TOP.TXT", "TOP.HTM", "TOP.JSN"};
const std::string kAllFormsControlText = std::string(kControlText) +
                                         "TOPTENANSI TOP.ANS\r\nTOPTENUTF8 TOP.UTF\r\nTOPTENCTRLA TOP.MSG\r\n"
                                         "TOPTENPIPE TOP.PIP\r\nTOPTENPCB TOP.PCB\r\nTOPTENASCII TOP.TXT\r\n"
                                         "TOPTENHTML TOP.HTM\r\nTOPTENJSON TOP.JSN\r\n";

bool IsFormFile(const std::string& name) {
  for (const char* form : kFormFiles)
    if (name == form) return true;
  return false;
}

// An earlier run's section, ended by end-of-file marks that the log cuts.
constexpr char kOldLog[] =
    "\r\n+ 01 Jan 00:00:00 QDXT Begin, QDXTOP v1.06 (mem=1024K)\r\n"
    "+ 01 Jan 00:00:01 QDXT End.  (length=0:01, mem=1024K)\r\n\x1A\x1A";

// The last line of every display file.
const std::string kDisplayEnd = "\x16\x01\x10\x8F\x01\x0C\r\n";

std::string Format(const char* format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The data file that the merge must write: the canonical lines of `data`
// (one name each) counted up by the lines of `update`, in bytewise order.
std::string MergedData(const std::string& data, const std::string& update) {
  std::map<std::string, std::int32_t> counts;
  for (const std::string& line : Lines(data)) {
    std::size_t blank = line.find(' ');
    counts[line.substr(0, blank)] = static_cast<std::int32_t>(std::stol(line.substr(blank + 1)));
  }
  for (const std::string& line : Lines(update))
    counts[line] = static_cast<std::int32_t>(static_cast<std::uint32_t>(counts[line]) + 1u);
  std::string text;
  for (const auto& [name, count] : counts) text += name + " " + std::to_string(count) + "\r\n";
  return text;
}

// The download history beside the data file, and its new copy before the commit.
constexpr char kNewHistory[] = "STATS.DAT.days.new";

// A history of earlier days that the run adds its day to: several buffers too.
std::string OldHistory() {
  const std::int32_t today = Today();
  std::string text = "QDXTOP DOWNLOAD HISTORY 1\r\nFROM " + DayText(today - 20) + "\r\n";
  for (int back = 20; back >= 1; back -= 4) {
    text += "DAY " + DayText(today - back) + "\r\n";
    for (int i = back; i < 8000; i += 7) text += std::to_string(back) + Format(" FILE%05d.ZIP", i) + "\r\n";
  }
  return text + "END\r\n";
}

// A board whose files each take several of the 64 KiB buffers: 8000 data
// lines, 5000 downloads of old and new names (or as many as asked: 20000
// are counted in three chunks, one while the next is read and the one
// before shown), and a log with an end mark to cut; with `history`, the
// control file keeps a download history, and one of earlier days stands.
// A file area in the board's own directory, with a description file; none
// of its files is a name the board counts, so it changes no count.
constexpr char kFilesBbs[] = "FILES.BBS";
constexpr char kAreaProblem[] = "! Unable to read ./FILES.BBS: ";
constexpr char kAreaListing[] = "! Unable to read file area .: ";

Files SweepBoard(int downloads = 5000, bool all_forms = false, bool history = false, bool areas = false) {
  std::string data;
  for (int i = 0; i < 8000; ++i) data += Format("FILE%05d.ZIP ", i) + std::to_string((i * 37) % 500) + "\r\n";
  std::string update;
  for (int j = 0; j < downloads; ++j)
    update += (j % 5 == 4 ? Format("NEW%02d.ZIP", j % 40) : Format("FILE%05d.ZIP", (j * 7) % 8000)) + "\r\n";
  Files board{{kControl, all_forms ? kAllFormsControlText : std::string(kControlText)},
              {kData, data},
              {kUpdate, update},
              {kLog, kOldLog}};
  if (history) {
    board[kControl] += "HISTORYDAYS 30\r\n";
    board[kHistory] = OldHistory();
  }
  if (areas) {
    board[kControl] += "FILEAREA .\r\nAREANAME The board\r\nTOPAREA The board\r\n";
    board[kFilesBbs] = "STATS.DAT    the board's counts\r\n           | and more of them\r\nQDX.CTL      its settings\r\n";
  }
  return board;
}

struct Variant {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Missing;  // board files that this board lacks
  int Downloads = 5000;              // lines of QDX.STA
  bool AllForms = false;             // the control file names every form of the display
  bool History = false;              // the control file keeps a download history
  bool Areas = false;                // the control file names a file area
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.Name; }

Files Without(Files files, const std::vector<std::string>& missing) {
  for (const std::string& name : missing) files.erase(name);
  return files;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What a board and its switches promise about the data file and QDX.STA.
struct Promise {
  Files Board;
  bool Saves;          // the run rewrites the data file
  bool DeletesUpdate;  // and takes QDX.STA away
  std::string NewData;
  std::map<std::string, std::uint64_t> NewHistory;  // with a history: its sums once the run saved

  Promise(const Files& board, const std::vector<std::string>& args) : Board(board) {
    bool mecca = Has(args, "/M");
    Saves = !mecca && board.count(kUpdate) > 0;
    DeletesUpdate = Saves && !Has(args, "/ND");
    auto data = Lookup(board, kData);
    NewData = MergedData(data.value_or(""), Lookup(board, kUpdate).value_or(""));
    NewHistory = HistorySums(Lookup(board, kHistory));
    for (const std::string& line : Lines(Lookup(board, kUpdate).value_or(""))) ++NewHistory[line];
  }

  // The data file still holds what it held; a data file that did not exist
  // may have been created empty on the way, which holds no count either.
  bool DataIsOld(const Files& after) const {
    auto before = Lookup(Board, kData);
    auto now = Lookup(after, kData);
    if (!before) return !now || now->empty();
    return now == before;
  }
  bool DataIsNew(const Files& after) const { return Saves && Lookup(after, kData) == NewData; }
};

// Compares two files (or their absence) without printing whole boards.
::testing::AssertionResult SameFile(const std::optional<std::string>& actual,
                                    const std::optional<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto describe = [](const std::optional<std::string>& file) {
    return file ? std::to_string(file->size()) + " bytes" : std::string("no file");
  };
  return ::testing::AssertionFailure() << "file differs: " << describe(actual) << " where "
                                       << describe(expected) << " were expected";
}

std::vector<std::string> FailureLines(const std::string& console) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(console))
    if (!line.empty() && line[0] == '!') found.push_back(line);
  return found;
}

// The messages that a failure of this operation may give on a run that ends
// normally. An operation that is missing here must never fail silently.
const std::map<std::string, std::set<std::string>>& ExpectedConditions() {
  static std::map<std::string, std::set<std::string>> table = {
      {"opening QDX.CTL", {"! Unable to open QDX.CTL"}},
      {"opening QDXTOP.LOG",
       {"! Unable to log to QDXTOP.LOG: " + ErrorText(EIO), "! Unable to log to QDXTOP.LOG: " + ErrorText(ENOSPC)}},
      {"creating QDXTOP.LOG", {}},
      {"opening STATS.DAT",
       {"! Unable to create STATS.DAT!", "! Unable to save new stats",
        "! Unable to read STATS.DAT: " + ErrorText(EIO), "! Unable to read STATS.DAT: " + ErrorText(ENOSPC)}},
      {"creating STATS.DAT", {"! Unable to create STATS.DAT!"}},
      {"creating STATS.DAT.new", {"! Unable to save new stats"}},
      {"opening QDX.STA",
       {"! Unable to Open QDX.STA file, run QDX /S", "! Unable to read QDX.STA: " + ErrorText(EIO),
        "! Unable to read QDX.STA: " + ErrorText(ENOSPC)}},
      {"opening QDX.STA.STATS.DAT.claimed", {"! Unable to Open QDX.STA file, run QDX /S"}},
      {"creating STATS.DAT.days.new", {"! Unable to save new stats"}},
  };
  for (const char* operation : {"opening ", "reading ", "closing "}) {
    std::set<std::string>& lines = table[operation + std::string(kHistory)];
    for (int error : {EIO, ENOSPC}) lines.insert("! Unable to read " + std::string(kHistory) + ": " + ErrorText(error));
    // A file area's description file that cannot be read leaves its
    // descriptions out; nothing is counted otherwise for it.
    std::set<std::string>& area = table[operation + std::string("./") + kFilesBbs];
    for (int error : {EIO, ENOSPC}) area.insert(kAreaProblem + ErrorText(error));
  }
  for (int error : {EIO, ENOSPC}) table["listing ."].insert(kAreaListing + ErrorText(error));
  return table;
}

// Whether a log line begins with "! dd Mon hh:mm:ss QDXT".
bool IsReportStamp(std::string_view line) {
  constexpr std::string_view shape = "! 99 Aaa 99:99:99 QDXT";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    bool fits = shape[i] == '9'   ? (c >= '0' && c <= '9')
                : shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
                : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                                  : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The log file line of a fatal report: the "!" line, stamped, whole.
void ExpectReportLine(const std::string& line, const std::string& report) {
  ASSERT_TRUE(IsReportStamp(line)) << line;
  EXPECT_EQ(line.substr(22), " " + report);
}

// Lines of this run's section of the log: from the last Begin line on.
std::vector<std::string> RunSection(const std::string& log) {
  std::vector<std::string> lines = Lines(log);
  std::size_t begin = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(" QDXT Begin, ") != std::string::npos) begin = i;
  if (begin == lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.end());
}

// What this run added to the log file: everything after the earlier runs'
// text, which must be kept (up to the end mark that the log cuts).
std::string ThisRunsLog(const Files& board, const Files& after) {
  std::string before = Lookup(board, kLog).value_or("");
  std::string now = Lookup(after, kLog).value_or("");
  if (now == before) return "";
  std::string kept = before.substr(0, before.find('\x1A'));
  EXPECT_TRUE(now.starts_with(kept)) << "the log lost earlier runs' lines";
  return now.size() > kept.size() ? now.substr(kept.size()) : "";
}

bool IsEndLine(const std::string& line) {
  return line.size() > 22 && line[0] == '+' && line.substr(22).starts_with(" End.  (length=");
}

// What a failure after the commit point may leave: the commit record, and
// the claimed QDX.STA under its claim or counted name, which the next run
// finishes.
constexpr char kOwnClaim[] = "QDX.STA.STATS.DAT.claimed";
bool IsCommitResidue(const std::string& name) {
  return name == kOwnClaim || name == "STATS.DAT.commit" ||
         (name.starts_with("QDX.STA.STATS.DAT.") && name.ends_with(".counted"));
}
bool IsAfterCommit(const std::string& what) {
  return what == std::string("renaming ") + kOwnClaim || what == "deleting STATS.DAT.commit" ||
         (what.starts_with("deleting QDX.STA.STATS.DAT.") && what.ends_with(".counted"));
}

// The promise about the board's files after a run: the data file old or
// new, QDX.STA kept byte for byte exactly when the data file lacks its
// counts, and no stray file. With `leftover`, the residue of a failure
// after the commit point is allowed: the counts are in the new data file
// and QDX.STA is gone, but its claimed copy, or the commit record, could
// not be deleted. Returns whether the data file is old.
bool CheckBoardFiles(const Promise& promise, const Files& after, bool leftover) {
  const bool data_old = promise.DataIsOld(after);
  const bool data_new = promise.DataIsNew(after);
  EXPECT_TRUE(data_old || data_new) << "data file is neither old nor new";
  if (!promise.Saves) {
    EXPECT_TRUE(data_old) << "data file rewritten";
  }

  auto update = Lookup(after, kUpdate);
  auto original_update = Lookup(promise.Board, kUpdate);
  if (!original_update) {
    EXPECT_FALSE(update);
  } else if (!promise.DeletesUpdate) {
    EXPECT_TRUE(SameFile(update, original_update)) << "QDX.STA must stay";
  } else if (leftover) {
    EXPECT_TRUE(data_new);
    EXPECT_FALSE(update);
    int copies = 0;
    for (const auto& [name, bytes] : after) {
      if (!IsCommitResidue(name) || name.ends_with(".commit")) continue;
      ++copies;
      EXPECT_TRUE(SameFile(bytes, original_update)) << name;
    }
    EXPECT_LE(copies, 1);
  } else if (data_old) {
    EXPECT_TRUE(SameFile(update, original_update)) << "data file old but QDX.STA lost";
  } else {
    EXPECT_FALSE(update) << "data file new but QDX.STA still there: counted twice next time";
  }

  // The history goes with the data file: as it was beside the old one,
  // every download once beside the new one (in its new copy while that
  // waits for its rename, which the next run makes).
  if (Lookup(promise.Board, kHistory)) {
    if (data_old) {
      EXPECT_TRUE(SameFile(Lookup(after, kHistory), Lookup(promise.Board, kHistory))) << "history changed";
    } else {
      auto history = Lookup(after, kNewHistory) ? Lookup(after, kNewHistory) : Lookup(after, kHistory);
      EXPECT_TRUE(HistorySums(history) == promise.NewHistory) << "the history is not every download once";
    }
  }
  for (const auto& [name, bytes] : after) {
    bool known = name == kControl || name == kData || name == kUpdate || name == kDisplay || name == kLog ||
                 IsFormFile(name) || (leftover && IsCommitResidue(name)) || name == kHistory ||
                 (name == kNewHistory && data_new) || name == kFilesBbs;
    EXPECT_TRUE(known) << "stray file " << name;
  }
  EXPECT_TRUE(SameFile(Lookup(after, kControl), Lookup(promise.Board, kControl)));
  return data_old;
}

// Checks one run in which the operation `what` failed with `error`, against
// the promise and the same board's run without a failure.
void CheckFaultedRun(const Promise& promise, const Outcome& reference, const Outcome& run, int error,
                     const std::string& what) {
  const Files& after = run.After;
  const bool leftover = IsAfterCommit(what) && promise.DataIsNew(after);
  const bool data_old = CheckBoardFiles(promise, after, leftover);
  if (leftover) {
    EXPECT_EQ(run.Code, error);
  }
  auto update = Lookup(after, kUpdate);

  // The log is not open yet.
  const bool before_log = what.find(kControl) != std::string::npos || what == "locking .";
  const bool on_log = what.find(kLog) != std::string::npos;
  auto log = Lookup(after, kLog);
  std::vector<std::string> failures = FailureLines(run.Err);

  if (run.Code == 0) {
    EXPECT_EQ(run.Out, "");
    // A failure that the run absorbs, as an open of a data file that does
    // not exist yet, leaves everything as a run without it.
    if (failures == FailureLines(reference.Err) && Lookup(after, kData) == Lookup(reference.After, kData) &&
        update == Lookup(reference.After, kUpdate) && !before_log && !on_log)
      return;
    auto expected = ExpectedConditions().find(what);
    ASSERT_NE(expected, ExpectedConditions().end()) << "failure of " << what << " reported as success";
    std::set<std::string> allowed = expected->second;
    for (const std::string& line : FailureLines(reference.Err)) allowed.insert(line);
    // A log that is not there yet is created when it will not open, unsaid.
    bool told = expected->second.empty() || (what == std::string("opening ") + kLog && !Lookup(promise.Board, kLog));
    for (const std::string& line : failures) {
      EXPECT_TRUE(allowed.count(line)) << "unexpected message " << line;
      if (expected->second.count(line)) told = true;
    }
    EXPECT_TRUE(told) << "the operator is not told that " << what << " failed";
    if (before_log) {
      EXPECT_TRUE(SameFile(log, Lookup(promise.Board, kLog))) << "log touched before it was opened";
      EXPECT_TRUE(data_old);
      EXPECT_FALSE(Lookup(after, kDisplay));
      return;
    }
    if (!on_log) {
      ASSERT_TRUE(log);
      std::vector<std::string> section = RunSection(ThisRunsLog(promise.Board, after));
      ASSERT_FALSE(section.empty());
      EXPECT_TRUE(IsEndLine(section.back())) << section.back();
    }
    auto display = Lookup(after, kDisplay);
    // A data file that is there but cannot be read leaves the ranking
    // unknown: the display file stays as it was.
    bool unread = false;
    for (const std::string& line : failures)
      unread |= line.starts_with("! Unable to read ") && !line.starts_with("! Unable to read QDX.STA") &&
                !line.starts_with(std::string("! Unable to read ") + kHistory) && !line.starts_with(kAreaProblem) &&
                !line.starts_with(kAreaListing);
    if (unread) {
      EXPECT_TRUE(data_old);
      EXPECT_TRUE(SameFile(display, Lookup(promise.Board, kDisplay))) << "display file touched";
      return;
    }
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->ends_with(kDisplayEnd));
    EXPECT_EQ(Lines(*display).size(), 18u);
    // Every form named is complete when the run ends normally.
    for (const char* form : kFormFiles)
      if (promise.Board.at(kControl).find(form) != std::string::npos) {
        EXPECT_TRUE(SameFile(Lookup(after, form), Lookup(reference.After, form))) << form;
      }
    return;
  }

  // Fatal: the error number as exit code and one report line naming it.
  EXPECT_EQ(run.Code, error);
  std::string report = "Runtime error " + std::to_string(error) + ": " + ErrorText(error) + " (" + what + ")";
  EXPECT_EQ(run.Out, report + "\n");
  for (const std::string& line : Lines(run.Err)) {
    EXPECT_EQ(line.find("Runtime error"), std::string::npos) << "report echoed to the console";
    // Only the log's own last write comes after its End line.
    if (!on_log) {
      EXPECT_FALSE(line.starts_with("+ End.")) << "End line after a fatal error";
    }
    EXPECT_NE(line, "^C");
  }
  if (before_log) {
    EXPECT_TRUE(SameFile(log, Lookup(promise.Board, kLog))) << "log touched before it was opened";
    EXPECT_TRUE(data_old);
  } else if (!on_log) {
    ASSERT_TRUE(log);
    std::vector<std::string> section = RunSection(ThisRunsLog(promise.Board, after));
    ASSERT_FALSE(section.empty()) << "no Begin line in the log";
    ExpectReportLine(section.back(), report);
    for (const std::string& line : section) {
      EXPECT_FALSE(IsEndLine(line)) << "End line after a fatal error";
    }
  }
}

class IoErrorSweep : public ::testing::TestWithParam<Variant> {
 protected:
  void TearDown() override { FaultArm(0, 0); }
  Scratch scratch_;
};

// Runs the job once per file operation k, the k-th failing, until a run no
// longer reaches k.
TEST_P(IoErrorSweep, EveryFileOperationFailsInTurn) {
  const Variant& variant = GetParam();
  Files board = Without(SweepBoard(variant.Downloads, variant.AllForms, variant.History, variant.Areas), variant.Missing);
  Promise promise(board, variant.Args);

  FaultArm(0, 0);
  Outcome reference = scratch_.Run(board, variant.Args);
  const int operations = FaultCount();
  ASSERT_EQ(reference.Code, 0) << reference.Out;
  ASSERT_EQ(reference.Out, "");
  if (promise.Saves) {
    ASSERT_TRUE(SameFile(Lookup(reference.After, kData), promise.NewData));
    if (variant.History) {
      ASSERT_TRUE(HistorySums(Lookup(reference.After, kHistory)) == promise.NewHistory);
    }
  } else {
    ASSERT_TRUE(promise.DataIsOld(reference.After));
  }
  ASSERT_EQ(Lookup(reference.After, kUpdate).has_value(), !promise.DeletesUpdate && board.count(kUpdate) > 0);

  std::map<std::string, int> operations_seen;
  for (int error : {EIO, ENOSPC}) {
    int points = 0;
    for (int k = 1; k <= 100000; ++k) {
      FaultArm(k, error);
      Outcome run = scratch_.Run(board, variant.Args);
      const bool fired = FaultFired();
      const std::string what = FaultWhat();
      FaultArm(0, 0);
      if (!fired) break;
      ++points;
      if (error == EIO) ++operations_seen[what];
      SCOPED_TRACE("operation " + std::to_string(k) + ": " + what + ", error " + std::to_string(error));
      CheckFaultedRun(promise, reference, run, error, what);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(points, operations) << "the sweep must reach every operation of the plain run";
    std::printf("[ sweep    ] %s, %s: %d fault points\n", variant.Name, ErrorText(error).c_str(), points);
  }
  // A refill of each buffer is a fault point of its own.
  if (promise.Saves && board.count(kData)) {
    // QDX.STA is read under the claim's name unless it stays in place.
    const std::string update = promise.DeletesUpdate ? std::string("reading ") + kOwnClaim : "reading QDX.STA";
    for (const std::string& operation : {std::string("reading STATS.DAT"), update, std::string("writing STATS.DAT.new"),
                                         std::string("writing QDXTOP.LOG")})
      EXPECT_GE(operations_seen[operation], 2) << operation << ": the board fits one buffer";
  }
  // Each form's create, write and close (of the new file beside it) failed in some run.
  if (variant.AllForms) {
    for (const char* form : kFormFiles)
      for (const char* operation : {"creating ", "writing ", "closing "})
        EXPECT_GE(operations_seen[operation + std::string(form) + ".new"], 1) << operation << form;
  }
}

// The console is a pipe whose reader has gone: the first block written to it
// fails with the system's broken-pipe error, which ends the run like any
// failing file operation.
TEST(ConsoleFailure, ClosedPipeEndsTheRunWithItsErrorNumber) {
  InstallInterruptHandler();  // as main() does: EPIPE instead of SIGPIPE
#ifdef _WIN32
  const int kBrokenPipe = 232;  // ERROR_NO_DATA: the pipe is being closed
#else
  const int kBrokenPipe = EPIPE;
#endif
  Scratch scratch;
  Files board = SweepBoard();
  Outcome run = scratch.Run(board, {}, /*console_closed=*/true);
  EXPECT_EQ(run.Code, kBrokenPipe);
  EXPECT_EQ(run.Out, "Runtime error " + std::to_string(kBrokenPipe) + ": " + ErrorText(kBrokenPipe) +
                         " (writing console)\n");
  // The console gives out during the merge: nothing saved, nothing deleted.
  EXPECT_TRUE(SameFile(Lookup(run.After, kData), Lookup(board, kData)));
  EXPECT_TRUE(SameFile(Lookup(run.After, kUpdate), Lookup(board, kUpdate)));
  std::vector<std::string> section = RunSection(ThisRunsLog(board, run.After));
  ASSERT_FALSE(section.empty());
  ExpectReportLine(section.back(), "Runtime error " + std::to_string(kBrokenPipe) + ": " + ErrorText(kBrokenPipe) +
                                       " (writing console)");
}

INSTANTIATE_TEST_SUITE_P(Boards, IoErrorSweep,
                         ::testing::Values(Variant{"plain", {}, {}}, Variant{"LongUpdateFile", {}, {}, 20000},
                                           Variant{"ND", {"/ND"}, {}},
                                           Variant{"M", {"/M"}, {}}, Variant{"NoUpdateFile", {}, {kUpdate}},
                                           Variant{"NoDataFileYet", {}, {kData}},
                                           Variant{"NoLogFileYet", {}, {kLog}},
                                           Variant{"AllForms", {"/M"}, {}, 5000, true},
                                           Variant{"History", {}, {}, 5000, false, true},
                                           Variant{"Areas", {}, {}, 5000, false, false, true}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.Name); });

// ---- Starting from what a run that died left ----

constexpr char kClaim[] = "QDX.STA.claimed";
constexpr char kNewData[] = "STATS.DAT.new";

// A dead run had claimed `claimed` (300 downloads) when it stopped; the
// counter has written QDX.STA anew since. Whatever the board holds, the end
// state after the runs is the data file with both counted once.
struct Leftover {
  const char* Name;
  std::vector<std::string> Files;  // which of the dead run's files are there
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.Name; }

Files LeftoverBoard(const Leftover& leftover, std::string* final_data) {
  Files board = SweepBoard();
  std::string claimed;
  for (int j = 0; j < 300; ++j) claimed += Format(j % 3 ? "FILE%05d.ZIP" : "DEAD%03d.ZIP", j) + "\r\n";
  const std::string old_data = board[kData];
  const std::string counted_data = MergedData(old_data, claimed);
  for (const std::string& name : leftover.Files) {
    if (name == kClaim || name == kCounted) board[name] = claimed;
    // Beside the counted file the new data file is complete; beside a
    // claim it is the part that was written when the run died.
    if (name == kNewData) board[name] = Has(leftover.Files, kCounted) ? counted_data : counted_data.substr(0, 777);
  }
  // Died after the data rename: the data file holds the claimed downloads.
  if (Has(leftover.Files, kCounted) && !Has(leftover.Files, kNewData)) board[kData] = counted_data;
  bool pending = Has(leftover.Files, kClaim) || Has(leftover.Files, kCounted);
  *final_data = MergedData(pending ? counted_data : old_data, board[kUpdate]);
  return board;
}

class LeftoverSweep : public ::testing::TestWithParam<Leftover> {
 protected:
  void TearDown() override { FaultArm(0, 0); }
  Scratch scratch_;
};

// The k-th file operation fails in a run on the leftover board, for every
// k; whatever that run did, the next plain run ends with every download
// counted once and none of the dead run's files left.
TEST_P(LeftoverSweep, EveryFileOperationFailsThenANormalRunCountsAllOnce) {
  std::string final_data;
  Files board = LeftoverBoard(GetParam(), &final_data);
  FaultArm(0, 0);
  Outcome reference = scratch_.Run(board, {});
  ASSERT_EQ(reference.Code, 0) << reference.Out;
  ASSERT_TRUE(SameFile(Lookup(reference.After, kData), final_data));
  int points = 0;
  for (int k = 1; k <= 100000; ++k) {
    FaultArm(k, EIO);
    Outcome run = scratch_.Run(board, {});
    const bool fired = FaultFired();
    const std::string what = FaultWhat();
    FaultArm(0, 0);
    if (!fired) break;
    ++points;
    SCOPED_TRACE("operation " + std::to_string(k) + ": " + what);
    EXPECT_TRUE(run.Code == 0 || run.Code == EIO) << run.Code;
    Outcome next = scratch_.Run(run.After, {});
    ASSERT_EQ(next.Code, 0) << next.Out;
    ASSERT_TRUE(SameFile(Lookup(next.After, kData), final_data));
    // The earlier version's counted file alone says not whose it is: it
    // stays for the sysop (also when a run died after it finished that
    // version's save but before the name went).
    const bool kept = Has(GetParam().Files, kCounted);
    for (const auto& [name, bytes] : next.After) {
      EXPECT_TRUE(name == kControl || name == kData || name == kDisplay || name == kLog || (kept && name == kCounted))
          << "stray file " << name;
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("[ sweep    ] leftover %s: %d fault points\n", GetParam().Name, points);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LeftoverSweep,
    ::testing::Values(Leftover{"Claim", {kClaim}}, Leftover{"ClaimAndNew", {kClaim, kNewData}},
                      Leftover{"New", {kNewData}}, Leftover{"CountedAndNew", {kCounted, kNewData}},
                      Leftover{"Counted", {kCounted}}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.Name); });

// ---- Ctrl-C at every file operation ----

std::string interrupted_at_;

#ifdef _WIN32
// Ctrl-C reaches a Windows program through its console, on a thread of its
// own. The test program takes a console of its own (so that the event reaches
// no other process, such as the test runner) and keeps the standard handles
// it was given.
bool OwnConsole() {
  static const bool owned = [] {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    ::FreeConsole();
    bool allocated = ::AllocConsole() != 0;
    ::SetStdHandle(STD_INPUT_HANDLE, in);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    ::SetStdHandle(STD_ERROR_HANDLE, err);
    return allocated;
  }();
  return owned;
}
#endif

void PressCtrlC(const std::string& what) {
  interrupted_at_ = what;
#ifdef _WIN32
  // Wait for the handler, so that the Ctrl-C is pending before this file
  // operation returns, as a signal is on POSIX.
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  for (int waited = 0; waited < 5000 && !InterruptPending(); ++waited) ::Sleep(1);
  if (!InterruptPending()) ADD_FAILURE() << "the console's Ctrl-C did not reach the handler";
#else
  std::raise(SIGINT);
#endif
}

class InterruptSweep : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { InstallInterruptHandler(); }
  void TearDown() override {
    FaultAtOperation(0, nullptr);
    ClearInterrupt();
  }
  Scratch scratch_;
};

// Ctrl-C arrives during the k-th file operation, for every k: the run ends
// with 255 and "^C" at its next look, or normally when it had none left.
TEST_P(InterruptSweep, CtrlCDuringEveryFileOperation) {
#ifdef _WIN32
  if (!OwnConsole()) GTEST_SKIP() << "no console to take a Ctrl-C from";
#endif
  const Variant& variant = GetParam();
  Files board = Without(SweepBoard(variant.Downloads, variant.AllForms), variant.Missing);
  Promise promise(board, variant.Args);
  FaultArm(0, 0);
  scratch_.Run(board, variant.Args);
  const int operations = FaultCount();

  int points = 0, interrupted = 0;
  for (int k = 1; k <= 100000; ++k) {
    FaultArm(0, 0);
    interrupted_at_.clear();
    FaultAtOperation(k, PressCtrlC);
    Outcome run = scratch_.Run(board, variant.Args);
    FaultAtOperation(0, nullptr);
    // A Ctrl-C after the run's last look is still pending: the next run
    // is a new process in real life.
    ClearInterrupt();
    if (interrupted_at_.empty()) break;
    ++points;
    SCOPED_TRACE("Ctrl-C during operation " + std::to_string(k) + ": " + interrupted_at_);
    CheckBoardFiles(promise, run.After, false);
    EXPECT_EQ(run.Out, "");
    std::vector<std::string> console = Lines(run.Err);
    ASSERT_FALSE(console.empty());
    std::vector<std::string> section = RunSection(ThisRunsLog(board, run.After));
    if (run.Code == 0) {
      EXPECT_TRUE(console.back().starts_with("+ End.  (length=")) << console.back();
      if (promise.Saves) {
        EXPECT_TRUE(promise.DataIsNew(run.After));
      }
    } else {
      ASSERT_EQ(run.Code, 255);
      ++interrupted;
      EXPECT_EQ(console.back(), "^C");
      for (const std::string& line : console) {
        EXPECT_FALSE(line.starts_with("+ End.")) << "End line after Ctrl-C";
      }
      for (const std::string& line : section) {
        EXPECT_FALSE(IsEndLine(line)) << "End line in the log after Ctrl-C";
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(points, operations);
  EXPECT_GT(interrupted, 0);
  std::printf("[ sweep    ] %s: Ctrl-C at %d points, %d interrupted, %d finished first\n", variant.Name, points,
              interrupted, points - interrupted);
}

INSTANTIATE_TEST_SUITE_P(Boards, InterruptSweep,
                         ::testing::Values(Variant{"plain", {}, {}}, Variant{"LongUpdateFile", {}, {}, 20000},
                                           Variant{"ND", {"/ND"}, {}},
                                           Variant{"M", {"/M"}, {}}, Variant{"NoDataFileYet", {}, {kData}},
                                           Variant{"AllForms", {"/M"}, {}, 5000, true}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.Name); });

// ---- Out of memory ----

// Thirty entries whose counts rise with their names, so that the display
// file's first rank tells how many of them were loaded, and ten downloads of
// new names of the same length, so that once one entry finds no room no
// later one does.
Files MemoryBoard() {
  std::string data, update;
  for (int i = 1; i <= 30; ++i) data += Format("FILE%02d.ZIP ", i) + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 10; ++i) update += Format("NEWS%02d.ZIP", i) + "\r\n";
  return Files{{kControl, kControlText}, {kData, data}, {kUpdate, update}, {kLog, kOldLog}};
}

// The count shown at rank 1, or 0 for an empty first rank.
int FirstRankCount(const std::string& display) {
  std::size_t at = display.find("\x16\x01\x10\x8D");
  if (at == std::string::npos) return 0;
  return std::stoi(display.substr(at + 4));
}

int AddedEntries(const std::string& console) {
  int added = 0;
  for (const std::string& line : Lines(console))
    if (line.starts_with(": Adding ")) ++added;
  return added;
}

class OutOfMemorySweep : public ::testing::TestWithParam<Variant> {
 protected:
  void TearDown() override { ArenaSetCapacity(0); }
  Scratch scratch_;
};

// Every arena capacity from one byte up to what the board needs: each
// allocation of an entry and its name is the first to fail in some run.
TEST_P(OutOfMemorySweep, EveryAllocationFailsInTurn) {
  const Variant& variant = GetParam();
  Files board = Without(MemoryBoard(), variant.Missing);
  Promise promise(board, variant.Args);
  const int data_entries = board.count(kData) ? 30 : 0;
  const std::string message = "! Out of memory: stats not saved, QDX.STA kept";

  std::set<std::pair<int, int>> points;  // (entries loaded, entries added)
  std::size_t complete_from = 0;
  int short_runs = 0;
  for (std::size_t capacity = 1; capacity < (1u << 20); ++capacity) {
    ArenaSetCapacity(capacity);
    Outcome run = scratch_.Run(board, variant.Args);
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    ASSERT_EQ(run.Code, 0) << run.Out;
    ASSERT_EQ(run.Out, "");
    auto display = Lookup(run.After, kDisplay);
    ASSERT_TRUE(display && display->ends_with(kDisplayEnd));
    int loaded = data_entries > 0 ? FirstRankCount(*display) : 0;
    int added = AddedEntries(run.Err);
    points.insert({loaded, added});
    std::vector<std::string> failures = FailureLines(run.Err);

    if (loaded < data_entries || added < 10) {
      // Short of memory: nothing saved, nothing deleted, and said so.
      ++short_runs;
      ASSERT_EQ(complete_from, 0u) << "a larger arena ran short after a smaller one sufficed";
      ASSERT_EQ(failures, std::vector<std::string>{message});
      ASSERT_TRUE(promise.DataIsOld(run.After));
      ASSERT_TRUE(SameFile(Lookup(run.After, kUpdate), Lookup(board, kUpdate)));
      std::vector<std::string> section = RunSection(ThisRunsLog(board, run.After));
      ASSERT_FALSE(section.empty());
      EXPECT_TRUE(IsEndLine(section.back()));
      EXPECT_EQ(std::count_if(section.begin(), section.end(),
                              [&](const std::string& line) { return line.ends_with(message.substr(1)); }),
                1);
      continue;
    }
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(SameFile(Lookup(run.After, kData), promise.NewData));
    ASSERT_EQ(Lookup(run.After, kUpdate).has_value(), !promise.DeletesUpdate);
    if (complete_from == 0) complete_from = capacity;
    // A little past the first complete run: all complete as well.
    if (capacity >= complete_from + 256) break;
  }
  ASSERT_NE(complete_from, 0u);

  // Every count of loaded entries before the first skipped one, then every
  // count of added ones: one point per entry allocation, and the whole.
  std::set<std::pair<int, int>> expected;
  for (int loaded = 0; loaded <= data_entries; ++loaded) expected.insert({loaded, 0});
  for (int added = 0; added <= 10; ++added) expected.insert({data_entries, added});
  EXPECT_EQ(points, expected);
  std::printf("[ sweep    ] %s: %zu capacities, %d short of memory, %zu memory points, complete from %zu bytes\n",
              variant.Name, complete_from + 256, short_runs, points.size() - 1, complete_from);
}

INSTANTIATE_TEST_SUITE_P(Boards, OutOfMemorySweep,
                         ::testing::Values(Variant{"plain", {}, {}}, Variant{"ND", {"/ND"}, {}},
                                           Variant{"NoDataFileYet", {}, {kData}}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.Name); });

// A run's outcome without what changes from one run to the next: the stamp
// of each log line, and the free memory and length on the Begin and End
// lines.
Outcome WithoutTimes(Outcome outcome) {
  auto plain = [](const std::vector<std::string>& lines) {
    std::string out;
    for (std::string line : lines) {
      std::size_t open = line.find(" (length=");
      if (open == std::string::npos) open = line.find(" (mem=");
      if (open != std::string::npos) line.erase(open);
      out += line + "\n";
    }
    return out;
  };
  outcome.Err = plain(Lines(outcome.Err));
  if (outcome.After.count(kLog)) outcome.After[kLog] = plain(Unstamped(outcome.After[kLog]));
  return outcome;
}

// Where two texts of many lines part, for a failure message of a few lines
// (a whole console and log printed side by side would run to gigabytes);
// empty when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::vector<std::string> x = Lines(a), y = Lines(b);
  std::size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  return "line " + std::to_string(i + 1) + ": \"" + (i < x.size() ? x[i] : "(end)") + "\" against \"" +
         (i < y.size() ? y[i] : "(end)") + "\"";
}

class LongUpdateFile : public ::testing::Test {
 protected:
  void TearDown() override {
    SetParallelParts(0);
    ArenaSetCapacity(0);
    FaultArm(0, 0);
  }
  // The run on one processor and on many, each after prepare().
  template <typename Prepare>
  void ExpectTheSameOnOneOrMany(const Files& board, Prepare prepare) {
    Outcome outcomes[2];
    for (int many = 0; many < 2; ++many) {
      SetParallelParts(many ? 4 : 1);
      prepare();
      outcomes[many] = WithoutTimes(scratch_.Run(board, {}));
    }
    EXPECT_EQ(outcomes[0].Code, outcomes[1].Code);
    EXPECT_EQ(outcomes[0].Out, outcomes[1].Out);
    EXPECT_EQ(FirstDifference(outcomes[0].Err, outcomes[1].Err), "") << "console";
    std::set<std::string> names;
    for (const Outcome& outcome : outcomes)
      for (const auto& [name, bytes] : outcome.After) names.insert(name);
    for (const std::string& name : names)
      EXPECT_EQ(FirstDifference(Lookup(outcomes[0].After, name).value_or("(none)"),
                                Lookup(outcomes[1].After, name).value_or("(none)")),
                "")
          << name;
    last_ = outcomes[1];
  }
  Scratch scratch_;
  Outcome last_;
};

// Counting beside the messages changes nothing that a run shows or leaves,
// also when memory runs out or a file operation fails in a later chunk.
TEST_F(LongUpdateFile, OneProcessorOrManyShowAndLeaveTheSame) {
  Files board = SweepBoard(20000);
  // New names late in the file, so that memory runs out there too.
  for (int j = 0; j < 3000; ++j) board[kUpdate] += Format("LATE%05d.ZIP", j) + "\r\n";
  ExpectTheSameOnOneOrMany(board, [] {});
  ASSERT_EQ(last_.Code, 0);
  FaultArm(0, 0);
  scratch_.Run(board, {});
  const int operations = FaultCount();
  for (int k = 1; k <= operations; k += 3) {
    SCOPED_TRACE("operation " + std::to_string(k));
    ExpectTheSameOnOneOrMany(board, [k] { FaultArm(k, EIO); });
    if (::testing::Test::HasFailure()) return;
  }
  FaultArm(0, 0);
  int short_runs = 0;
  for (std::size_t capacity = 16384;; capacity += 16384) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    ExpectTheSameOnOneOrMany(board, [capacity] { ArenaSetCapacity(capacity); });
    if (::testing::Test::HasFailure()) return;
    if (last_.Err.find("! Out of memory") == std::string::npos) break;
    ++short_runs;
  }
  EXPECT_GT(short_runs, 5);
}

}  // namespace
}  // namespace qdx::testing
