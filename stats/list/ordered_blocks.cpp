/*
 * Keeps entry pointers in chain order across separately allocated blocks. Position searches by
 * name and yields a Place; EntryAt, EntryBefore and PlaceFits read the neighbours of that Place,
 * and InsertAt puts a new pointer there, splitting a full block when needed. An insertion shifts
 * what lies behind it, so a Place kept across one has to pass PlaceFits again. BuildBlocks and
 * AppendAtEnd copy whole runs without comparing names, so their input must already be in order.
 */
#include "stats/list/ordered_blocks.h"

#include <cstring>

namespace qdx {

namespace {

bool NewBlock(Block* block) {
  block->Items = MemoryRanOut() ? nullptr : static_cast<DownloadEntry**>(std::malloc(kBlockMax * sizeof(DownloadEntry*)));
  block->Size = 0;
  return block->Items != nullptr;
}

}  // namespace

// Frees the pointer arrays, not the entries they point to, and leaves an empty index that can be
// filled again.
void ReleaseBlocks(OrderedBlocks* ordered) {
  Array<Block>* blocks = &ordered->Blocks;
  for (std::size_t b = 0; b < blocks->Size; ++b) std::free(blocks->Data[b].Items);
  Release(blocks);
  ordered->Count = 0;
}

// Expects an empty index: blocks are appended to what is there, while Count is set, not added to.
// For 3000 entries it reserves (3000 + 1023) / 1024 = 3 blocks and fills them with 1024, 1024 and
// 952.
bool BuildBlocks(DownloadEntry* const* entries, std::size_t count, OrderedBlocks* ordered) {
  Array<Block>* blocks = &ordered->Blocks;
  if (!Reserve(blocks, (count + kBlockMax - 1) / kBlockMax)) return false;
  for (std::size_t done = 0; done < count;) {
    Block block;
    if (!NewBlock(&block)) {
      ReleaseBlocks(ordered);
      return false;
    }
    block.Size = std::min(kBlockMax, count - done);
    std::memcpy(block.Items, entries + done, block.Size * sizeof(DownloadEntry*));
    // Counted once filled, so that after a failure on a later block ReleaseBlocks frees those made
    // so far.
    blocks->Data[blocks->Size++] = block;
    done += block.Size;
  }
  ordered->Count = count;
  return true;
}

DownloadEntry* LastEntry(const OrderedBlocks& ordered) {
  const Block& last = ordered.Blocks.Data[ordered.Blocks.Size - 1];
  return last.Items[last.Size - 1];
}

Place Position(const OrderedBlocks& index, std::string_view name) {
  if (index.Count == 0) return Place{0, 0};
  std::size_t last = index.Blocks.Size - 1;
  // Loading a file the program wrote asks behind the last name every time.
  if (EntryName(LastEntry(index)) < name) return Place{last, index.Blocks.Data[last].Size};
  const Block* begin = index.Blocks.Data;
  // Last names ascend from block to block, and the check above showed that the final one is not
  // less, so both searches stop on a real entry. With blocks ending in C, F and K, the name D
  // lands in the second.
  const Block* block = std::partition_point(
      begin, begin + index.Blocks.Size, [&](const Block& b) { return EntryName(b.Items[b.Size - 1]) < name; });
  DownloadEntry** slot = std::partition_point(block->Items, block->Items + block->Size,
                                              [&](const DownloadEntry* e) { return EntryName(e) < name; });
  return Place{static_cast<std::size_t>(block - begin), static_cast<std::size_t>(slot - block->Items)};
}

// The entry there (if any) is not less than name, and the one before it (if
// any) is less.
bool PlaceFits(const OrderedBlocks& index, Place at, std::string_view name) {
  if (index.Count == 0 || at.Block >= index.Blocks.Size) return index.Count == 0 && at.Block == 0 && at.Slot == 0;
  const Block& block = index.Blocks.Data[at.Block];
  if (at.Slot > block.Size) return false;
  if (at.Slot < block.Size) {
    if (EntryName(block.Items[at.Slot]) < name) return false;
  } else if (at.Block + 1 != index.Blocks.Size) {
    return false;  // Position never stops past the end of a block but the last
  }
  if (at.Slot > 0) return EntryName(block.Items[at.Slot - 1]) < name;
  if (at.Block > 0) {
    // The first slot of a block has its predecessor at the end of the block before.
    const Block& previous = index.Blocks.Data[at.Block - 1];
    return EntryName(previous.Items[previous.Size - 1]) < name;
  }
  return true;
}

DownloadEntry* EntryAt(const OrderedBlocks& ordered, Place at) {
  if (ordered.Count == 0) return nullptr;
  const Block& block = ordered.Blocks.Data[at.Block];
  return at.Slot < block.Size ? block.Items[at.Slot] : nullptr;
}

DownloadEntry* EntryBefore(const OrderedBlocks& ordered, Place at) {
  if (ordered.Count == 0) return nullptr;
  if (at.Slot > 0) return ordered.Blocks.Data[at.Block].Items[at.Slot - 1];
  if (at.Block == 0) return nullptr;
  const Block& previous = ordered.Blocks.Data[at.Block - 1];
  return previous.Items[previous.Size - 1];
}

bool InsertAt(OrderedBlocks* ordered, Place at, DownloadEntry* entry) {
  Array<Block>& blocks = ordered->Blocks;
  if (blocks.Size == 0 || blocks.Data[at.Block].Size == kBlockMax) {
    // A new block: behind a full last block when the entry goes at its end,
    // so that ascending insertions leave every block full; else the upper
    // half of the full block moves into it.
    Block fresh;
    // Reserve goes first: if NewBlock then fails, the array has only gained spare capacity, and no
    // new block is left without an owner.
    if (!Reserve(&blocks, blocks.Size + 1)) return false;
    if (!NewBlock(&fresh)) return false;
    if (blocks.Size == 0) {
      blocks.Data[blocks.Size++] = fresh;
    } else {
      // This reference is taken after Reserve, which may move the array.
      Block& full = blocks.Data[at.Block];
      bool at_end = at.Block + 1 == blocks.Size && at.Slot == full.Size;
      if (!at_end) {
        fresh.Size = kBlockMax / 2;
        std::memcpy(fresh.Items, full.Items + kBlockMax / 2, fresh.Size * sizeof(DownloadEntry*));
        full.Size = kBlockMax / 2;
      }
      std::memmove(blocks.Data + at.Block + 2, blocks.Data + at.Block + 1,
                   (blocks.Size - at.Block - 1) * sizeof(Block));
      blocks.Data[at.Block + 1] = fresh;
      ++blocks.Size;
      // A slot beyond the lower half is counted from the start of the new block: slot 700 becomes
      // 188 after a split at 512, and slot 1024 of an unsplit last block becomes 0.
      if (at.Slot >= blocks.Data[at.Block].Size) at = Place{at.Block + 1, at.Slot - blocks.Data[at.Block].Size};
    }
  }
  Block& block = blocks.Data[at.Block];
  std::memmove(block.Items + at.Slot + 1, block.Items + at.Slot, (block.Size - at.Slot) * sizeof(DownloadEntry*));
  block.Items[at.Slot] = entry;
  ++block.Size;
  ++ordered->Count;
  return true;
}

std::size_t AppendAtEnd(OrderedBlocks* ordered, DownloadEntry* const* entries, std::size_t count) {
  Array<Block>& blocks = ordered->Blocks;
  std::size_t done = 0;
  while (done < count) {
    if (blocks.Size == 0 || blocks.Data[blocks.Size - 1].Size == kBlockMax) {
      Block fresh;
      // Stops before an empty block is counted; what was copied earlier stays and is added to
      // Count below.
      if (!Reserve(&blocks, blocks.Size + 1) || !NewBlock(&fresh)) break;
      blocks.Data[blocks.Size++] = fresh;
    }
    Block& last = blocks.Data[blocks.Size - 1];
    std::size_t take = std::min(kBlockMax - last.Size, count - done);
    std::memcpy(last.Items + last.Size, entries + done, take * sizeof(DownloadEntry*));
    last.Size += take;
    done += take;
  }
  ordered->Count += done;
  return done;
}

}  // namespace qdx
