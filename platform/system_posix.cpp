// POSIX side of the clock, the pause, memory and pages.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system.h"

namespace qdx {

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


void SleepMilliseconds(int ms) {
  struct timespec delay;
  delay.tv_sec = ms / 1000;
  delay.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short: the caller looks at the flag sooner.
  ::nanosleep(&delay, nullptr);
}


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
