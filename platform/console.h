// The console (standard error) and standard output: the run's lines, the
// fatal report and what the long options print. A failing write returns
// its Status; a pending Ctrl-C is reported instead of writing, and a
// console or standard output that nobody reads ends its wait on Ctrl-C.
#ifndef QDXTOP_PLATFORM_CONSOLE_H_
#define QDXTOP_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace qdx {

// Console: standard error. Each call writes one whole line and a line end.
// On a terminal it appears at once; to a file or pipe lines are collected and
// written in blocks. A pending interruption is reported instead of writing.
Status ConsoleLine(std::string_view line);
// Each line shown as ConsoleLine shows it, in turn, for a caller that has
// many at once. *shown: how many were shown before a failure (all of them
// when none).
Status ConsoleLines(const std::string_view* lines, std::size_t count, std::size_t* shown);
// Writes out what the console still holds.
Status ConsoleFlush();
// The interruption's own console line; ignores the pending interruption.
void ConsoleInterruptLine();
// The fatal report: one line on standard output.
void ReportLine(const std::string& line);
// Writes all the bytes to standard output at once: what the program was asked
// to print (a preview, the help or version text). A pending interruption is
// reported instead of writing.
Status OutputWrite(std::string_view data);
// Where standard output is a console that shows ANSI colours and UTF-8 only
// when told (Windows), tells it, and puts back its earlier settings on
// RestoreTerminalOutput; a no-op elsewhere and for files and pipes.
void PrepareTerminalOutput();
void RestoreTerminalOutput();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_CONSOLE_H_
