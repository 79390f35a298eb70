// Windows side of the interruption: the console's control handler sets a
// flag and cancels a wait of the run's thread on a console or pipe.
#include <atomic>

#include "platform/interrupt.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {

// Set by the console's control handler, which the system runs on a thread of
// its own, and read by the run's one thread.
std::atomic<bool> interrupt_flag_{false};
// Set by the run's thread while it is in (or on its way into) a read or
// write that may wait on another program; the handler then cancels it.
std::atomic<bool> waiting_{false};
// The run's thread, for the handler to cancel its wait.
HANDLE run_thread_ = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupt_flag_ = true;
    // The run's thread sets waiting_ before it looks at the flag, and this
    // thread looks at waiting_ after setting the flag: either the run sees
    // the flag, or its wait is cancelled here, also when it has not begun
    // yet (the cancel is tried again until it has). Bounded, so that the
    // handler always returns.
    for (int i = 0; i < 2000 && waiting_ && run_thread_ != nullptr; ++i) {
      if (!::CancelSynchronousIo(run_thread_)) ::Sleep(1);
    }
    return TRUE;
  }
  // Closing the console, logoff and shutdown end the process as usual.
  return FALSE;
}

}  // namespace

bool EnterWait() {
  waiting_ = true;
  if (!interrupt_flag_) return true;
  waiting_ = false;
  return false;
}

void LeaveWait() { waiting_ = false; }

bool InterruptArrives() {
  for (int i = 0; i < 10 && !interrupt_flag_; ++i) ::Sleep(10);
  return interrupt_flag_;
}


void InstallInterruptHandler() {
  // A process started with Ctrl-C ignored keeps it ignored (the system then
  // calls no handler for it); Ctrl-Break still comes.
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, ::GetCurrentThread(), self, &run_thread_, 0, FALSE, DUPLICATE_SAME_ACCESS))
    run_thread_ = nullptr;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool InterruptPending() { return interrupt_flag_; }

void ClearInterrupt() { interrupt_flag_ = false; }

}  // namespace qdx
