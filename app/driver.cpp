#include "app/driver.h"

#include "app/control_file.h"
#include "log/log.h"
#include "stats/statistics.h"
#include "topten/top_ten.h"
#include "util/arena.h"

namespace qdx {

namespace {

constexpr char kVersion[] = "1.06";
constexpr char kProgram[] = "QDXTOP";
constexpr char kTag[] = "QDXT";

Status ConsoleLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    Status status = ConsoleLine(line);
    if (!status.ok()) return status;
  }
  return Status();
}

Status ShowBanner() {
  return ConsoleLines({"", "QDXTOP  Top Ten Download Generator for use with QDX, Version 1.06.",
                       "Copyright (C) 2026 the QDXTOP developers.", "Enter \"QDXTOP /?\" for help.", ""});
}

Status Run(const std::vector<std::string>& args) {
  Status status = ShowBanner();
  if (!status.ok()) return status;
  RunSettings settings;
  if (ParseSwitches(args, &settings) == SwitchResult::kUsage) return ShowUsage();
  bool opened = false;
  status = ReadControlFile(&settings, &opened);
  if (!status.ok() || !opened) return status;

  LogSetVersion(kVersion);
  LogSetTag(kTag);
  LogSetProgram(kProgram);
  LogSetLevel(settings.LogLevel);
  LogSetEcho(true);
  LogSetFile(settings.LogFile);
  status = LogOpen();
  if (!status.ok()) return status;

  // From here the list takes its memory from the arena, released in one step.
  status = UpdateStatistics(settings.DataFile, settings);
  if (status.ok() && !settings.DisplayFile.empty())
    status = WriteTopTen(settings.DisplayFile, CurrentList, settings.TopCount);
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
  std::string report = "Runtime error " + std::to_string(status.Code) + ": " + ErrorText(status.Code) + " (" +
                       status.What + ")";
  ConsoleFlush();
  LogAbort("! " + report);
  ReportLine(report);
  return status.Code;
}

}  // namespace

SwitchResult ParseSwitches(const std::vector<std::string>& args, RunSettings* settings) {
  for (const std::string& arg : args) {
    ShortText upper = UpperCase(arg);
    if (upper == "--HELP" || upper == "-H") return SwitchResult::kUsage;
    if (!upper.empty() && upper[0] == '-') upper[0] = '/';
    if (upper.starts_with("/M")) settings->MeccaOnly = true;
    else if (upper.starts_with("/ND")) settings->DeleteUpdate = false;
    else if (upper.starts_with("/C")) settings->ControlFile = NativeFileName(Cap(arg).substr(2));
    else if (upper.starts_with("/?")) return SwitchResult::kUsage;
  }
  return SwitchResult::kRun;
}

Status ShowUsage() {
  return ConsoleLines({"Usage: QDXTOP [/?] [/ND] [/M] [/C<ConfigFile>]", "", "   /?  = Show this help screen.",
                       "   /ND = Don't delete QDX.STA.", "   /M  = Create Mecca file only.",
                       "   /C  = Use <ConfigFile> as the configuration for this execution only.", ""});
}

int RunProgram(const std::vector<std::string>& args) {
  LogReset();
  // The end of a run that ran out of memory needs far less than this.
  ArenaHoldReserve(std::size_t{1} << 20);
  return Finish(Run(args));
}

}  // namespace qdx
