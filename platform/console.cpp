// The console on standard error, the same on every system: lines shown at
// once on a terminal, collected into blocks for a file or a pipe.
#include <string>

#include "platform/console_os.h"
#include "platform/console.h"
#include "platform/interrupt.h"

namespace qdx {

namespace {

constexpr std::size_t kConsoleBlock = 64 * 1024;

std::string buffer_;
bool looked_ = false;
ConsoleKind kind_ = ConsoleKind::kCollected;

// Looks at standard error before the first line; whether there is one.
bool Present() {
  if (!looked_) {
    kind_ = ConsoleOpen();
    looked_ = true;
  }
  return kind_ != ConsoleKind::kMissing;
}

Status Append(std::string_view line) {
  if (!Present()) return ConsoleMissing();
  buffer_.append(line);
  buffer_.append(kConsoleLineEnd);
  if (kind_ == ConsoleKind::kTerminal || buffer_.size() >= kConsoleBlock) return ConsoleFlush();
  return Status();
}

}  // namespace

Status ConsoleLine(std::string_view line) {
  if (InterruptPending()) return InterruptStatus();
  return Append(line);
}

Status ConsoleLines(const std::string_view* lines, std::size_t count, std::size_t* shown) {
  *shown = 0;
  if (count == 0) return Status();
  if (InterruptPending()) return InterruptStatus();
  if (!Present()) return ConsoleMissing();
  static const std::string_view line_end = kConsoleLineEnd;
  bool each = kind_ == ConsoleKind::kTerminal;
  for (std::size_t i = 0; i < count; ++i) {
    // A Ctrl-C between two lines: none after it is shown.
    if (i > 0 && InterruptPending()) return InterruptStatus();
    buffer_.append(lines[i]).append(line_end);
    if (each || buffer_.size() >= kConsoleBlock) {
      Status status = ConsoleFlush();
      if (!status.ok()) return status;
    }
    ++*shown;
  }
  return Status();
}

Status ConsoleFlush() {
  if (buffer_.empty()) return Status();
  Status status = ConsoleWrite(buffer_.data(), buffer_.size());
  buffer_.clear();
  return status;
}

void ConsoleInterruptLine() { IgnoreStatus(Append("^C")); }

}  // namespace qdx
