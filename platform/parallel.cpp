// How many parts a large board's work is cut into, the same on every system.
#include "platform/parallel_os.h"
#include "platform/parallel.h"

namespace qdx {

namespace {
std::size_t parts_asked_ = 0;
}  // namespace

std::size_t ParallelParts() {
  if (parts_asked_ != 0) return parts_asked_;
  std::size_t count = ProcessorCount();
  return count < 1 ? 1 : (count > kPartsMax ? kPartsMax : count);
}

void SetParallelParts(std::size_t parts) { parts_asked_ = parts > kPartsMax ? kPartsMax : parts; }

}  // namespace qdx
