// The outcome of every operation that can fail, and the texts that report
// it. A module that only passes outcomes on needs this header alone.
//
// A failing operation is not judged here: the caller decides whether it is
// an expected condition (a message, the run goes on) or fatal (the driver
// writes the report and the run ends with Code as its exit code).
#ifndef QDXTOP_PLATFORM_STATUS_H_
#define QDXTOP_PLATFORM_STATUS_H_

#include <string>

namespace qdx {

// What stands under a name that an open refused for not being a regular file.
enum class NodeKind : unsigned char { kNone, kLink, kDirectory, kFifo, kDevice, kSocket };

// Outcome of an operation. Code is the system's error number (never 0 on
// failure), which is also the exit code, so it lies in 1..254; where the
// system's own number does not fit, Code is a stand-in and SystemCode keeps
// the real one (0 otherwise). Interrupted marks a run ended by Ctrl-C;
// NotFound marks a failure because the file (or a directory on its path)
// does not exist, as opposed to one that exists but could not be reached;
// What names the operation and the file, as in "writing TOP.BBS".
struct [[nodiscard]] Status {
  int Code = 0;
  int SystemCode = 0;
  bool Interrupted = false;
  bool NotFound = false;
  // Windows: the file is held open by another program that does not share
  // it for renaming (the download counter in the middle of a line).
  bool Busy = false;
  // The name is a link, FIFO, device, socket or directory, and it was
  // neither read nor written. Code: ELOOP for a link, EISDIR for a
  // directory, ENODEV otherwise (Windows: its own numbers for the same).
  // Node tells which, for FailureReason.
  bool NotRegular = false;
  NodeKind Node = NodeKind::kNone;
  std::string What;

  bool ok() const { return Code == 0 && !Interrupted; }
  bool IsNotFound() const { return NotFound; }
};

// A failure with the given error number; 0 (no number known) becomes 5, and
// so does a number that no exit code can carry (kept as SystemCode).
Status ErrorStatus(int code, std::string what);
Status InterruptStatus();
// The refusal of a name that is not a regular file, with the system's code
// for that kind of node.
Status NotRegularStatus(NodeKind node, std::string what);
// The system's own "not enough memory" failure, for memory the run could not
// have; IsOutOfMemory tells such a failure (or the system's) from others.
Status OutOfMemoryStatus(std::string what);
bool IsOutOfMemory(const Status& status);

// The fatal report's one line: "Runtime error N: text (what)", where N is
// the exit code; when that is a stand-in, the text begins with the real
// number, "system error M: ", and the text is the real error's.
std::string ReportText(const Status& status);

// The system's description of an error number.
std::string ErrorText(int code);

// The reason that a message gives after the name, as in
// "! Unable to read NAME: REASON": for a name that is not a regular file,
// what it is ("a symbolic link, not a regular file", "a FIFO, ...",
// "a device, ...", "a socket, ..."; a directory keeps the system's text);
// otherwise the system's text for Code.
std::string FailureReason(const Status& status);

// Drops a result on purpose: a cleanup after an earlier failure (which is
// the one to report), or a last write on the way out that nothing could
// report. A bare call whose result goes nowhere is a forgotten check.
inline void IgnoreStatus(const Status& /*dropped*/) {}

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_STATUS_H_
