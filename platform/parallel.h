// Work side by side on a large board: parts of one job on threads of their
// own, and a helper thread kept for a long job of many steps. Nothing here
// fails: a part or a helper the system gives no thread for is run on the
// calling thread instead.
#ifndef QDXTOP_PLATFORM_PARALLEL_H_
#define QDXTOP_PLATFORM_PARALLEL_H_

#include <cstddef>

namespace qdx {

// Runs task(context, part) for every part below parts, each on a thread of
// its own where the system gives one (part 0, and any part refused a thread,
// on the calling thread), and returns when all have returned. The threads
// are kept for the run and woken by each call, part p on the same thread
// every time; a call made while they are busy (from another thread, or
// inside a part) starts threads of its own. The tasks share nothing but
// what the caller hands them and call nothing of this layer but
// AllocatePages, FreePages and RunParallel; Ctrl-C stays with the calling
// thread.
void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context);
// A thread kept for a long job of many steps, each handed to it in turn
// while the caller goes on with its own work, its caches staying with it
// from one step to the next. nullptr when the system gives no thread:
// the caller then does the steps itself. Its tasks keep to the same rules.
struct Helper;
Helper* StartHelper();
// Hands task(context) to the helper and returns at once; HelperWait, called
// once after each HelperRun, returns when the task has returned.
void HelperRun(Helper* helper, void (*task)(void* context), void* context);
void HelperWait(Helper* helper);
// Ends the thread, which has no task (nullptr: nothing).
void StopHelper(Helper* helper);
// How many parts pay here: the processors the run may use, at most
// kParallelPartsMax, or what SetParallelParts asked (tests: 1 is the work
// done on one thread).
constexpr std::size_t kParallelPartsMax = 8;
std::size_t ParallelParts();
void SetParallelParts(std::size_t parts);  // 0: as the machine has
// The first of count items that part of parts takes; part == parts gives
// count, the end of the last.
inline std::size_t PartStart(std::size_t count, std::size_t part, std::size_t parts) {
  return count * part / parts;
}

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_PARALLEL_H_
