// When the list's work runs in parts, side by side on several processors:
// one size gate for every step. A step over fewer entries or lines than
// kPartsFrom runs as a plain loop on the calling thread, which is what a
// board of ordinary size takes; a larger one is cut into ParallelParts()
// parts. Only the steps that measured a clear gain on a board of a million
// files take parts at all (doc/PERFORMANCE.md). Nothing here
// fails: a part refused a thread runs on the calling thread.
#ifndef QDXTOP_STATS_LIST_PARTS_H_
#define QDXTOP_STATS_LIST_PARTS_H_

#include <cstddef>

#include "platform/parallel.h"

namespace qdx {

constexpr std::size_t kPartsFrom = std::size_t{1} << 16;

// How many parts a step over items entries or lines takes: 1 below the gate.
inline std::size_t StepParts(std::size_t items) { return items < kPartsFrom ? 1 : ParallelParts(); }

}  // namespace qdx

#endif  // QDXTOP_STATS_LIST_PARTS_H_
