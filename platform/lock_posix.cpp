// POSIX side of the board lock: flock on the board directory, which the
// system drops with the last descriptor, however the process ends.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/system.h"

namespace qdx {

namespace {
int board_lock_ = -1;
}  // namespace

Status LockBoard(int wait_ms, bool* got, bool* waited) {
  *got = false;
  *waited = false;
  Status status;
  if (FaultCheck("locking", ".", &status)) return status;
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorStatus(errno, "locking .");
  // Short sleeps between tries, so that Ctrl-C ends the wait at once.
  constexpr int kPollMs = 20;
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      return ErrorStatus(error, "locking .");
    }
    *waited = true;
    if (InterruptPending()) {
      ::close(fd);
      return InterruptStatus();
    }
    if (waited_ms >= wait_ms) {
      ::close(fd);
      return Status();
    }
    SleepMilliseconds(kPollMs);
  }
  board_lock_ = fd;
  *got = true;
  return Status();
}

void UnlockBoard() {
  if (board_lock_ < 0) return;
  ::close(board_lock_);
  board_lock_ = -1;
}


}  // namespace qdx
