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

Status Append(std::string_view line) {
  if (!looked_) {
    kind_ = ConsoleOpen();
    looked_ = true;
  }
  if (kind_ == ConsoleKind::kMissing) return ConsoleMissing();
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

Status ConsoleFlush() {
  if (buffer_.empty()) return Status();
  Status status = ConsoleWrite(buffer_.data(), buffer_.size());
  buffer_.clear();
  return status;
}

void ConsoleInterruptLine() { IgnoreStatus(Append("^C")); }

}  // namespace qdx
