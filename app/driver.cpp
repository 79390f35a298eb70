#include "app/driver.h"

#include <iterator>
#include <new>
#include <span>

#include "app/board_directory.h"
#include "app/check.h"
#include "app/control_file.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "stats/areas.h"
#include "stats/statistics.h"
#include "topten/preview.h"
#include "topten/top_ten.h"
#include "util/arena.h"
#include "util/clock.h"

namespace qdx {

namespace {

// QDXTOP_VERSION comes from the build (the project version).
constexpr char kVersion[] = QDXTOP_VERSION;
constexpr char kProgram[] = "QDXTOP";
constexpr char kTag[] = "QDXT";
// The locks of the run in progress.
BoardLock board_lock_;

// The usage screen's own line for /M, which --help says in today's words:
// the "Mecca file" is the display file of a board no sysop runs now.
constexpr char kUsageMeccaLine[] = "   /M  = Create Mecca file only.";
constexpr char kHelpMeccaLine[] = "   /M  = Write the display files from the data file, count nothing.";
constexpr const char* kUsageLines[] = {
    "Usage: QDXTOP [/?] [/ND] [/M] [/C<ConfigFile>]",
    "",
    "   /?  = Show this help screen.",
    "   /ND = Don't delete QDX.STA.",
    kUsageMeccaLine,
    "   /C  = Use <ConfigFile> as the configuration for this execution only.",
    "",
};
constexpr const char* kLongOptionLines[] = {
    "   --check, -n   = Check the control file and the board's files; change nothing.",
    "   --quiet, -q   = Show only the lines that ask for the sysop (for cron).",
    "   --from-start  = Count download logs new to the run from their start.",
    "   --show <File> = Show a display file (any terminal form) as a caller sees it.",
    "   --board <Dir> = Run in the board's directory, as the account that owns it.",
    "   --version     = Show the program's name and version.",
    "   --help, -h    = Show this help screen on standard output.",
};

Status ConsoleLines(std::span<const char* const> lines) {
  for (const char* line : lines) {
    Status status = ConsoleLine(line);
    if (!status.ok()) return status;
  }
  return Status();
}

constexpr const char* kBannerLines[] = {
    "",
    "QDXTOP  Top Ten Download Generator for use with QDX, Version " QDXTOP_VERSION ".",
    "Copyright (C) 2026 the QDXTOP developers.",
    "Enter \"QDXTOP /?\" for help.",
    "",
};

Status ShowBanner() { return ConsoleLines(kBannerLines); }

// A quiet run shows the failures, each of which asks for the sysop, and
// none of the routine lines: on a quiet console a night without downloads
// would be mail about nothing every quiet night.
bool ShownWhenQuiet(std::string_view message, MessageKind kind) {
  return kind != MessageKind::kRoutine && !message.empty() && message[0] == '!';
}

Status Run(SwitchResult switches, RunSettings settings, int board_wait_ms) {
  Status status = settings.Quiet ? Status() : ShowBanner();
  if (!status.ok()) return status;
  if (switches == SwitchResult::kUsage) return ShowUsage();
  bool opened = false;
  status = ReadControlFile(&settings, &opened);
  if (!status.ok() || !opened) return status;

  // One run at a time per board and per data file: a second one would claim
  // the update file and replace the data file under the first, and append
  // to its log; two boards that share a data file would each save theirs
  // over the other's.
  bool locked = false, waited = false;
  status = LockBoard(".", settings.DataFile, board_wait_ms, &board_lock_, &locked, &waited);
  if (!status.ok()) return status;
  if (!locked) return ConsoleLine("! Another run kept this board busy for 60 seconds, nothing done");

  LogSetVersion(kVersion);
  LogSetTag(kTag);
  LogSetProgram(kProgram);
  LogSetLevel(settings.LogLevel);
  LogSetEcho(true);
  LogSetEchoFilter(settings.Quiet ? ShownWhenQuiet : nullptr);
  LogSetFile(settings.LogFile);
  status = LogOpen();
  if (status.ok() && waited) status = LogMessage("# Waited for another run on this board");
  if (!status.ok()) return status;

  // The board's files as they stand tonight; nothing of them is kept.
  BoardFiles board;
  std::vector<std::string> problems;
  status = ReadBoardFiles(settings.FileAreas, &board, &problems);
  for (const std::string& problem : problems)
    if (status.ok()) status = LogMessage(problem);
  if (!status.ok()) return status;

  // From here the list takes its memory from the arena, released in one step.
  StatisticsResult statistics;
  StatisticsInput input = StatisticsInputOf(settings.DataFile, settings);
  input.Board = &board;
  status = UpdateStatistics(input, &statistics);
  if (status.ok()) {
    TopTenRequest request{statistics.List, !statistics.RankingUnknown, settings.TopCount, DisplayNames(settings),
                          settings.Days, DisplayTextOf(settings), &board, settings.Excludes, settings.TopArea,
                          statistics.Top};
    status = WriteTopTen(request);
  }
  if (!status.ok()) return status;
  ReleaseStatistics();
  ArenaRelease();
  return LogClose();
}

// Ends every path: the console written out, the log ended, the exit code.
// A quiet run's Ctrl-C was someone at the keyboard, who saw it.
int Finish(Status status, bool quiet) {
  if (status.ok()) status = ConsoleFlush();
  ReleaseStatistics();
  ArenaRelease();
  if (status.ok()) return kExitOk;
  if (status.Interrupted) {
    ClearInterrupt();
    LogAbort(ShortText());
    if (!quiet) ConsoleInterruptLine();
    // On the way out: a console that fails now has nobody left to tell.
    IgnoreStatus(ConsoleFlush());
    return kExitInterrupted;
  }
  std::string report = ReportText(status);
  // The report goes to standard output and the log whether or not the
  // console takes what it still holds.
  IgnoreStatus(ConsoleFlush());
  LogAbort("! " + report);
  ReportLine(report);
  return status.Code;
}

// ---- What the long options print on standard output ----------------------

constexpr char kCommand[] = "qdxtop";
constexpr std::size_t kReadBlock = 8192;

Status ShowHelp() {
  // The usage screen, with the long options before its closing empty line.
  std::string text;
  for (std::size_t i = 0; i + 1 < std::size(kUsageLines); ++i)
    text += std::string(kUsageLines[i] == kUsageMeccaLine ? kHelpMeccaLine : kUsageLines[i]) + "\n";
  for (const char* line : kLongOptionLines) text += std::string(line) + "\n";
  text += "\n";
  return OutputWrite(text);
}

Status ShowVersion() { return OutputWrite(std::string(kProgram) + " " + kVersion + "\n"); }

Status ReadWhole(const std::string& name, std::string* bytes) {
  FileHandle file;
  Status status = OpenReadFollowing(name, &file);
  if (!status.ok()) return status;
  char block[kReadBlock];
  std::size_t got = 0;
  do {
    status = ReadSome(file, block, sizeof block, &got);
    if (status.ok()) bytes->append(block, got);
  } while (status.ok() && got > 0);
  Status closed = Close(&file);
  return status.ok() ? closed : status;
}

// A web page or JSON data is no screen for a terminal: one line says what it
// is and where to look at it.
Status ShowNotForTerminal(const std::string& name, DisplayForm form) {
  std::string line = std::string(kCommand) + ": " + name;
  if (form == DisplayForm::kHtml) line += " is a web page (HTML): open it in a web browser";
  else line += " is data for scripts (JSON): read it with jq or a JSON library";
  Status status = ConsoleLine(line);
  return status.ok() ? ConsoleFlush() : status;
}

// Ends the paths that print to standard output: a failure is told on the
// console (standard output may be what failed) and exits with its number.
int FinishOutput(Status status, const std::string& failing) {
  if (status.ok()) status = ConsoleFlush();
  if (status.ok()) return kExitOk;
  if (status.Interrupted) {
    ClearInterrupt();
    ConsoleInterruptLine();
    IgnoreStatus(ConsoleFlush());
    return kExitInterrupted;
  }
  // The failure's one line, on the way out: the exit code tells it too.
  IgnoreStatus(ConsoleLine(failing + FailureReason(status) + " (" + status.What + ")"));
  IgnoreStatus(ConsoleFlush());
  return status.Code;
}

// --check: 0 when tonight's run would do its whole job, 1 when it would not.
int FinishCheck(Status status, bool whole_job) {
  int code = FinishOutput(status, std::string(kCommand) + ": ");
  if (code != kExitOk) return code;
  return whole_job ? kExitOk : kExitCheckFailed;
}

// --show: the file as a caller sees it on standard output; 250 for a file
// that is not for a terminal.
int ShowDisplayFile(const std::string& name) {
  const std::string failing = std::string(kCommand) + ": cannot show " + name + ": ";
  std::string bytes;
  Status status = ReadWhole(name, &bytes);
  if (!status.ok()) return FinishOutput(status, failing);
  DisplayForm form = RecognisedForm(bytes);
  if (!IsTerminalForm(form)) {
    status = ShowNotForTerminal(name, form);
    if (status.Interrupted) return FinishOutput(status, "");
    return status.ok() ? kExitRefused : status.Code;
  }
  PrepareTerminalOutput();
  status = OutputWrite(PreviewText(bytes, DateText()));
  RestoreTerminalOutput();
  return FinishOutput(status, failing);
}

// --board: kExitOk once the run is in the board as its owner; else its one
// line, and 250 for a board refused, the error number for a failure.
int EnterBoardOrRefuse(const std::string& path) {
  std::string refusal;
  Status status = EnterBoard(path, &refusal);
  if (status.ok() && refusal.empty()) return kExitOk;
  std::string line = refusal;
  if (!status.ok()) line = std::string(kCommand) + ": refused " + path + ": " + FailureReason(status) + " (" +
                           status.What + ")";
  Status shown = ConsoleLine(line);
  if (shown.ok()) shown = ConsoleFlush();
  if (!shown.ok()) return shown.Code;
  return status.ok() ? kExitRefused : status.Code;
}

int Refuse(const std::string& argument) {
  ShortText upper = UpperCase(argument);
  std::string line = std::string(kCommand) + ": ";
  if (upper == "--SHOW" || upper == "--SHOW=") line += "--show needs the name of a display file";
  else if (upper == "--BOARD" || upper == "--BOARD=") line += "--board needs the board's directory";
  else line += "unknown option \"" + argument + "\"";
  line += std::string(" (see ") + kCommand + " --help)";
  Status status = ConsoleLine(line);
  if (status.ok()) status = ConsoleFlush();
  if (status.Interrupted) return FinishOutput(status, "");
  return status.ok() ? kExitRefused : status.Code;
}

SwitchResult LongOption(const std::vector<std::string>& args, std::size_t at, std::string* subject) {
  const std::string& arg = args[at];
  ShortText upper = UpperCase(arg);
  std::string file;
  if (upper == "--HELP") return SwitchResult::kHelp;
  if (upper == "--VERSION") return SwitchResult::kVersion;
  if (upper == "--SHOW" && at + 1 < args.size()) file = args[at + 1];
  else if (upper.starts_with("--SHOW=")) file = arg.substr(7);
  // An empty name would read standard input, which is not what was asked.
  if ((upper == "--SHOW" || upper.starts_with("--SHOW=")) && !file.empty()) {
    if (subject != nullptr) *subject = file;
    return SwitchResult::kShow;
  }
  if (subject != nullptr) *subject = arg;
  return SwitchResult::kRefused;
}

// The options that only set a flag of the run, wherever they stand.
bool FlagOption(const ShortText& upper, RunSettings* settings) {
  if (upper == "--CHECK" || upper == "--DRY-RUN" || upper == "-N") settings->Check = true;
  else if (upper == "--QUIET" || upper == "-Q") settings->Quiet = true;
  else if (upper == "--FROM-START") settings->FromStart = true;
  else return false;
  return true;
}

// The options after which no argument is looked at.
bool EndsParse(const ShortText& upper) {
  return upper == "--HELP" || upper == "--VERSION" || upper == "--SHOW" || upper.starts_with("--SHOW=") ||
         upper == "-H";
}

// "/M", "/ND", "/C<file>" and "/?", by their beginning.
bool IsSwitch(const ShortText& upper) {
  return upper.starts_with("/M") || upper.starts_with("/ND") || upper.starts_with("/C") || upper.starts_with("/?");
}

// An argument that begins with "-" and is none of the switches and options:
// a guess such as "-v" or "-help" must never start the nightly job.
bool IsRefused(ShortText upper) {
  if (!upper.starts_with("-") || EndsParse(upper)) return false;
  RunSettings scratch;
  if (FlagOption(upper, &scratch)) return false;
  upper[0] = '/';
  return upper.starts_with("/-") || !IsSwitch(upper);
}

}  // namespace

SwitchResult ParseSwitches(const std::vector<std::string>& args, RunSettings* settings, std::string* subject,
                           std::string* board) {
  // After "/?" nothing more is applied, but a refused argument is still
  // refused, up to an option after which nothing is looked at.
  bool usage = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    ShortText upper = UpperCase(arg);
    // The directory after "--board" is never taken for a switch: /mnt/bbs
    // is no "/M".
    if (upper == "--BOARD" || upper.starts_with("--BOARD=")) {
      std::string directory = upper == "--BOARD" ? (at + 1 < args.size() ? args[++at] : "") : arg.substr(8);
      if (directory.empty()) {
        if (subject != nullptr) *subject = arg;
        return SwitchResult::kRefused;
      }
      if (!usage && board != nullptr) *board = directory;
      continue;
    }
    if (IsRefused(upper)) {
      if (subject != nullptr) *subject = arg;
      return SwitchResult::kRefused;
    }
    if (usage && EndsParse(upper)) break;
    if (usage || FlagOption(upper, settings)) continue;
    // Everything else that begins with "--" is a long option that ends the
    // parse, or refused ("--show" without a file).
    if (arg.starts_with("--")) return LongOption(args, at, subject);
    if (upper == "-H") return SwitchResult::kHelp;
    if (!upper.empty() && upper[0] == '-') upper[0] = '/';
    if (upper.starts_with("/M")) settings->MeccaOnly = true;
    else if (upper.starts_with("/ND")) settings->DeleteUpdate = false;
    else if (upper.starts_with("/C")) settings->ControlFile = NativeFileName(Cap(arg).substr(2));
    else if (upper.starts_with("/?")) usage = true;
  }
  return usage ? SwitchResult::kUsage : SwitchResult::kRun;
}

Status ShowUsage() { return ConsoleLines(kUsageLines); }

int RunProgram(const std::vector<std::string>& args, int board_wait_ms) {
  LogReset();
  RunSettings settings;
  std::string subject, board;
  bool whole_job = false;
  SwitchResult switches = ParseSwitches(args, &settings, &subject, &board);
  // The nightly runner's board is entered, and the run handed to its owner,
  // before any file of the run is read.
  if (!board.empty() && (switches == SwitchResult::kRun || switches == SwitchResult::kUsage)) {
    int code = EnterBoardOrRefuse(board);
    if (code != kExitOk) return code;
  }
  // The long options print what was asked and nothing else: no banner, no
  // file read but the one to show.
  switch (switches) {
    case SwitchResult::kHelp:
      return FinishOutput(ShowHelp(), std::string(kCommand) + ": ");
    case SwitchResult::kVersion:
      return FinishOutput(ShowVersion(), std::string(kCommand) + ": ");
    case SwitchResult::kShow:
      return ShowDisplayFile(subject);
    case SwitchResult::kRefused:
      return Refuse(subject);
    case SwitchResult::kRun:
      if (settings.Check) {
        Status status = CheckBoard(settings, &whole_job);
        return FinishCheck(status, whole_job);
      }
      break;
    case SwitchResult::kUsage:
      break;
  }
  // The end of a run that ran out of memory needs far less than this.
  ArenaHoldReserve(std::size_t{1} << 20);
  Status status;
  try {
    status = Run(switches, settings, board_wait_ms);
  } catch (const std::bad_alloc&) {
    // Memory that no check of the run covers (a message, a buffer of the
    // standard library) could not be had: a fatal error like any other, so
    // that the console and log are written out and the report is given. A
    // claim of QDX.STA left by it is counted by the next run.
    status = OutOfMemoryStatus("running " + std::string(kProgram));
  }
  int code = Finish(status, settings.Quiet);
  // Only once the log is written out may the next run begin.
  UnlockBoard(&board_lock_);
  return code;
}

}  // namespace qdx
