// POSIX side of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/console_os.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace qdx {

namespace {

volatile sig_atomic_t interrupt_flag_ = 0;

void OnInterrupt(int) { interrupt_flag_ = 1; }

int Fd(const FileHandle& file) { return static_cast<int>(file.Value); }

Status OpenWith(const char* operation, const std::string& name, int flags, FileHandle* file) {
  Status status;
  if (FaultCheck(operation, name, &status)) return status;
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    status = ErrorStatus(error, std::string(operation) + " " + name);
    status.NotFound = error == ENOENT;
    return status;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ErrorStatus(EISDIR, std::string(operation) + " " + name);
  }
  file->Value = fd;
  file->Name = name;
  return Status();
}

}  // namespace

std::string ErrorText(int code) { return ::strerror(code); }

Status OpenRead(const std::string& name, FileHandle* file) {
  if (!name.empty()) return OpenWith("opening", name, O_RDONLY, file);
  Status status;
  if (FaultCheck("opening", "standard input", &status)) return status;
  // Standard input always opens; a closed one reads as empty.
  int fd = ::dup(0);
  if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorStatus(errno, "opening standard input");
  file->Value = fd;
  file->Name = "standard input";
  return Status();
}

Status CreateNew(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_EXCL, file);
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
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status();
    return ErrorStatus(errno, "opening " + name);
  }
  ::close(fd);
  return Status();
}

Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got) {
  Status status;
  for (;;) {
    if (interrupt_flag_) return InterruptStatus();
    if (FaultCheck("reading", file.Name, &status)) return status;
    ssize_t n = ::read(Fd(file), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return ErrorStatus(errno, "reading " + file.Name);
  }
}

Status WriteAll(const FileHandle& file, const char* data, std::size_t size) {
  Status status;
  while (size > 0) {
    if (interrupt_flag_) return InterruptStatus();
    if (FaultCheck("writing", file.Name, &status)) return status;
    ssize_t n = ::write(Fd(file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorStatus(errno, "writing " + file.Name);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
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
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    status = ErrorStatus(error, "renaming " + from + " to " + to);
    status.NotFound = error == ENOENT;
    return status;
  }
  // The rename itself is durable only once its directory is on disk; a
  // directory that cannot be synced is no reason to fail the run.
  std::string::size_type slash = to.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return Status();
}

Status Remove(const std::string& name) {
  Status status;
  if (FaultCheck("deleting", name, &status)) return status;
  if (::unlink(name.c_str()) != 0) {
    int error = errno;
    status = ErrorStatus(error, "deleting " + name);
    status.NotFound = error == ENOENT;
    return status;
  }
  return Status();
}

std::string NativeFileName(const std::string& name) { return name; }

// ---- Console ----

namespace {

Status WriteFd(int fd, const char* data, std::size_t size, const char* what) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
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

ConsoleKind ConsoleOpen() {
  // A closed standard error would be handed to the next file opened, and
  // the console's blocks would land in that file: keep the descriptor
  // taken, and fail every console line as the write would have.
  if (::fcntl(2, F_GETFD) < 0 && errno == EBADF) {
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != 2) {
      ::dup2(fd, 2);
      ::close(fd);
    }
    return ConsoleKind::kMissing;
  }
  return ::isatty(2) ? ConsoleKind::kTerminal : ConsoleKind::kCollected;
}

Status ConsoleWrite(const char* data, std::size_t size) { return WriteFd(2, data, size, "writing console"); }

Status ConsoleMissing() { return ErrorStatus(EBADF, "writing console"); }

void ReportLine(const std::string& line) {
  std::string text = line + "\n";
  WriteFd(1, text.data(), text.size(), "writing standard output");
}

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

void InstallInterruptHandler() {
  struct sigaction action;
  ::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  ::sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read that waits on the keyboard returns, so that the
  // interruption is noticed at once.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  // A closed pipe on the console must give EPIPE, reported like any failure.
  ::signal(SIGPIPE, SIG_IGN);
}

bool InterruptPending() { return interrupt_flag_ != 0; }

void ClearInterrupt() { interrupt_flag_ = 0; }

// ---- Pages -------------------------------------------------------------

void* AllocatePages(std::size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only a hint: without large pages the memory works the same.
  ::madvise(pages, size, MADV_HUGEPAGE);
#endif
  return pages;
}

void FreePages(void* pages, std::size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

}  // namespace qdx
