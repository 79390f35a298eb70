#include "stats/list/list_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/parallel.h"
#include "stats/list/keyed_sort.h"
#include "stats/list/name_table.h"
#include "stats/list/ordered_blocks.h"
#include "stats/list/parts.h"
#include "util/arena.h"

namespace qdx {

struct ListIndex {
  OrderedBlocks Ordered;
  // Loaded entries that did not come in order, in the order read.
  Array<DownloadEntry*> Pending;
  NameTable Table;  // Size 0 until the first lookup
  // No entry has been seen by anyone but the index yet: all came from
  // loading, and the load is not finished.
  bool OnlyLoaded = true;
  // The last answer of IndexLocate, for the insertion that usually follows
  // it with the same name; cleared by every change.
  Place LocatedAt{0, 0};
  bool Located = false;
  // Entries of names new to the list, as the merge added them: the name
  // table finds them at once; the chain and the blocks take them all at
  // once, sorted, before anything else asks the index (SettleFresh).
  Array<DownloadEntry*> Fresh;
  // What SettleFresh will need, taken as the entries came, so that it
  // needs no memory: spare blocks, one for each kBlockMax fresh entries and
  // two more, and room for the settled blocks' list.
  Array<DownloadEntry**> Spare;
  Array<Block> Settled;
};

namespace {

// The arena memory copies of these entries take, alignment included; asked
// while they are still in the order read, which is their order in memory.
struct CopySize {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
  std::size_t Bytes[kParallelPartsMax];
};

void SizePart(void* context, std::size_t part) {
  auto* size = static_cast<CopySize*>(context);
  std::size_t bytes = 0, end = PartStart(size->Count, part + 1, size->Parts);
  for (std::size_t i = PartStart(size->Count, part, size->Parts); i < end; ++i)
    bytes += EntryBytes(EntryName(size->Entries[i])) + alignof(DownloadEntry);
  size->Bytes[part] = bytes;
}

std::size_t CopyBytes(DownloadEntry* const* entries, std::size_t count) {
  CopySize size{entries, count, StepParts(count), {}};
  RunParallel(size.Parts, SizePart, &size);
  std::size_t bytes = 0;
  for (std::size_t part = 0; part < size.Parts; ++part) bytes += size.Bytes[part];
  return bytes;
}

// The names and counts of a batch of sorted entries, each a cache miss:
// on a large board gathered in parts, so that the misses overlap.
struct Gather {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
  std::string_view* Names;
  std::int32_t* Counts;
};

void GatherPart(void* context, std::size_t part) {
  auto* gather = static_cast<Gather*>(context);
  std::size_t end = PartStart(gather->Count, part + 1, gather->Parts);
  for (std::size_t i = PartStart(gather->Count, part, gather->Parts); i < end; ++i) {
    if (i + kLookAhead < end) PrefetchEntry(gather->Entries[i + kLookAhead]);
    gather->Names[i] = EntryName(gather->Entries[i]);
    gather->Counts[i] = gather->Entries[i]->Count;
  }
}

// Copies sorted entries into new arena memory in their order, so that each
// later walk along the chain reads memory in order instead of a cache miss
// per entry. Only when the arena has room for all of them: the copies must
// not take the room of the merge's new names.
// bytes is what CopyBytes gave for them.
void MoveIntoOrder(DownloadEntry** entries, std::size_t count, std::size_t bytes) {
  if (!ArenaHasRoom(bytes)) return;
  // A batch at a time, its copies made on every processor; on one, a batch
  // whose names are still in the cache when they are copied.
  const std::size_t parts = StepParts(count);
  const std::size_t kBatch = parts > 1 ? std::size_t{1} << 16 : std::size_t{1} << 12;
  auto* names = static_cast<std::string_view*>(std::malloc(kBatch * sizeof(std::string_view)));
  auto* counts = static_cast<std::int32_t*>(std::malloc(kBatch * sizeof(std::int32_t)));
  auto* copies = static_cast<DownloadEntry**>(std::malloc(kBatch * sizeof(DownloadEntry*)));
  if (names != nullptr && counts != nullptr && copies != nullptr) {
    for (std::size_t at = 0; at < count; at += kBatch) {
      std::size_t size = std::min(kBatch, count - at);
      Gather gather{entries + at, size, parts, names, counts};
      RunParallel(parts, GatherPart, &gather);
      NewEntries(names, counts, size, copies);
      for (std::size_t i = 0; i < size; ++i)
        if (copies[i] != nullptr) entries[at + i] = copies[i];
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kLookAhead < count) PrefetchEntry(entries[i + kLookAhead]);
      DownloadEntry* copy = NewEntry(EntryName(entries[i]), entries[i]->Count);
      if (copy == nullptr) break;
      entries[i] = copy;
    }
  }
  std::free(names);
  std::free(counts);
  std::free(copies);
}

// Links sorted entries into a chain, in parts on a large board: where they
// were not copied into order, each link is a cache miss.
struct Links {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
};

void LinkPart(void* context, std::size_t part) {
  auto* links = static_cast<Links*>(context);
  std::size_t end = PartStart(links->Count, part + 1, links->Parts);
  for (std::size_t i = PartStart(links->Count, part, links->Parts); i < end; ++i)
    links->Entries[i]->Next = i + 1 < links->Count ? links->Entries[i + 1] : nullptr;
}

bool InsertEntry(ListIndex* index, DownloadEntry* entry) {
  if (index->Table.Size != 0 && !MakeRoomForName(&index->Table)) return false;
  Place at = index->LocatedAt;
  if (!index->Located || !PlaceFits(index->Ordered, at, EntryName(entry))) at = Position(index->Ordered, EntryName(entry));
  index->Located = false;
  if (!InsertAt(&index->Ordered, at, entry)) return false;
  // An entry goes in front of the others of its name, so it is their first.
  if (index->Table.Size != 0) TableStore(&index->Table, entry);
  return true;
}

// A file the program wrote comes in name order: how many of the entries,
// from the first, each stand above the one before, linked to each other as
// they are checked. A nullptr (an entry that found no memory) ends the run.
// On a large board in parts: each part checks the pairs that end in its
// entries, and the first part that found one out of order tells. The links
// a later part made beyond that are made again by whatever takes those
// entries (IndexAppend or IndexFinishLoad).
struct OrderCheck {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
  std::size_t Ends[kParallelPartsMax];  // where each part's run in order ended
};

void CheckPart(void* context, std::size_t part) {
  auto* check = static_cast<OrderCheck*>(context);
  std::size_t i = PartStart(check->Count, part, check->Parts);
  std::size_t end = PartStart(check->Count, part + 1, check->Parts);
  for (i = i < 1 ? 1 : i; i < end; ++i) {
    DownloadEntry* before = check->Entries[i - 1];
    DownloadEntry* entry = check->Entries[i];
    if (before == nullptr || entry == nullptr || !(EntryName(before) < EntryName(entry))) break;
    before->Next = entry;
  }
  check->Ends[part] = i;
}

std::size_t CheckOrder(DownloadEntry* const* entries, std::size_t count) {
  OrderCheck check{entries, count, StepParts(count), {}};
  RunParallel(check.Parts, CheckPart, &check);
  for (std::size_t part = 0; part < check.Parts; ++part)
    if (check.Ends[part] < PartStart(count, part + 1, check.Parts)) return check.Ends[part];
  return count < 1 ? 1 : count;
}

// Links the fresh entries into the chain and the blocks, in name order.
// The blocks are built anew, full, from the old ones and the fresh entries
// sorted; a block whose entries are all taken serves again, so that the
// spares suffice. Only the links next to a fresh entry change: two old
// entries that stand side by side stood so before.
void SettleFresh(ListIndex* index, DownloadEntry** head) {
  Array<DownloadEntry*>& fresh = index->Fresh;
  if (fresh.Size == 0) return;
  index->Located = false;
  SortByName(fresh.Data, fresh.Size);
  Array<Block>& old = index->Ordered.Blocks;
  Array<Block>& out = index->Settled;
  out.Size = 0;
  std::size_t taken_old = 0;  // old blocks whose memory serves again
  std::size_t ob = 0, os = 0;  // where the old entries stand
  DownloadEntry* last = nullptr;
  bool last_fresh = false;
  auto room = [&]() {
    if (out.Size != 0 && out.Data[out.Size - 1].Size < kBlockMax) return;
    DownloadEntry** items = taken_old < ob ? old.Data[taken_old++].Items : index->Spare.Data[--index->Spare.Size];
    out.Data[out.Size++] = Block{items, 0};
  };
  auto link = [&](DownloadEntry* entry, bool is_fresh) {
    if (is_fresh || last_fresh) {
      if (last == nullptr) *head = entry;
      else last->Next = entry;
    }
    last = entry;
    last_fresh = is_fresh;
  };
  // The old entries before old block ob's slot `to`, from where they stand.
  auto copy_old = [&](std::size_t to) {
    while (os < to) {
      room();
      Block& into = out.Data[out.Size - 1];
      std::size_t take = std::min(kBlockMax - into.Size, to - os);
      const Block& from = old.Data[ob];
      link(from.Items[os], false);
      std::memmove(into.Items + into.Size, from.Items + os, take * sizeof(DownloadEntry*));
      into.Size += take;
      os += take;
      last = from.Items[os - 1];
    }
  };
  for (std::size_t f = 0; f < fresh.Size; ++f) {
    DownloadEntry* entry = fresh.Data[f];
    std::string_view name = EntryName(entry);
    // Whole old blocks below the name, then the part of the next one.
    while (ob < old.Size && EntryName(old.Data[ob].Items[old.Data[ob].Size - 1]) < name) {
      copy_old(old.Data[ob].Size);
      ++ob;
      os = 0;
    }
    if (ob < old.Size) {
      const Block& block = old.Data[ob];
      DownloadEntry** slot = std::partition_point(block.Items + os, block.Items + block.Size,
                                                  [&](const DownloadEntry* e) { return EntryName(e) < name; });
      copy_old(static_cast<std::size_t>(slot - block.Items));
    }
    room();
    Block& into = out.Data[out.Size - 1];
    into.Items[into.Size++] = entry;
    link(entry, true);
  }
  for (; ob < old.Size; ++ob, os = 0) copy_old(old.Data[ob].Size);
  if (last_fresh) last->Next = nullptr;
  // The memory of the old blocks that did not serve again, and the spares.
  for (; taken_old < old.Size; ++taken_old) std::free(old.Data[taken_old].Items);
  for (std::size_t i = 0; i < index->Spare.Size; ++i) std::free(index->Spare.Data[i]);
  index->Spare.Size = 0;
  std::swap(old, out);
  out.Size = 0;
  index->Ordered.Count += fresh.Size;
  Release(&fresh);
}

}  // namespace

ListIndex* NewListIndex() {
  void* memory = std::malloc(sizeof(ListIndex));
  return memory == nullptr ? nullptr : new (memory) ListIndex();
}

void FreeListIndex(ListIndex* index) {
  if (index == nullptr) return;
  ReleaseBlocks(&index->Ordered);
  Release(&index->Pending);
  ReleaseTable(&index->Table);
  Release(&index->Fresh);
  for (std::size_t i = 0; i < index->Spare.Size; ++i) std::free(index->Spare.Data[i]);
  Release(&index->Spare);
  Release(&index->Settled);
  index->~ListIndex();
  std::free(index);
}

void IndexLocate(ListIndex* index, DownloadEntry** head, std::string_view name, DownloadEntry** before,
                 DownloadEntry** found) {
  SettleFresh(index, head);
  Place at = Position(index->Ordered, name);
  index->LocatedAt = at;
  index->Located = true;
  *before = EntryBefore(index->Ordered, at);
  *found = EntryAt(index->Ordered, at);
}

bool IndexInsert(ListIndex* index, DownloadEntry** head, DownloadEntry* entry) {
  SettleFresh(index, head);
  index->OnlyLoaded = false;
  return InsertEntry(index, entry);
}

bool IndexAppend(ListIndex* index, DownloadEntry** head, DownloadEntry* entry) {
  SettleFresh(index, head);
  const OrderedBlocks& ordered = index->Ordered;
  // Once one entry has come out of order, the rest wait as well: of equal
  // names, the order read decides.
  if (index->Pending.Size == 0 && (ordered.Count == 0 || EntryName(LastEntry(ordered)) < EntryName(entry))) {
    DownloadEntry** link = ordered.Count == 0 ? head : &LastEntry(ordered)->Next;
    if (!InsertEntry(index, entry)) return false;
    entry->Next = nullptr;
    *link = entry;
    return true;
  }
  if (!Reserve(&index->Pending, index->Pending.Size + 1)) return false;
  index->Pending.Data[index->Pending.Size++] = entry;
  return true;
}

std::size_t IndexAppendInOrder(ListIndex* index, DownloadEntry** head, DownloadEntry* const* entries,
                               std::size_t count) {
  SettleFresh(index, head);
  OrderedBlocks& ordered = index->Ordered;
  if (count == 0 || entries[0] == nullptr || index->Pending.Size != 0 || index->Table.Size != 0) return 0;
  if (ordered.Count != 0 && !(EntryName(LastEntry(ordered)) < EntryName(entries[0]))) return 0;
  DownloadEntry** link = ordered.Count == 0 ? head : &LastEntry(ordered)->Next;
  std::size_t done = AppendAtEnd(&ordered, entries, CheckOrder(entries, count));
  if (done == 0) return 0;
  *link = entries[0];
  entries[done - 1]->Next = nullptr;
  index->Located = false;
  return done;
}

std::size_t IndexAppendAll(ListIndex* index, DownloadEntry** head, DownloadEntry* const* entries,
                           std::size_t count, std::size_t* added, bool* skipped) {
  *added = 0;
  Array<DownloadEntry*>& pending = index->Pending;
  for (std::size_t i = 0; i < count;) {
    if (entries[i] == nullptr) {
      *skipped = true;
      ++i;
    } else if (pending.Size == 0 || pending.Size == pending.Capacity) {
      // The entry that may go behind the tail, or the one that needs more
      // room: the room grows as it would one entry at a time.
      if (!IndexAppend(index, head, entries[i])) return i;
      ++*added;
      ++i;
    } else {
      for (; i < count && pending.Size < pending.Capacity; ++i) {
        if (entries[i] == nullptr) {
          *skipped = true;
        } else {
          pending.Data[pending.Size++] = entries[i];
          ++*added;
        }
      }
    }
  }
  return count;
}

bool IndexFinishLoad(ListIndex* index, DownloadEntry** head) {
  SettleFresh(index, head);
  Array<DownloadEntry*>& all = index->Pending;
  bool fresh = index->OnlyLoaded;
  index->OnlyLoaded = false;
  index->Located = false;
  if (all.Size == 0) return true;
  if (!Reserve(&all, all.Size + index->Ordered.Count)) return false;
  // The pending entries newest first, then the chain, whose entries are all
  // older and whose equal names already stand newest first: a stable sort
  // on the name alone then gives every order rule of the chain.
  std::reverse(all.Data, all.Data + all.Size);
  for (std::size_t b = 0; b < index->Ordered.Blocks.Size; ++b) {
    const Block& block = index->Ordered.Blocks.Data[b];
    std::memcpy(all.Data + all.Size, block.Items, block.Size * sizeof(DownloadEntry*));
    all.Size += block.Size;
  }
  std::size_t bytes = fresh ? CopyBytes(all.Data, all.Size) : 0;
  SortByName(all.Data, all.Size);
  OrderedBlocks sorted;
  if (!BuildBlocks(all.Data, all.Size, &sorted)) {
    all.Size -= index->Ordered.Count;
    return false;
  }
  if (fresh) {
    // Last, so that the copies never take the memory the index needs.
    MoveIntoOrder(all.Data, all.Size, bytes);
    for (std::size_t b = 0; b < sorted.Blocks.Size; ++b)
      std::memcpy(sorted.Blocks.Data[b].Items, all.Data + b * kBlockMax,
                  sorted.Blocks.Data[b].Size * sizeof(DownloadEntry*));
  }
  Links links{all.Data, all.Size, StepParts(all.Size)};
  RunParallel(links.Parts, LinkPart, &links);
  *head = all.Data[0];
  ReleaseBlocks(&index->Ordered);
  index->Ordered = sorted;
  Release(&all);
  // Rebuilt by the next lookup.
  ReleaseTable(&index->Table);
  return true;
}

bool IndexFind(ListIndex* index, const std::string_view* names, std::size_t count, DownloadEntry** found) {
  if (index->Table.Size == 0 && !BuildTable(&index->Table, index->Ordered)) return false;
  TableFind(index->Table, names, count, found);
  return true;
}

bool IndexAddNew(ListIndex* index, DownloadEntry* entry) {
  index->OnlyLoaded = false;
  if (index->Table.Size == 0 && !BuildTable(&index->Table, index->Ordered)) return false;
  std::size_t spares = (index->Fresh.Size + 1) / kBlockMax + 3;
  if (!MakeRoomForName(&index->Table) || !Reserve(&index->Fresh, index->Fresh.Size + 1) ||
      !Reserve(&index->Settled, index->Ordered.Blocks.Size + spares) || !Reserve(&index->Spare, spares))
    return false;
  while (index->Spare.Size < spares) {
    auto* items = MemoryRanOut() ? nullptr : static_cast<DownloadEntry**>(std::malloc(kBlockMax * sizeof(DownloadEntry*)));
    if (items == nullptr) return false;
    index->Spare.Data[index->Spare.Size++] = items;
  }
  index->Located = false;
  index->Fresh.Data[index->Fresh.Size++] = entry;
  TableStore(&index->Table, entry);
  return true;
}

void IndexSettle(ListIndex* index, DownloadEntry** head) { SettleFresh(index, head); }

std::size_t IndexBlockCount(const ListIndex& index) { return index.Ordered.Blocks.Size; }

const Block* IndexBlocks(const ListIndex& index, std::size_t* count) {
  *count = index.Ordered.Blocks.Size;
  return index.Ordered.Blocks.Data;
}

}  // namespace qdx
