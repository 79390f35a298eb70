#include "app/driver.h"

#include <iterator>
#include <new>
#include <span>

#include "app/control_file.h"
#include "log/log.h"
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
// How long a run waits for another run on the same board (README, man page).
constexpr int kBoardWaitMs = 60 * 1000;

constexpr const char* kUsageLines[] = {
    "Usage: QDXTOP [/?] [/ND] [/M] [/C<ConfigFile>]",
    "",
    "   /?  = Show this help screen.",
    "   /ND = Don't delete QDX.STA.",
    "   /M  = Create Mecca file only.",
    "   /C  = Use <ConfigFile> as the configuration for this execution only.",
    "",
};
constexpr const char* kLongOptionLines[] = {
    "   --show <File> = Show a display file (either form) as a caller sees it.",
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

Status Run(SwitchResult switches, RunSettings settings) {
  Status status = ShowBanner();
  if (!status.ok()) return status;
  if (switches == SwitchResult::kUsage) return ShowUsage();
  bool opened = false;
  status = ReadControlFile(&settings, &opened);
  if (!status.ok() || !opened) return status;

  // One run at a time per board: a second one would claim the update file
  // and replace the data file under the first, and append to its log.
  bool locked = false, waited = false;
  status = LockBoard(kBoardWaitMs, &locked, &waited);
  if (!status.ok()) return status;
  if (!locked) return ConsoleLine("! Another run kept this board busy for 60 seconds, nothing done");

  LogSetVersion(kVersion);
  LogSetTag(kTag);
  LogSetProgram(kProgram);
  LogSetLevel(settings.LogLevel);
  LogSetEcho(true);
  LogSetFile(settings.LogFile);
  status = LogOpen();
  if (status.ok() && waited) status = LogMessage("# Waited for another run on this board");
  if (!status.ok()) return status;

  // From here the list takes its memory from the arena, released in one step.
  status = UpdateStatistics(settings.DataFile, settings);
  if (status.ok() && !RankingUnknown && (!settings.DisplayFile.empty() || !settings.AnsiFile.empty()))
    status = WriteTopTen(settings.DisplayFile, settings.AnsiFile, CurrentList, settings.TopCount);
  if (!status.ok()) return status;
  ReleaseStatistics();
  ArenaRelease();
  return LogClose();
}

// Ends every path: the console written out, the log ended, the exit code.
int Finish(Status status) {
  if (status.ok()) status = ConsoleFlush();
  ReleaseStatistics();
  ArenaRelease();
  if (status.ok()) return kExitOk;
  if (status.Interrupted) {
    ClearInterrupt();
    LogAbort(ShortText());
    ConsoleInterruptLine();
    ConsoleFlush();
    return kExitInterrupted;
  }
  std::string report = ReportText(status);
  ConsoleFlush();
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
  for (std::size_t i = 0; i + 1 < std::size(kUsageLines); ++i) text += std::string(kUsageLines[i]) + "\n";
  for (const char* line : kLongOptionLines) text += std::string(line) + "\n";
  text += "\n";
  return OutputWrite(text);
}

Status ShowVersion() { return OutputWrite(std::string(kProgram) + " " + kVersion + "\n"); }

Status ReadWhole(const std::string& name, std::string* bytes) {
  FileHandle file;
  Status status = OpenRead(name, &file);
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

Status ShowDisplayFile(const std::string& name) {
  std::string bytes;
  Status status = ReadWhole(name, &bytes);
  if (!status.ok()) return status;
  PrepareTerminalOutput();
  status = OutputWrite(PreviewText(bytes, DateText()));
  RestoreTerminalOutput();
  return status;
}

// Ends the paths that print to standard output: a failure is told on the
// console (standard output may be what failed) and exits with its number.
int FinishOutput(Status status, const std::string& failing) {
  if (status.ok()) status = ConsoleFlush();
  if (status.ok()) return kExitOk;
  if (status.Interrupted) {
    ClearInterrupt();
    ConsoleInterruptLine();
    ConsoleFlush();
    return kExitInterrupted;
  }
  ConsoleLine(failing + ErrorText(status.Code) + " (" + status.What + ")");
  ConsoleFlush();
  return status.Code;
}

int Refuse(const std::string& argument) {
  ShortText upper = UpperCase(argument);
  std::string line = std::string(kCommand) + ": ";
  if (upper == "--SHOW" || upper == "--SHOW=") line += "--show needs the name of a display file";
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

}  // namespace

SwitchResult ParseSwitches(const std::vector<std::string>& args, RunSettings* settings, std::string* subject) {
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (UpperCase(arg) == "--FROM-START") {
      settings->FromStart = true;
      continue;
    }
    // Everything that begins with "--" is a long option or refused, so that
    // a mistyped one ("--ND", "--dry-run") never starts a run.
    if (arg.starts_with("--")) return LongOption(args, at, subject);
    ShortText upper = UpperCase(arg);
    if (upper == "-H") return SwitchResult::kHelp;
    if (!upper.empty() && upper[0] == '-') upper[0] = '/';
    if (upper.starts_with("/M")) settings->MeccaOnly = true;
    else if (upper.starts_with("/ND")) settings->DeleteUpdate = false;
    else if (upper.starts_with("/C")) settings->ControlFile = NativeFileName(Cap(arg).substr(2));
    else if (upper.starts_with("/?")) return SwitchResult::kUsage;
  }
  return SwitchResult::kRun;
}

Status ShowUsage() { return ConsoleLines(kUsageLines); }

int RunProgram(const std::vector<std::string>& args) {
  LogReset();
  RunSettings settings;
  std::string subject;
  SwitchResult switches = ParseSwitches(args, &settings, &subject);
  // The long options print what was asked and nothing else: no banner, no
  // file read but the one to show.
  switch (switches) {
    case SwitchResult::kHelp:
      return FinishOutput(ShowHelp(), std::string(kCommand) + ": ");
    case SwitchResult::kVersion:
      return FinishOutput(ShowVersion(), std::string(kCommand) + ": ");
    case SwitchResult::kShow:
      return FinishOutput(ShowDisplayFile(subject), std::string(kCommand) + ": cannot show " + subject + ": ");
    case SwitchResult::kRefused:
      return Refuse(subject);
    case SwitchResult::kRun:
    case SwitchResult::kUsage:
      break;
  }
  // The end of a run that ran out of memory needs far less than this.
  ArenaHoldReserve(std::size_t{1} << 20);
  Status status;
  try {
    status = Run(switches, settings);
  } catch (const std::bad_alloc&) {
    // Memory that no check of the run covers (a message, a buffer of the
    // standard library) could not be had: a fatal error like any other, so
    // that the console and log are written out and the report is given. A
    // claim of QDX.STA left by it is counted by the next run.
    status = OutOfMemoryStatus("running " + std::string(kProgram));
  }
  int code = Finish(status);
  // Only once the log is written out may the next run begin.
  UnlockBoard();
  return code;
}

}  // namespace qdx
