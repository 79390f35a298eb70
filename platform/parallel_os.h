// What each system's side gives the shared part of working side by side
// (parallel.cpp), and what both sides' RunParallel share. Included by the
// platform layer only. Nothing here fails (parallel.h).
#ifndef QDXTOP_PLATFORM_PARALLEL_OS_H_
#define QDXTOP_PLATFORM_PARALLEL_OS_H_

#include <cstddef>

#include "platform/parallel.h"

namespace qdx {

constexpr std::size_t kPartsMax = kParallelPartsMax;
// The tasks need little stack; a run under an address-space limit keeps the
// rest for the list.
constexpr std::size_t kPartStack = std::size_t{256} << 10;

// One part's call, handed to the thread that makes it.
struct PartCall {
  void (*Task)(void*, std::size_t);
  void* Context;
  std::size_t Part;
};

// The processors this run may use; at least 1.
std::size_t ProcessorCount();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_PARALLEL_OS_H_
