// Windows side of the clock, the pause, memory and pages.
#include "platform/system.h"
#include "platform/windows_shared.h"

namespace qdx {

LocalTime LocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::uint64_t AvailableMemory() {
  MEMORYSTATUSEX memory;
  memory.dwLength = sizeof memory;
  if (!::GlobalMemoryStatusEx(&memory)) return 0;
  return memory.ullAvailPhys;
}

void SleepMilliseconds(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

// ---- Pages -------------------------------------------------------------

// Large pages need a privilege that a board's account does not have: plain
// committed pages, zeroed by the system.
void* AllocatePages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* pages, std::size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qdx
