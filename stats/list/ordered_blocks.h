// The ordered part of the list's index: every entry in chain order, cut into
// blocks of at most kBlockMax, so that an insertion moves at most one block's
// tail and a search halves blocks, then one block. Private to stats/.
// Memory comes from the system, not the arena, and never through an
// exception: a call that needs more says so (false, or fewer taken) and
// leaves the blocks as they were.
#ifndef QDXTOP_STATS_LIST_ORDERED_BLOCKS_H_
#define QDXTOP_STATS_LIST_ORDERED_BLOCKS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stats/download_list.h"
#include "util/arena.h"

namespace qdx {

// A growable array of plain values in memory from the system.
template <typename T>
struct Array {
  T* Data = nullptr;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
};

// Room for wanted values; false: no memory, and the array is as it was.
template <typename T>
bool Reserve(Array<T>* array, std::size_t wanted) {
  if (wanted <= array->Capacity) return true;
  if (MemoryRanOut()) return false;
  std::size_t capacity = std::max<std::size_t>({wanted, array->Capacity * 2, 16});
  if (capacity > SIZE_MAX / sizeof(T)) capacity = wanted;
  if (capacity > SIZE_MAX / sizeof(T)) return false;
  void* grown = std::realloc(array->Data, capacity * sizeof(T));
  if (grown == nullptr) return false;
  array->Data = static_cast<T*>(grown);
  array->Capacity = capacity;
  return true;
}

template <typename T>
void Release(Array<T>* array) {
  std::free(array->Data);
  *array = Array<T>();
}

constexpr std::size_t kBlockMax = 1024;

struct Block {
  DownloadEntry** Items;  // room for kBlockMax
  std::size_t Size;
};

// Every block holds at least one entry; Count is the sum of their sizes.
struct OrderedBlocks {
  Array<Block> Blocks;
  std::size_t Count = 0;
};

// A place between entries: before Items[Slot] of Blocks.Data[Block].
struct Place {
  std::size_t Block;
  std::size_t Slot;
};

void ReleaseBlocks(OrderedBlocks* ordered);

// Blocks of entries already in chain order, every block full but the last.
// false: no memory, and *ordered stays empty.
bool BuildBlocks(DownloadEntry* const* entries, std::size_t count, OrderedBlocks* ordered);

// The last entry; only when Count is not 0.
DownloadEntry* LastEntry(const OrderedBlocks& ordered);

// Where the first entry whose name is not less than name stands; past the
// last entry of the last block when there is none.
Place Position(const OrderedBlocks& ordered, std::string_view name);
// Whether at is where Position would put name, so that an answer kept from
// a search may serve the insertion that follows it.
bool PlaceFits(const OrderedBlocks& ordered, Place at, std::string_view name);
// The entry at a place Position gave (nullptr: the end) and the one before
// it (nullptr: the first).
DownloadEntry* EntryAt(const OrderedBlocks& ordered, Place at);
DownloadEntry* EntryBefore(const OrderedBlocks& ordered, Place at);

// Puts entry at a place Position gave for its name. false: no memory for a
// new block, and nothing moved.
bool InsertAt(OrderedBlocks* ordered, Place at, DownloadEntry* entry);
// Puts entries behind the last one, block by block, each block filled before
// the next is taken, as one insertion at the end after another would fill
// them: how many went in, fewer than count when a block found no memory.
std::size_t AppendAtEnd(OrderedBlocks* ordered, DownloadEntry* const* entries, std::size_t count);

}  // namespace qdx

#endif  // QDXTOP_STATS_LIST_ORDERED_BLOCKS_H_
