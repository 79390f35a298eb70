// POSIX side of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/console_os.h"
#include "platform/fault.h"
#include "platform/parallel_os.h"
#include "platform/platform.h"

namespace qdx {

namespace {

volatile sig_atomic_t interrupt_flag_ = 0;

void OnInterrupt(int) { interrupt_flag_ = 1; }

int Fd(const FileHandle& file) { return static_cast<int>(file.Value); }

// A failure with errno's number, marked not-found when the name is missing.
Status Failure(int error, std::string what) {
  Status status = ErrorStatus(error, std::move(what));
  status.NotFound = error == ENOENT;
  return status;
}

// A rename is durable only once its directory is on disk; a directory that
// cannot be synced is no reason to fail the run.
void SyncDirectoryOf(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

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

bool IsFifo(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// How often an open of a pipe to write looks again for its reader.
constexpr int kReaderPollMs = 50;

Status OpenWith(const char* operation, const std::string& name, int flags, FileHandle* file) {
  Status status;
  if (FaultCheck(operation, name, &status)) return status;
  // A pipe's open would wait for its other side where Ctrl-C cannot end it
  // safely. Opened without waiting, a pipe to read waits in its first read
  // instead; one to write has no reader yet, and is looked at again.
  bool fifo = IsFifo(name);
  int fd;
  for (;;) {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | (fifo ? O_NONBLOCK : 0), 0666);
    if (fd >= 0) break;
    if (errno == ENXIO && fifo && (flags & O_ACCMODE) == O_WRONLY) {
      status = WaitReady(-1, 0, kReaderPollMs);
      if (!status.ok()) return status;
      continue;
    }
    // A file that turned into a pipe since the look waits in the open; a
    // Ctrl-C there cuts it short.
    if (errno == EINTR) {
      if (interrupt_flag_) return InterruptStatus();
      continue;
    }
    break;
  }
  if (fd < 0) return Failure(errno, std::string(operation) + " " + name);
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ErrorStatus(EISDIR, std::string(operation) + " " + name);
  }
  if (fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->Value = fd;
  file->Name = name;
  file->Waits = known && !S_ISREG(st.st_mode);
  return Status();
}

}  // namespace

std::string ErrorText(int code) { return ::strerror(code); }

Status OutOfMemoryStatus(std::string what) { return ErrorStatus(ENOMEM, std::move(what)); }

bool IsOutOfMemory(const Status& status) { return status.Code == ENOMEM; }

Status OpenRead(const std::string& name, FileHandle* file) {
  if (!name.empty()) return OpenWith("opening", name, O_RDONLY, file);
  Status status;
  if (FaultCheck("opening", "standard input", &status)) return status;
  // Standard input always opens; a closed one reads as empty.
  int fd = ::dup(0);
  if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorStatus(errno, "opening standard input");
  struct stat st;
  file->Value = fd;
  file->Name = "standard input";
  file->Waits = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
  return Status();
}

Status CreateNew(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file);
}

Status CreateTruncate(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_TRUNC, file);
}

Status OpenAppend(const std::string& name, FileHandle* file) {
  return OpenWith("opening", name, O_RDWR | O_APPEND, file);
}

Status CheckWritable(const std::string& name) {
  Status status;
  if (FaultCheck("opening", name, &status)) return status;
  // A pipe without a reader is writable all the same; the look never waits.
  bool fifo = IsFifo(name);
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  if (fd < 0) {
    if (errno == ENOENT || (fifo && errno == ENXIO)) return Status();
    return ErrorStatus(errno, "opening " + name);
  }
  ::close(fd);
  return Status();
}

Status CheckCreatable(const std::string& name) {
  Status status;
  if (FaultCheck("looking at", name, &status)) return status;
  std::string::size_type slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Failure(errno, "looking at " + dir);
  if (!S_ISDIR(st.st_mode)) return ErrorStatus(ENOTDIR, "looking at " + dir);
  // The process's own right to add a name there, as the creation would ask.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return Failure(errno, "looking at " + dir);
  return Status();
}

Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got) {
  Status status;
  for (;;) {
    if (interrupt_flag_) return InterruptStatus();
    // The seam after the look at the flag: a Ctrl-C that a test presses
    // there comes just before the wait, where one is easiest to miss.
    if (FaultCheck("reading", file.Name, &status)) return status;
    // A regular file's read never waits long: it goes straight on, as cheap
    // as it can be.
    if (file.Waits) {
      status = WaitReady(Fd(file), POLLIN, -1);
      if (!status.ok()) return status;
    }
    ssize_t n = ::read(Fd(file), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return ErrorStatus(errno, "reading " + file.Name);
  }
}

Status WriteAll(const FileHandle& file, const char* data, std::size_t size, std::size_t* written) {
  Status status;
  std::size_t done = 0;
  if (written == nullptr) written = &done;
  *written = 0;
  while (size > 0) {
    // The seam before the look at the flag: a Ctrl-C that a test presses
    // there is one that came just before the write, which the write reports
    // instead of doing its work.
    if (FaultCheck("writing", file.Name, &status)) return status;
    if (interrupt_flag_) return InterruptStatus();
    // Once a pipe has room, a write of up to PIPE_BUF bytes does not wait:
    // all the waiting is done where Ctrl-C ends it.
    std::size_t chunk = size;
    if (file.Waits) {
      status = WaitReady(Fd(file), POLLOUT, -1);
      if (!status.ok()) return status;
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    ssize_t n = ::write(Fd(file), data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorStatus(errno, "writing " + file.Name);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    *written += static_cast<std::size_t>(n);
  }
  return Status();
}

Status FileSize(const FileHandle& file, std::uint64_t* size) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return ErrorStatus(errno, "reading " + file.Name);
  *size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Status();
}

Status ReadAt(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size,
              std::size_t* got) {
  Status status;
  if (FaultCheck("reading", file.Name, &status)) return status;
  ssize_t n;
  do {
    n = ::pread(Fd(file), buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorStatus(errno, "reading " + file.Name);
  *got = static_cast<std::size_t>(n);
  return Status();
}

Status Truncate(const FileHandle& file, std::uint64_t size) {
  Status status;
  if (FaultCheck("truncating", file.Name, &status)) return status;
  if (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0)
    return ErrorStatus(errno, "truncating " + file.Name);
  return Status();
}

Status CopyPermissions(const std::string& from, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Status();
  if (::fchmod(Fd(file), st.st_mode & 07777) != 0)
    return ErrorStatus(errno, "setting permissions of " + file.Name);
  return Status();
}

Status Sync(const FileHandle& file) {
  Status status;
  if (FaultCheck("flushing", file.Name, &status)) return status;
  if (::fsync(Fd(file)) != 0 && errno != EINVAL && errno != EROFS)
    return ErrorStatus(errno, "flushing " + file.Name);
  return Status();
}

Status Close(FileHandle* file) {
  Status status;
  int fd = Fd(*file);
  file->Value = -1;
  if (FaultCheck("closing", file->Name, &status)) {
    ::close(fd);
    return status;
  }
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return ErrorStatus(errno, "closing " + file->Name);
  return Status();
}

Status Rename(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  if (::rename(from.c_str(), to.c_str()) != 0) return Failure(errno, "renaming " + from + " to " + to);
  SyncDirectoryOf(to);
  return Status();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  int result = -1;
  int error = ENOSYS;
#ifdef RENAME_NOREPLACE
  result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  error = result == 0 ? 0 : errno;
#endif
  if (result != 0 && (error == ENOSYS || error == EINVAL || error == ENOTSUP)) {
    // A file system without the flag: link() never replaces either.
    result = ::link(from.c_str(), to.c_str());
    error = result == 0 ? 0 : errno;
    if (result == 0 && ::unlink(from.c_str()) != 0) {
      error = errno;
      ::unlink(to.c_str());
      result = -1;
    }
  }
  if (result != 0) return Failure(error, "renaming " + from + " to " + to);
  SyncDirectoryOf(to);
  return Status();
}

Status Lookup(const std::string& name, FileInfo* info) {
  Status status;
  *info = FileInfo();
  if (FaultCheck("looking up", name, &status)) return status;
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrorStatus(errno, "looking up " + name);
  }
  info->Kind = S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
  info->Links = static_cast<unsigned>(st.st_nlink);
  return Status();
}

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
    if (interrupt_flag_) {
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

void SleepMilliseconds(int ms) {
  struct timespec delay;
  delay.tv_sec = ms / 1000;
  delay.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short: the caller looks at the flag sooner.
  ::nanosleep(&delay, nullptr);
}

Status Remove(const std::string& name) {
  Status status;
  if (FaultCheck("deleting", name, &status)) return status;
  if (::unlink(name.c_str()) != 0) return Failure(errno, "deleting " + name);
  return Status();
}

std::string NativeFileName(const std::string& name) { return name; }

// ---- Console ----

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
  WriteFd(1, text.data(), text.size(), "writing standard output");
}

Status OutputWrite(std::string_view data) {
  if (InterruptPending()) return InterruptStatus();
  return WriteFd(1, data.data(), data.size(), "writing standard output", WaitsOnReader(1));
}

// A terminal here takes ANSI colours and UTF-8 as they come.
void PrepareTerminalOutput() {}
void RestoreTerminalOutput() {}

// ---- Clock, memory, interruption ----

LocalTime LocalNow() {
  // Every log line reads the clock; the calendar breakdown is redone only
  // when the second changes.
  static time_t last = static_cast<time_t>(-1);
  static LocalTime cached{1970, 1, 1, 0, 0, 0};
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm;
    if (::localtime_r(&now, &tm) != nullptr) {
      cached = LocalTime{static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday),        static_cast<unsigned>(tm.tm_hour),
                         static_cast<unsigned>(tm.tm_min),         static_cast<unsigned>(tm.tm_sec)};
      last = now;
    }
  }
  return cached;
}

std::uint64_t AvailableMemory() {
  // MemAvailable is the kernel's own estimate of what a program can still get.
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) {
      buffer[n] = '\0';
      const char* p = ::strstr(buffer, "MemAvailable:");
      if (p != nullptr) return std::strtoull(p + 13, nullptr, 10) * 1024;
    }
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return 0;
}

namespace {
// Threads begin with Ctrl-C blocked, so that its handler runs on the
// calling thread, whose waits it ends.
bool StartThread(pthread_t* thread, void* (*run)(void*), void* argument) {
  sigset_t interrupt, before;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  pthread_attr_t attributes;
  bool small = ::pthread_attr_init(&attributes) == 0;
  if (small) ::pthread_attr_setstacksize(&attributes, kPartStack);
  bool started = ::pthread_create(thread, small ? &attributes : nullptr, run, argument) == 0;
  if (small) ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void* RunPart(void* call) {
  auto* part = static_cast<PartCall*>(call);
  part->Task(part->Context, part->Part);
  return nullptr;
}
}  // namespace

void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  PartCall calls[kPartsMax];
  pthread_t threads[kPartsMax];
  bool started[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    started[part] = StartThread(&threads[part], RunPart, &calls[part]);
  }
  if (parts > 0) task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (started[part]) ::pthread_join(threads[part], nullptr);
    else task(context, part);
  }
}

struct Helper {
  pthread_t Thread;
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Changed = PTHREAD_COND_INITIALIZER;
  void (*Task)(void*) = nullptr;  // the task handed and not yet returned
  void* Context = nullptr;
  bool Stopping = false;
};

namespace {
void* RunHelper(void* argument) {
  auto* helper = static_cast<Helper*>(argument);
  ::pthread_mutex_lock(&helper->Lock);
  for (;;) {
    while (helper->Task == nullptr && !helper->Stopping) ::pthread_cond_wait(&helper->Changed, &helper->Lock);
    if (helper->Task == nullptr) break;
    ::pthread_mutex_unlock(&helper->Lock);
    helper->Task(helper->Context);
    ::pthread_mutex_lock(&helper->Lock);
    helper->Task = nullptr;
    ::pthread_cond_broadcast(&helper->Changed);
  }
  ::pthread_mutex_unlock(&helper->Lock);
  return nullptr;
}
}  // namespace

Helper* StartHelper() {
  auto* helper = new (std::nothrow) Helper();
  if (helper != nullptr && !StartThread(&helper->Thread, RunHelper, helper)) {
    delete helper;
    helper = nullptr;
  }
  return helper;
}

void HelperRun(Helper* helper, void (*task)(void*), void* context) {
  ::pthread_mutex_lock(&helper->Lock);
  helper->Task = task;
  helper->Context = context;
  ::pthread_cond_broadcast(&helper->Changed);
  ::pthread_mutex_unlock(&helper->Lock);
}

void HelperWait(Helper* helper) {
  ::pthread_mutex_lock(&helper->Lock);
  while (helper->Task != nullptr) ::pthread_cond_wait(&helper->Changed, &helper->Lock);
  ::pthread_mutex_unlock(&helper->Lock);
}

void StopHelper(Helper* helper) {
  if (helper == nullptr) return;
  ::pthread_mutex_lock(&helper->Lock);
  helper->Stopping = true;
  ::pthread_cond_broadcast(&helper->Changed);
  ::pthread_mutex_unlock(&helper->Lock);
  ::pthread_join(helper->Thread, nullptr);
  ::pthread_mutex_destroy(&helper->Lock);
  ::pthread_cond_destroy(&helper->Changed);
  delete helper;
}

std::size_t ProcessorCount() {
#if defined(__linux__)
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof(cpus), &cpus) == 0) return static_cast<std::size_t>(CPU_COUNT(&cpus));
#endif
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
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
}

bool InterruptPending() { return interrupt_flag_ != 0; }

void ClearInterrupt() { interrupt_flag_ = 0; }

// ---- Pages -------------------------------------------------------------

void* AllocatePages(std::size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // No large-page hint: a large page must come whole from free memory that
  // a virtual machine's host may have taken back, and its first touch then
  // costs far more than the address translations it saves. On a board of a
  // million names, run after another program had used and freed much
  // memory, the hint made the whole run a fifth slower.
  return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, std::size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

}  // namespace qdx
