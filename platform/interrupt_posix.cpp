// POSIX side of the interruption: SIGINT sets a flag, and the waits that
// Ctrl-C must be able to end let it in only while they wait.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include "platform/interrupt.h"
#include "platform/posix_shared.h"

namespace qdx {

namespace {

volatile sig_atomic_t interrupt_flag_ = 0;

void OnInterrupt(int) { interrupt_flag_ = 1; }

}  // namespace

// SIGINT stays blocked from the look at the flag until ppoll, which lets it
// in only while it waits: a Ctrl-C between the two cannot slip by unseen and
// leave the run waiting. Waits until fd is ready for `events` (or hung up,
// which the read or write then tells), or without fd (-1) for `timeout` ms.
Status WaitReady(int fd, short events, int timeout_ms) {
  sigset_t interrupt, before;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &before);
  Status status;
  for (;;) {
    if (interrupt_flag_) {
      status = InterruptStatus();
      break;
    }
    struct pollfd poll_fd = {fd, events, 0};
    struct timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int n = ::ppoll(fd < 0 ? nullptr : &poll_fd, fd < 0 ? 0 : 1, timeout_ms < 0 ? nullptr : &timeout, &before);
    // Ready, timed out, or a failure of the wait itself, which the read or
    // write that follows reports in its own terms.
    if (n >= 0 || errno != EINTR) break;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return status;
}

void InstallInterruptHandler() {
  // A SIGINT ignored by the parent (nohup, a background job) is meant to
  // pass this run by.
  struct sigaction inherited;
  bool ignored = ::sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
  struct sigaction action;
  ::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  ::sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read that waits on the keyboard returns, so that the
  // interruption is noticed at once.
  action.sa_flags = 0;
  if (!ignored) ::sigaction(SIGINT, &action, nullptr);
  // A closed pipe on the console must give EPIPE, reported like any failure.
  ::signal(SIGPIPE, SIG_IGN);
  // So must a write past the file-size limit (ulimit -f): EFBIG, not a
  // process ended without a word.
  ::signal(SIGXFSZ, SIG_IGN);
}

bool InterruptPending() { return interrupt_flag_ != 0; }

void ClearInterrupt() { interrupt_flag_ = 0; }

}  // namespace qdx
