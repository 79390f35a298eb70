#include "util/arena.h"

#include <cstdint>
#include <new>
#include <vector>

namespace qdx {

namespace {
constexpr std::size_t kBlockSize = 1 << 20;

std::vector<char*> blocks_;
char* cursor_ = nullptr;
char* limit_ = nullptr;
std::size_t used_ = 0;
std::size_t capacity_ = 0;

std::size_t Padding(std::size_t align) {
  auto address = reinterpret_cast<std::uintptr_t>(cursor_);
  return (align - address % align) % align;
}

bool NewBlock(std::size_t size) {
  std::size_t bytes = size + 8 > kBlockSize ? size + 8 : kBlockSize;
  char* block = static_cast<char*>(::operator new(bytes, std::nothrow));
  if (block == nullptr) return false;
  blocks_.push_back(block);
  cursor_ = block;
  limit_ = block + bytes;
  return true;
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
  for (char* block : blocks_) ::operator delete(block);
  blocks_.clear();
  cursor_ = limit_ = nullptr;
  used_ = 0;
}

std::size_t ArenaUsed() { return used_; }

void ArenaSetCapacity(std::size_t capacity) { capacity_ = capacity; }

}  // namespace qdx
