// The machine: the local clock, a pause, the memory the system reports and
// memory pages straight from it. None of these fails in a way the run
// could act on: they answer as best they can (0, nullptr, the last time).
#ifndef QDXTOP_PLATFORM_SYSTEM_H_
#define QDXTOP_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>

namespace qdx {

// Local date and time.
struct LocalTime {
  unsigned Year, Month, Day, Hour, Minute, Second;
};
LocalTime LocalNow();

// A pause; a signal may cut it short.
void SleepMilliseconds(int ms);

// Memory that the system reports as available, in bytes.
std::uint64_t AvailableMemory();

// Zeroed memory straight from the system for the list's large parts, in
// the system's ordinary pages. nullptr when the system has none; FreePages
// takes the same size.
void* AllocatePages(std::size_t size);
void FreePages(void* pages, std::size_t size);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_SYSTEM_H_
