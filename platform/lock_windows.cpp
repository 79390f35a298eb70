// Windows side of the board lock: a named mutex per directory, which the
// system hands on as abandoned when its owner ends, however it ends.
#include <cstdio>
#include <string>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {

constexpr int kPollMs = 20;

// The directory part of a full path name ("C:\BBS\STATS.DAT" gives "C:\BBS").
std::string DirectoryOf(const std::string& full) {
  std::string::size_type slash = full.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // The root keeps its backslash: "C:" alone is the drive's current folder.
  if (slash == 0 || (slash == 2 && full[1] == ':')) return full.substr(0, slash + 1);
  return full.substr(0, slash);
}

std::string FullPath(const std::string& name) {
  char path[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(name.c_str(), sizeof path, path, nullptr);
  return n > 0 && n < sizeof path ? std::string(path, n) : name;
}

// The mutex's name after its namespace: the folder's identity, the same for
// every name that leads to it (a mapped drive, a UNC path, a link). A file
// system that gives no identity keeps the full path, upper-cased as the
// file system compares names. *missing is set when the folder is not there.
std::string LockKey(const std::string& dir, bool* missing) {
  *missing = false;
  HANDLE handle = ::CreateFileA(dir.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (known) {
      char key[64];
      std::snprintf(key, sizeof key, "QDXTOP board %08lX-%08lX%08lX", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                    static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
      return key;
    }
  }
  std::string full = FullPath(dir);
  for (char& c : full) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ("QDXTOP board " + full).substr(0, MAX_PATH - 10);
}

// Global\ reaches every session; creating an object there needs a right
// that an ordinary account may lack, and that account's runs then meet in
// their own session.
HANDLE OpenLockMutex(const std::string& key) {
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, ("Global\\" + key).c_str());
  if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED)
    mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ("Global\\" + key).c_str());
  if (mutex == nullptr) mutex = ::CreateMutexA(nullptr, FALSE, ("Local\\" + key).c_str());
  return mutex;
}

void CloseAll(HANDLE* mutexes, int count) {
  for (int i = 0; i < count; ++i) ::CloseHandle(mutexes[i]);
}

}  // namespace

Status LockBoard(const std::string& board, const std::string& data_file, int wait_ms, BoardLock* lock, bool* got,
                 bool* waited) {
  *got = false;
  *waited = false;
  Status status;
  if (FaultCheck("locking", board, &status)) return status;
  HANDLE mutexes[BoardLock::kMax];
  std::string keys[BoardLock::kMax];
  int count = 0;
  for (int i = 0; i < BoardLock::kMax; ++i) {
    if (i == 1 && data_file.empty()) break;
    std::string dir = i == 0 ? board : DirectoryOf(FullPath(data_file));
    bool missing = false;
    std::string key = LockKey(dir, &missing);
    if (i == 1 && (missing || key == keys[0])) break;
    HANDLE mutex = OpenLockMutex(key);
    if (mutex == nullptr) {
      Status failed = LastFailure("locking", dir);
      CloseAll(mutexes, count);
      return failed;
    }
    keys[count] = key;
    mutexes[count++] = mutex;
  }
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    int taken = 0;
    DWORD result = WAIT_OBJECT_0;
    for (; taken < count; ++taken) {
      // A mutex whose owner died is abandoned, and handed to the next waiter.
      result = ::WaitForSingleObject(mutexes[taken], 0);
      if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) break;
    }
    if (taken == count) break;
    for (int i = 0; i < taken; ++i) ::ReleaseMutex(mutexes[i]);
    if (result != WAIT_TIMEOUT) {
      Status failed = LastFailure("locking", board);
      CloseAll(mutexes, count);
      return failed;
    }
    *waited = true;
    if (InterruptPending()) {
      CloseAll(mutexes, count);
      return InterruptStatus();
    }
    if (waited_ms >= wait_ms) {
      CloseAll(mutexes, count);
      return Status();
    }
    ::Sleep(kPollMs);
  }
  UnlockBoard(lock);
  for (int i = 0; i < count; ++i) lock->Held[i] = reinterpret_cast<std::intptr_t>(mutexes[i]);
  lock->Count = count;
  *got = true;
  return Status();
}

void UnlockBoard(BoardLock* lock) {
  for (int i = 0; i < lock->Count; ++i) {
    HANDLE mutex = reinterpret_cast<HANDLE>(lock->Held[i]);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    lock->Held[i] = -1;
  }
  lock->Count = 0;
}

}  // namespace qdx
