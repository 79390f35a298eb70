#include "util/arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/system.h"

namespace qdx {

namespace {
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kBlockMaxSize = std::size_t{32} << 20;
// Each block begins with the address of the one taken before it and its
// own size.
constexpr std::size_t kHeader = 16;
static_assert(sizeof(char*) + sizeof(std::size_t) <= kHeader, "the header holds both");

std::size_t next_block_ = kBlockSize;
char* blocks_ = nullptr;
// Both flags may be set by the handler that gives back the reserve, on the
// thread whose allocation failed, while another thread counts into the list.
// Set when the system refused a block: the arena asks no more until it is
// released.
std::atomic<bool> spent_ = false;
// Set when the reserve went back to the system: what came free is for the
// buffers and messages that end the run, so neither the arena nor the index
// takes more.
std::atomic<bool> short_ = false;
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
  if (spent_ || size > SIZE_MAX / 2 - kHeader - kBlockMaxSize) return false;
  std::size_t needed = size + 8 + kHeader;
  // Blocks grow as the list does, so that a large board takes few of them
  // and each is large enough for large pages.
  std::size_t bytes = needed > next_block_ ? needed : next_block_;
  // From the system's pages, not operator new: a refusal must not reach the
  // handler that gives back the reserve.
  char* block = static_cast<char*>(AllocatePages(bytes));
  if (block == nullptr && bytes > needed) {
    // Near the end of the memory there may still be room for less.
    bytes = needed > kBlockSize ? needed : kBlockSize;
    block = static_cast<char*>(AllocatePages(bytes));
  }
  if (block == nullptr) {
    spent_ = true;
    return false;
  }
  if (next_block_ < kBlockMaxSize) next_block_ *= 2;
  reinterpret_cast<char**>(block)[0] = blocks_;
  *reinterpret_cast<std::size_t*>(block + sizeof(char*)) = bytes;
  blocks_ = block;
  cursor_ = block + kHeader;
  limit_ = block + bytes;
  return true;
}

void GiveBackReserve() {
  std::free(reserve_);
  reserve_ = nullptr;
  std::set_new_handler(nullptr);
  spent_ = true;
  short_ = true;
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
    char* before = reinterpret_cast<char**>(blocks_)[0];
    FreePages(blocks_, *reinterpret_cast<std::size_t*>(blocks_ + sizeof(char*)));
    blocks_ = before;
  }
  spent_ = false;
  next_block_ = kBlockSize;
  cursor_ = limit_ = nullptr;
  used_ = 0;
}

std::size_t ArenaUsed() { return used_; }

void ArenaSetCapacity(std::size_t capacity) { capacity_ = capacity; }

bool MemoryRanOut() { return short_; }

void ArenaHoldReserve(std::size_t bytes) {
  if (reserve_ != nullptr) return;
  reserve_ = std::malloc(bytes);
  if (reserve_ == nullptr) return;
  short_ = false;
  std::set_new_handler(GiveBackReserve);
}

}  // namespace qdx
