#include "util/arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace qdx {

namespace {
constexpr std::size_t kBlockSize = 1 << 20;
// Each block begins with the address of the one taken before it.
constexpr std::size_t kHeader = 16;

char* blocks_ = nullptr;
// Set when the system refused a block: the arena asks no more until it is
// released, so that what memory comes free later goes to the buffers and
// messages that end the run, not to more entries.
bool spent_ = false;
void* reserve_ = nullptr;
char* cursor_ = nullptr;
char* limit_ = nullptr;
std::size_t used_ = 0;
std::size_t capacity_ = 0;

std::size_t Padding(std::size_t align) {
  auto address = reinterpret_cast<std::uintptr_t>(cursor_);
  return (align - address % align) % align;
}

bool NewBlock(std::size_t size) {
  if (spent_ || size > SIZE_MAX - kHeader - 8) return false;
  std::size_t bytes = size + 8 + kHeader > kBlockSize ? size + 8 + kHeader : kBlockSize;
  // From malloc, not operator new: a refusal must not reach the handler
  // that gives back the reserve.
  char* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) {
    spent_ = true;
    return false;
  }
  *reinterpret_cast<char**>(block) = blocks_;
  blocks_ = block;
  cursor_ = block + kHeader;
  limit_ = block + bytes;
  return true;
}

void GiveBackReserve() {
  std::free(reserve_);
  reserve_ = nullptr;
  std::set_new_handler(nullptr);
}

bool WithinCapacity(std::size_t size) { return capacity_ == 0 || (used_ <= capacity_ && size <= capacity_ - used_); }
}  // namespace

bool ArenaHasRoom(std::size_t size) {
  // Room for the worst alignment padding as well, so that any split of size
  // into aligned pieces fits.
  if (!WithinCapacity(size + 7)) return false;
  if (cursor_ != nullptr && size + 7 <= static_cast<std::size_t>(limit_ - cursor_)) return true;
  return NewBlock(size + 7);
}

void* ArenaAllocate(std::size_t size, std::size_t align) {
  std::size_t padding = cursor_ == nullptr ? 0 : Padding(align);
  if (!WithinCapacity(padding + size)) return nullptr;
  if (cursor_ == nullptr || padding + size > static_cast<std::size_t>(limit_ - cursor_)) {
    if (!NewBlock(size)) return nullptr;
    padding = 0;
  }
  cursor_ += padding;
  void* result = cursor_;
  cursor_ += size;
  used_ += padding + size;
  return result;
}

void ArenaRelease() {
  while (blocks_ != nullptr) {
    char* before = *reinterpret_cast<char**>(blocks_);
    std::free(blocks_);
    blocks_ = before;
  }
  spent_ = false;
  cursor_ = limit_ = nullptr;
  used_ = 0;
}

std::size_t ArenaUsed() { return used_; }

void ArenaSetCapacity(std::size_t capacity) { capacity_ = capacity; }

void ArenaHoldReserve(std::size_t bytes) {
  if (reserve_ != nullptr) return;
  reserve_ = std::malloc(bytes);
  if (reserve_ != nullptr) std::set_new_handler(GiveBackReserve);
}

}  // namespace qdx
