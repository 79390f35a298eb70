// List memory: every download entry and every name comes from one arena that
// the driver releases in one step at the end of the run. Whether a block
// "can be had" is the arena's answer; tests give it a small capacity. A
// request it cannot meet gets nullptr, never an exception; the caller
// decides what the run does without it.
#ifndef QDXTOP_UTIL_ARENA_H_
#define QDXTOP_UTIL_ARENA_H_

#include <cstddef>

namespace qdx {

// Storage for size bytes aligned to align, or nullptr when the arena's
// capacity is spent or the system has no more memory.
void* ArenaAllocate(std::size_t size, std::size_t align);
// Whether the next ArenaAllocate of size bytes (at worst alignment 8) will
// succeed. May take a new block from the system to find out.
bool ArenaHasRoom(std::size_t size);
// Frees everything the arena handed out.
void ArenaRelease();
// Bytes handed out since the last release, alignment padding included.
std::size_t ArenaUsed();
// Limits the bytes the arena hands out; 0 means no limit beyond the system's.
void ArenaSetCapacity(std::size_t capacity);
// Holds bytes back from the start of a run and gives them back to the system
// the first time it refuses any other allocation, so that a run whose list
// took all the memory there was still has room for its buffers, messages
// and report.
void ArenaHoldReserve(std::size_t bytes);
// Whether the reserve has gone back to the system: from then on neither the
// arena nor the list's index takes more memory.
bool MemoryRanOut();

}  // namespace qdx

#endif  // QDXTOP_UTIL_ARENA_H_
