// POSIX side of the board lock: flock on each directory, which the system
// drops with the last descriptor, however the process ends.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/system.h"

namespace qdx {

namespace {

// Short sleeps between tries, so that Ctrl-C ends the wait at once.
constexpr int kPollMs = 20;

std::string DirectoryOf(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

void CloseAll(int* fds, int count) {
  for (int i = 0; i < count; ++i) ::close(fds[i]);
}

}  // namespace

Status LockBoard(const std::string& board, const std::string& data_file, int wait_ms, BoardLock* lock, bool* got,
                 bool* waited) {
  *got = false;
  *waited = false;
  Status status;
  if (FaultCheck("locking", board, &status)) return status;
  int fds[BoardLock::kMax];
  int count = 0;
  struct stat first = {};
  for (int i = 0; i < BoardLock::kMax; ++i) {
    if (i == 1 && data_file.empty()) break;
    std::string dir = i == 0 ? board : DirectoryOf(data_file);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      // No data file can stand in a directory that is not there.
      if (i == 1 && (error == ENOENT || error == ENOTDIR)) break;
      CloseAll(fds, count);
      return ErrorStatus(error, "locking " + dir);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int error = errno;
      ::close(fd);
      CloseAll(fds, count);
      return ErrorStatus(error, "locking " + dir);
    }
    // The data file in the board directory: one lock covers both (a second
    // flock of it would wait on the first).
    if (i == 1 && st.st_dev == first.st_dev && st.st_ino == first.st_ino) {
      ::close(fd);
      break;
    }
    if (i == 0) first = st;
    fds[count++] = fd;
  }
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    int taken = 0;
    int error = 0;
    for (; taken < count; ++taken) {
      if (::flock(fds[taken], LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        break;
      }
    }
    if (taken == count) break;
    for (int i = 0; i < taken; ++i) ::flock(fds[i], LOCK_UN);
    if (error != EWOULDBLOCK && error != EINTR) {
      CloseAll(fds, count);
      return ErrorStatus(error, "locking " + (taken == 0 ? board : DirectoryOf(data_file)));
    }
    *waited = true;
    if (InterruptPending()) {
      CloseAll(fds, count);
      return InterruptStatus();
    }
    if (waited_ms >= wait_ms) {
      CloseAll(fds, count);
      return Status();
    }
    SleepMilliseconds(kPollMs);
  }
  UnlockBoard(lock);
  for (int i = 0; i < count; ++i) lock->Held[i] = fds[i];
  lock->Count = count;
  *got = true;
  return Status();
}

void UnlockBoard(BoardLock* lock) {
  for (int i = 0; i < lock->Count; ++i) {
    ::close(static_cast<int>(lock->Held[i]));
    lock->Held[i] = -1;
  }
  lock->Count = 0;
}

}  // namespace qdx
