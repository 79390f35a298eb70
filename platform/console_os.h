// What each system's side gives the shared console (console.cpp): how its
// standard error is reached, and the bytes written to it. Included by the
// platform layer only. A failing write is the system's Status, which the
// console passes on.
#ifndef QDXTOP_PLATFORM_CONSOLE_OS_H_
#define QDXTOP_PLATFORM_CONSOLE_OS_H_

#include <cstddef>

#include "platform/status.h"

namespace qdx {

enum class ConsoleKind {
  kTerminal,   // each line is written at once
  kCollected,  // a file or a pipe: lines are written in blocks
  kMissing,    // no standard error: every line fails with ConsoleMissing
};

// The line end that the console shows.
extern const char kConsoleLineEnd[];
// Looks at standard error; asked once, before the first line.
ConsoleKind ConsoleOpen();
// Writes all the bytes to standard error.
Status ConsoleWrite(const char* data, std::size_t size);
// The failure of a line given to a console that is not there.
Status ConsoleMissing();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_CONSOLE_OS_H_
