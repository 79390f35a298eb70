// Windows side of the board lock: a named mutex, which the system hands
// on as abandoned when its owner ends, however it ends.
#include <string>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {
HANDLE board_lock_ = nullptr;

// One named mutex per board directory; its name is the directory's full
// path, upper-cased as the file system compares names.
std::string BoardMutexName() {
  char path[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(".", sizeof path, path, nullptr);
  std::string name = "Local\\QDXTOP board ";
  std::string full = n > 0 && n < sizeof path ? std::string(path, n) : std::string(".");
  for (char& c : full) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return (name + full).substr(0, MAX_PATH - 1);
}
}  // namespace

Status LockBoard(int wait_ms, bool* got, bool* waited) {
  *got = false;
  *waited = false;
  Status status;
  if (FaultCheck("locking", ".", &status)) return status;
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, BoardMutexName().c_str());
  if (mutex == nullptr) return LastFailure("locking", ".");
  constexpr int kPollMs = 20;
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    // A mutex whose owner died is abandoned, and handed to the next waiter.
    DWORD result = ::WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) break;
    if (result != WAIT_TIMEOUT) {
      Status failed = LastFailure("locking", ".");
      ::CloseHandle(mutex);
      return failed;
    }
    *waited = true;
    if (InterruptPending()) {
      ::CloseHandle(mutex);
      return InterruptStatus();
    }
    if (waited_ms >= wait_ms) {
      ::CloseHandle(mutex);
      return Status();
    }
    ::Sleep(kPollMs);
  }
  board_lock_ = mutex;
  *got = true;
  return Status();
}

void UnlockBoard() {
  if (board_lock_ == nullptr) return;
  ::ReleaseMutex(board_lock_);
  ::CloseHandle(board_lock_);
  board_lock_ = nullptr;
}

}  // namespace qdx
