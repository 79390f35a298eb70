// POSIX side of the console and standard output.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/console_os.h"
#include "platform/interrupt.h"
#include "platform/posix_shared.h"

namespace qdx {

namespace {

// How long a console or standard output that a Ctrl-C found full is given
// to take the rest: a reader that is there takes it at once, and one that
// is not gets nothing more.
constexpr int kReaderGraceMs = 500;

// Whether fd can take bytes now, or within ms (with Ctrl-C left pending).
bool ReadyWithin(int fd, int ms) {
  struct pollfd poll_fd = {fd, POLLOUT, 0};
  int n;
  do n = ::poll(&poll_fd, 1, ms);
  while (n < 0 && errno == EINTR);
  return n != 0;  // a failure of the wait itself: the write tells
}

// Writes to a pipe or socket wait for the reader only where Ctrl-C ends
// the wait: in pieces that never wait once there is room. A Ctrl-C that
// finds the reader taking nothing ends the write, after a short grace.
// waits: fd is a pipe or a socket.
Status WriteFd(int fd, const char* data, std::size_t size, const char* what, bool waits = false) {
  bool interrupted = false;
  while (size > 0) {
    std::size_t chunk = size;
    if (waits) {
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
      if (!ReadyWithin(fd, 0)) {
        Status status = interrupted ? InterruptStatus() : WaitReady(fd, POLLOUT, -1);
        if (status.Interrupted) {
          interrupted = true;
          if (!ReadyWithin(fd, kReaderGraceMs)) return status;
        }
      }
    }
    ssize_t n = ::write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorStatus(errno, what);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

}  // namespace

const char kConsoleLineEnd[] = "\n";

namespace {

// A closed standard descriptor would be handed to the next file opened, and
// what goes to it would land in that file: keep it taken by /dev/null.
// Whether it was closed.
bool KeepTaken(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return false;
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}

bool WaitsOnReader(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool console_waits_ = false;
// A Ctrl-C found no one taking the console's bytes: it gets nothing more,
// so that the run can end.
bool console_gone_ = false;

}  // namespace

ConsoleKind ConsoleOpen() {
  // Standard output first: with both closed, /dev/null opens as 1 and is
  // then duplicated for 2. A closed standard output takes the fatal report
  // into /dev/null, the only place left for it.
  KeepTaken(1);
  // Without standard error every console line fails as the write would have.
  if (KeepTaken(2)) return ConsoleKind::kMissing;
  console_waits_ = WaitsOnReader(2);
  return ::isatty(2) ? ConsoleKind::kTerminal : ConsoleKind::kCollected;
}

Status ConsoleWrite(const char* data, std::size_t size) {
  if (console_gone_) return Status();
  Status status = WriteFd(2, data, size, "writing console", console_waits_);
  if (status.Interrupted) console_gone_ = true;
  return status;
}

Status ConsoleMissing() { return ErrorStatus(EBADF, "writing console"); }

void ReportLine(const std::string& line) {
  std::string text = line + "\n";
  IgnoreStatus(WriteFd(1, text.data(), text.size(), "writing standard output"));
}

Status OutputWrite(std::string_view data) {
  if (InterruptPending()) return InterruptStatus();
  return WriteFd(1, data.data(), data.size(), "writing standard output", WaitsOnReader(1));
}

// A terminal here takes ANSI colours and UTF-8 as they come.
void PrepareTerminalOutput() {}
void RestoreTerminalOutput() {}

}  // namespace qdx
