// The run from start to end: banner, switches, control file, log, the
// statistics pass, the display pass, and the exit code of every path; also
// the long options that print to standard output (--help, --version, --show).
// Every fatal failure comes up to here as a Status: the driver writes its one
// report (on standard output and at the end of the log) and exits with its
// error number.
#ifndef QDXTOP_APP_DRIVER_H_
#define QDXTOP_APP_DRIVER_H_

#include <string>
#include <vector>

#include "platform/status.h"
#include "util/settings.h"

namespace qdx {

// A fatal error exits with its error number (1..254). kExitRefused is no
// system's error number: Linux's end at 133, Windows' skip 241..253.
// kExitCheckFailed: --check found that tonight's run would not do its whole
// job (nothing else of --check exits 1 but a failure with error number 1).
enum ExitCode { kExitOk = 0, kExitCheckFailed = 1, kExitRefused = 250, kExitInterrupted = 255 };

enum class SwitchResult {
  kRun,
  kUsage,     // "/?", "-?": the usage screen on the console
  kHelp,      // "--help", "-h": the usage screen on standard output
  kVersion,   // "--version"
  kShow,      // "--show FILE" or "--show=FILE": the preview of FILE
  kRefused,   // an unknown "--" option, or "--show" without a file
};

// First refuses the first argument that begins with "-" and is none of the
// switches or options below (up to "--help", "-h", "--version" or "--show",
// after which nothing is looked at). Then applies the arguments in order:
// "/M", "/ND", "/C<file>", "/?" by their beginning, also with "-"; the flags
// "--check" ("--dry-run", "-n"), "--quiet" ("-q") and "--from-start"
// wherever they stand; others are ignored. Stops at "/?", "-h" and the long
// options that print (in any case). *subject (when given) receives the file
// to show, or the refused argument. "--board DIR" ("--board=DIR", the
// nightly runner's) puts DIR in *board (when given), wherever it stands; its
// DIR is never taken for a switch, and "--board" without one is refused.
SwitchResult ParseSwitches(const std::vector<std::string>& args, RunSettings* settings,
                           std::string* subject = nullptr, std::string* board = nullptr);

// Prints the usage screen on the console.
[[nodiscard]] Status ShowUsage();

// How long a run waits for another run on the same board or data file
// (README, man page).
constexpr int kBoardWaitMs = 60 * 1000;

// One whole run; returns the process exit code: 0, the error number of a
// fatal failure (or of a file that --show cannot read, or of a board
// directory that --board cannot open), 1 when --check finds that the run
// would not do its whole job, 250 for a refused command line or a board
// directory that --board refuses, or 255 after Ctrl-C. May be called again
// in one process; one that --board entered stays in the board, as its owner.
// board_wait_ms is the program's kBoardWaitMs; the tests of the limit give
// a shorter one, so that they need not wait a minute.
int RunProgram(const std::vector<std::string>& args, int board_wait_ms = kBoardWaitMs);

}  // namespace qdx

#endif  // QDXTOP_APP_DRIVER_H_
