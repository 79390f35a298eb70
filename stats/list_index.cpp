#include "stats/list_index.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "util/arena.h"

namespace qdx {

namespace {

constexpr std::size_t kBlockMax = 1024;
// Lookups run this many names ahead of the one they answer, so that a
// name's table slot and then its entry are on their way from memory while
// the names before it are answered.
constexpr std::size_t kLookAhead = 16;

// The one place that asks the compiler for a cache hint.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// An entry and the name stored right behind it: the two lines they take.
inline void PrefetchEntry(const void* entry) {
  Prefetch(entry);
  Prefetch(static_cast<const char*>(entry) + 63);
}

// A growable array of plain values in memory from the system.
template <typename T>
struct Array {
  T* Data = nullptr;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
};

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

struct Block {
  DownloadEntry** Items;  // room for kBlockMax
  std::size_t Size;
};

bool NewBlock(Block* block) {
  block->Items = MemoryRanOut() ? nullptr : static_cast<DownloadEntry**>(std::malloc(kBlockMax * sizeof(DownloadEntry*)));
  block->Size = 0;
  return block->Items != nullptr;
}

void ReleaseBlocks(Array<Block>* blocks) {
  for (std::size_t b = 0; b < blocks->Size; ++b) std::free(blocks->Data[b].Items);
  Release(blocks);
}

// Entries in chain order, every block full but the last.
bool BuildBlocks(DownloadEntry* const* entries, std::size_t count, Array<Block>* blocks) {
  if (!Reserve(blocks, (count + kBlockMax - 1) / kBlockMax)) return false;
  for (std::size_t done = 0; done < count;) {
    Block block;
    if (!NewBlock(&block)) {
      ReleaseBlocks(blocks);
      return false;
    }
    block.Size = std::min(kBlockMax, count - done);
    std::memcpy(block.Items, entries + done, block.Size * sizeof(DownloadEntry*));
    blocks->Data[blocks->Size++] = block;
    done += block.Size;
  }
  return true;
}

bool NameLess(const DownloadEntry* a, const DownloadEntry* b) { return EntryName(a) < EntryName(b); }

// An entry with 16 bytes of its name, from where the names of a load begin
// to differ, as two numbers that compare as the bytes do: most comparisons
// of a sort then touch no entry, which would be a cache miss each.
struct Keyed {
  std::uint64_t High;
  std::uint64_t Low;
  DownloadEntry* Entry;
  std::size_t Position;  // of equal names, the one first in the input stays first
};

std::uint64_t BigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
  return value;
}

bool KeyedLess(const Keyed& a, const Keyed& b) {
  if (a.High != b.High) return a.High < b.High;
  if (a.Low != b.Low) return a.Low < b.Low;
  std::string_view x = EntryName(a.Entry), y = EntryName(b.Entry);
  if (x != y) return x < y;
  return a.Position < b.Position;
}

// A load of many names out of order sorts on every processor: each part
// sorts a run of the keys, then the runs are merged in pairs, round by
// round, each round's output cut evenly among the parts.
constexpr std::size_t kSortPartMin = std::size_t{1} << 13;

struct KeyedSort {
  DownloadEntry** Entries;
  std::size_t Count;
  std::size_t Common;  // bytes that every name begins with
  std::size_t Parts;
  Keyed* From;
  Keyed* To;
  std::size_t Width;  // parts per run in the From of this round
};

// Runs past the last part (a pair's missing second run) end at the end.
std::size_t RunStart(const KeyedSort& sort, std::size_t part) {
  return PartStart(sort.Count, std::min(part, sort.Parts), sort.Parts);
}

void SortPart(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t begin = RunStart(*sort, part), end = RunStart(*sort, part + 1);
  for (std::size_t i = begin; i < end; ++i) {
    std::string_view rest = EntryName(sort->Entries[i]).substr(sort->Common);
    sort->From[i] = Keyed{BigEndian(rest), BigEndian(rest.substr(std::min<std::size_t>(8, rest.size()))),
                          sort->Entries[i], i};
  }
  std::sort(sort->From + begin, sort->From + end, KeyedLess);
}

// How many of the first k of the merge of a and b come from a.
std::size_t FromFirst(const Keyed* a, std::size_t a_size, const Keyed* b, std::size_t b_size, std::size_t k) {
  std::size_t low = k > b_size ? k - b_size : 0, high = std::min(k, a_size);
  while (low < high) {
    std::size_t i = low + (high - low) / 2;
    if (KeyedLess(a[i], b[k - i - 1])) low = i + 1;
    else high = i;
  }
  return low;
}

// The part's share of this round's output, from every pair of runs it
// overlaps.
void MergePart(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t out_begin = RunStart(*sort, part), out_end = RunStart(*sort, part + 1);
  for (std::size_t group = 0; group < sort->Parts; group += 2 * sort->Width) {
    std::size_t begin = RunStart(*sort, group), middle = RunStart(*sort, group + sort->Width);
    std::size_t end = RunStart(*sort, group + 2 * sort->Width);
    if (end <= out_begin || begin >= out_end) continue;
    std::size_t k0 = std::max(out_begin, begin) - begin, k1 = std::min(out_end, end) - begin;
    const Keyed* a = sort->From + begin;
    const Keyed* b = sort->From + middle;
    std::size_t a_size = middle - begin, b_size = end - middle;
    std::size_t i0 = FromFirst(a, a_size, b, b_size, k0), i1 = FromFirst(a, a_size, b, b_size, k1);
    std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), sort->To + begin + k0, KeyedLess);
  }
}

void TakeSorted(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t end = RunStart(*sort, part + 1);
  for (std::size_t i = RunStart(*sort, part); i < end; ++i) sort->Entries[i] = sort->From[i].Entry;
}

// Sorts entries by name, keeping the order of equal names; without memory
// for the keys, more slowly.
void SortByName(DownloadEntry** entries, std::size_t count) {
  std::size_t parts = PartsFor(count, kSortPartMin);
  auto* keyed = count <= SIZE_MAX / sizeof(Keyed) / 2
                    ? static_cast<Keyed*>(std::malloc(count * sizeof(Keyed) * (parts > 1 ? 2 : 1)))
                    : nullptr;
  if (keyed == nullptr && parts > 1) {
    parts = 1;
    keyed = static_cast<Keyed*>(std::malloc(count * sizeof(Keyed)));
  }
  if (keyed == nullptr) {
    std::stable_sort(entries, entries + count, NameLess);
    return;
  }
  std::string_view first = EntryName(entries[0]);
  std::size_t common = first.size();
  for (std::size_t i = 1; i < count && common > 0; ++i) {
    std::string_view name = EntryName(entries[i]);
    std::size_t same = 0;
    while (same < common && same < name.size() && name[same] == first[same]) ++same;
    common = same;
  }
  KeyedSort sort{entries, count, common, parts, keyed, keyed + (parts > 1 ? count : 0), 1};
  RunParallel(parts, SortPart, &sort);
  for (; sort.Width < parts; sort.Width *= 2) {
    RunParallel(parts, MergePart, &sort);
    std::swap(sort.From, sort.To);
  }
  RunParallel(parts, TakeSorted, &sort);
  std::free(keyed);
}

std::uint64_t NameHash(std::string_view name) {
  // Eight bytes at a time, then a final mix: names of one board differ in a
  // few characters, and the low bits pick the slot.
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 32;
  }
  std::uint64_t tail = 0;
  if (i < name.size()) std::memcpy(&tail, name.data() + i, name.size() - i);
  hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// Open addressing with linear probing over a power-of-two number of slots,
// each the first entry of a name or nullptr. Beside each slot a byte of its
// name's hash, so that a probe passes the entries of other names without
// reading them: each would be a cache miss.
struct NameTable {
  DownloadEntry** Slots = nullptr;
  std::uint8_t* Tags = nullptr;
  std::size_t Size = 0;
  std::size_t Used = 0;
};

constexpr std::size_t kSlotBytes = sizeof(DownloadEntry*) + sizeof(std::uint8_t);

void ReleaseTable(NameTable* table) {
  FreePages(table->Slots, table->Size * kSlotBytes);
  *table = NameTable();
}

std::size_t HomeSlot(const NameTable& table, std::uint64_t hash) {
  return static_cast<std::size_t>(hash) & (table.Size - 1);
}

// Linear probing: the slot after this one, the first after the last.
std::size_t NextSlot(const NameTable& table, std::size_t slot) { return (slot + 1) & (table.Size - 1); }

// From the bits that HomeSlot does not use.
std::uint8_t HashTag(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 56); }

// The slot that holds that name, or the empty slot where it would go.
std::size_t FindSlot(const NameTable& table, std::string_view name, std::uint64_t hash) {
  std::size_t slot = HomeSlot(table, hash);
  std::uint8_t tag = HashTag(hash);
  while (table.Slots[slot] != nullptr && (table.Tags[slot] != tag || EntryName(table.Slots[slot]) != name))
    slot = NextSlot(table, slot);
  return slot;
}

// The first entry that FindSlot will compare with a name of this hash,
// nullptr when none: the one to fetch ahead.
const DownloadEntry* FirstCandidate(const NameTable& table, std::uint64_t hash) {
  std::uint8_t tag = HashTag(hash);
  for (std::size_t slot = HomeSlot(table, hash); table.Slots[slot] != nullptr; slot = NextSlot(table, slot))
    if (table.Tags[slot] == tag) return table.Slots[slot];
  return nullptr;
}

void PrefetchSlot(const NameTable& table, std::uint64_t hash) {
  Prefetch(&table.Slots[HomeSlot(table, hash)]);
  Prefetch(&table.Tags[HomeSlot(table, hash)]);
}

struct Zeroing {
  char* Memory;
  std::size_t Bytes;
  std::size_t Parts;
};

void ZeroPart(void* context, std::size_t part) {
  auto* zero = static_cast<Zeroing*>(context);
  std::size_t begin = PartStart(zero->Bytes, part, zero->Parts);
  std::memset(zero->Memory + begin, 0, PartStart(zero->Bytes, part + 1, zero->Parts) - begin);
}

// The slots and their tags in one piece of memory. Its pages are written
// before anything reads them, on every processor: a page read first is
// mapped to the system's zero page, and its first write then faults again.
bool NewTable(NameTable* table, std::size_t size) {
  if (MemoryRanOut()) return false;
  auto* memory = static_cast<char*>(AllocatePages(size * kSlotBytes));
  if (memory == nullptr) return false;
  Zeroing zero{memory, size * kSlotBytes, PartsFor(size * kSlotBytes, std::size_t{1} << 20)};
  RunParallel(zero.Parts, ZeroPart, &zero);
  *table = NameTable{reinterpret_cast<DownloadEntry**>(memory),
                     reinterpret_cast<std::uint8_t*>(memory + size * sizeof(DownloadEntry*)), size, 0};
  return true;
}

bool AllocateTable(NameTable* table, std::size_t names) {
  // A quarter of the slots stay free, and the merge may add a tenth.
  std::size_t wanted = (names + names / 10 + 1024) / 3 * 4;
  std::size_t size = 1024;
  while (size < wanted && size <= SIZE_MAX / kSlotBytes / 4) size *= 2;
  return size >= wanted && NewTable(table, size);
}

// Stores first entries of distinct names that the table does not hold yet,
// and says how many it stored. Each slot is a cache miss: the hashes run
// ahead so that their slots are fetched while the names before them are
// stored. Shared: other threads store into the same table at the same
// time, and a slot is taken only if it is still free.
template <bool Shared, typename Next>
std::size_t StoreNew(NameTable* table, Next next) {
  DownloadEntry* ahead[kLookAhead];
  std::uint64_t hashes[kLookAhead];
  std::size_t count = 0;
  auto store = [&](std::size_t k) {
    std::size_t slot = HomeSlot(*table, hashes[k]);
    if constexpr (Shared) {
      for (;; slot = NextSlot(*table, slot)) {
        std::atomic_ref<DownloadEntry*> held(table->Slots[slot]);
        DownloadEntry* free = nullptr;
        if (held.load(std::memory_order_relaxed) == nullptr &&
            held.compare_exchange_strong(free, ahead[k], std::memory_order_relaxed))
          break;
      }
    } else {
      while (table->Slots[slot] != nullptr) slot = NextSlot(*table, slot);
      table->Slots[slot] = ahead[k];
    }
    // The slot is this thread's now; no one reads a tag while the table is
    // being built.
    table->Tags[slot] = HashTag(hashes[k]);
  };
  for (DownloadEntry* entry = next(); entry != nullptr; entry = next()) {
    std::size_t k = count % kLookAhead;
    if (count >= kLookAhead) store(k);
    ahead[k] = entry;
    hashes[k] = NameHash(EntryName(entry));
    PrefetchSlot(*table, hashes[k]);
    ++count;
  }
  for (std::size_t k = count > kLookAhead ? count - kLookAhead : 0; k < count; ++k) store(k % kLookAhead);
  return count;
}

// The arena memory copies of these entries take, alignment included; asked
// while they are still in the order read, which is their order in memory.
std::size_t CopyBytes(DownloadEntry* const* entries, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += sizeof(DownloadEntry) + StoredSize(EntryName(entries[i])) + 8;
  return bytes;
}

// Copies sorted entries into new arena memory in their order, so that each
// later walk along the chain reads memory in order instead of a cache miss
// per entry. Only when the arena has room for all of them: the copies must
// not take the room of the merge's new names.
// bytes is what CopyBytes gave for them.
void MoveIntoOrder(DownloadEntry** entries, std::size_t count, std::size_t bytes) {
  if (!ArenaHasRoom(bytes)) return;
  // A batch at a time, its copies made on every processor.
  constexpr std::size_t kBatch = std::size_t{1} << 16;
  auto* names = static_cast<std::string_view*>(std::malloc(kBatch * sizeof(std::string_view)));
  auto* counts = static_cast<std::int32_t*>(std::malloc(kBatch * sizeof(std::int32_t)));
  auto* copies = static_cast<DownloadEntry**>(std::malloc(kBatch * sizeof(DownloadEntry*)));
  if (names != nullptr && counts != nullptr && copies != nullptr) {
    for (std::size_t at = 0; at < count; at += kBatch) {
      std::size_t size = std::min(kBatch, count - at);
      for (std::size_t i = 0; i < size; ++i) {
        if (i + kLookAhead < size) PrefetchEntry(entries[at + i + kLookAhead]);
        names[i] = EntryName(entries[at + i]);
        counts[i] = entries[at + i]->Count;
      }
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

}  // namespace

struct ListIndex {
  Array<Block> Blocks;
  std::size_t Count = 0;  // entries in the blocks
  // Loaded entries that did not come in order, in the order read.
  Array<DownloadEntry*> Pending;
  NameTable Table;  // Size 0 until the first lookup
  // No entry has been seen by anyone but the index yet: all came from
  // loading, and the load is not finished.
  bool OnlyLoaded = true;
  // The last answer of IndexLocate, for the insertion that usually follows
  // it with the same name; cleared by every change.
  std::size_t LocatedBlock = 0;
  std::size_t LocatedSlot = 0;
  bool Located = false;
};

namespace {

struct Place {
  std::size_t Block;
  std::size_t Slot;
};

DownloadEntry* LastEntry(const ListIndex& index) {
  const Block& last = index.Blocks.Data[index.Blocks.Size - 1];
  return last.Items[last.Size - 1];
}

// Where the first entry whose name is not less than name stands; past the
// last entry of the last block when there is none.
Place Position(const ListIndex& index, std::string_view name) {
  if (index.Count == 0) return Place{0, 0};
  std::size_t last = index.Blocks.Size - 1;
  // Loading a file the program wrote asks behind the last name every time.
  if (EntryName(LastEntry(index)) < name) return Place{last, index.Blocks.Data[last].Size};
  const Block* begin = index.Blocks.Data;
  const Block* block = std::partition_point(
      begin, begin + index.Blocks.Size, [&](const Block& b) { return EntryName(b.Items[b.Size - 1]) < name; });
  DownloadEntry** slot = std::partition_point(block->Items, block->Items + block->Size,
                                              [&](const DownloadEntry* e) { return EntryName(e) < name; });
  return Place{static_cast<std::size_t>(block - begin), static_cast<std::size_t>(slot - block->Items)};
}

// Whether at is where Position would put name: the entry there (if any) is
// not less than name, and the one before it (if any) is less.
bool PlaceFits(const ListIndex& index, Place at, std::string_view name) {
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
    const Block& previous = index.Blocks.Data[at.Block - 1];
    return EntryName(previous.Items[previous.Size - 1]) < name;
  }
  return true;
}

bool GrowTable(ListIndex* index) {
  NameTable old = index->Table;
  if (old.Size > SIZE_MAX / kSlotBytes / 2 || !NewTable(&index->Table, old.Size * 2)) return false;
  std::size_t at = 0;
  index->Table.Used = StoreNew<false>(&index->Table, [&]() -> DownloadEntry* {
    while (at < old.Size && old.Slots[at] == nullptr) ++at;
    return at < old.Size ? old.Slots[at++] : nullptr;
  });
  ReleaseTable(&old);
  return true;
}

// Makes entry the first of its name in the table.
void TableStore(NameTable* table, DownloadEntry* entry) {
  std::uint64_t hash = NameHash(EntryName(entry));
  std::size_t slot = FindSlot(*table, EntryName(entry), hash);
  if (table->Slots[slot] == nullptr) ++table->Used;
  table->Slots[slot] = entry;
  table->Tags[slot] = HashTag(hash);
}

// A board of millions of names builds its table on every processor: each
// part stores the first entries of a run of blocks.
constexpr std::size_t kTablePartMin = std::size_t{1} << 15;

struct TableBuild {
  ListIndex* Index;
  std::size_t Parts;
  std::atomic<std::size_t> Stored{0};
};

void StoreBlocks(void* context, std::size_t part) {
  auto* build = static_cast<TableBuild*>(context);
  const ListIndex& index = *build->Index;
  std::size_t b = PartStart(index.Blocks.Size, part, build->Parts);
  std::size_t end = PartStart(index.Blocks.Size, part + 1, build->Parts);
  std::size_t s = 0;
  // An entry is the first of its name when the one before it in the chain
  // bears another.
  const DownloadEntry* before = nullptr;
  if (b > 0) before = index.Blocks.Data[b - 1].Items[index.Blocks.Data[b - 1].Size - 1];
  auto next = [&]() -> DownloadEntry* {
    for (;;) {
      if (b == end) return nullptr;
      const Block& block = index.Blocks.Data[b];
      if (s == block.Size) {
        ++b;
        s = 0;
        continue;
      }
      DownloadEntry* entry = block.Items[s++];
      bool first = before == nullptr || EntryName(before) != EntryName(entry);
      before = entry;
      if (first) return entry;
    }
  };
  std::size_t stored = build->Parts == 1 ? StoreNew<false>(&build->Index->Table, next)
                                         : StoreNew<true>(&build->Index->Table, next);
  build->Stored.fetch_add(stored, std::memory_order_relaxed);
}

bool BuildTable(ListIndex* index) {
  if (!AllocateTable(&index->Table, index->Count)) return false;
  TableBuild build{index, PartsFor(index->Count, kTablePartMin)};
  if (build.Parts > index->Blocks.Size) build.Parts = std::max<std::size_t>(1, index->Blocks.Size);
  RunParallel(build.Parts, StoreBlocks, &build);
  index->Table.Used = build.Stored.load(std::memory_order_relaxed);
  return true;
}

}  // namespace

ListIndex* NewListIndex() {
  void* memory = std::malloc(sizeof(ListIndex));
  return memory == nullptr ? nullptr : new (memory) ListIndex();
}

void FreeListIndex(ListIndex* index) {
  if (index == nullptr) return;
  ReleaseBlocks(&index->Blocks);
  Release(&index->Pending);
  ReleaseTable(&index->Table);
  index->~ListIndex();
  std::free(index);
}

void IndexLocate(ListIndex* list_index, std::string_view name, DownloadEntry** before, DownloadEntry** found) {
  const ListIndex& index = *list_index;
  Place at = Position(index, name);
  list_index->LocatedBlock = at.Block;
  list_index->LocatedSlot = at.Slot;
  list_index->Located = true;
  *before = nullptr;
  *found = nullptr;
  if (index.Count == 0) return;
  const Block& block = index.Blocks.Data[at.Block];
  if (at.Slot < block.Size) *found = block.Items[at.Slot];
  if (at.Slot > 0) *before = block.Items[at.Slot - 1];
  else if (at.Block > 0) *before = index.Blocks.Data[at.Block - 1].Items[index.Blocks.Data[at.Block - 1].Size - 1];
}

namespace {

bool InsertEntry(ListIndex* index, DownloadEntry* entry) {
  if (index->Table.Size != 0 && (index->Table.Used + 1) * 4 > index->Table.Size * 3 && !GrowTable(index)) return false;
  Place at{index->LocatedBlock, index->LocatedSlot};
  if (!index->Located || !PlaceFits(*index, at, EntryName(entry))) at = Position(*index, EntryName(entry));
  index->Located = false;
  Array<Block>& blocks = index->Blocks;
  if (blocks.Size == 0 || blocks.Data[at.Block].Size == kBlockMax) {
    // A new block: behind a full last block when the entry goes at its end,
    // so that ascending insertions leave every block full; else the upper
    // half of the full block moves into it.
    Block fresh;
    if (!Reserve(&blocks, blocks.Size + 1)) return false;
    if (!NewBlock(&fresh)) return false;
    if (blocks.Size == 0) {
      blocks.Data[blocks.Size++] = fresh;
    } else {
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
      if (at.Slot >= blocks.Data[at.Block].Size) at = Place{at.Block + 1, at.Slot - blocks.Data[at.Block].Size};
    }
  }
  Block& block = blocks.Data[at.Block];
  std::memmove(block.Items + at.Slot + 1, block.Items + at.Slot, (block.Size - at.Slot) * sizeof(DownloadEntry*));
  block.Items[at.Slot] = entry;
  ++block.Size;
  ++index->Count;
  // An entry goes in front of the others of its name, so it is their first.
  if (index->Table.Size != 0) TableStore(&index->Table, entry);
  return true;
}

}  // namespace

bool IndexInsert(ListIndex* index, DownloadEntry* entry) {
  index->OnlyLoaded = false;
  return InsertEntry(index, entry);
}

bool IndexAppend(ListIndex* index, DownloadEntry** head, DownloadEntry* entry) {
  // Once one entry has come out of order, the rest wait as well: of equal
  // names, the order read decides.
  if (index->Pending.Size == 0 && (index->Count == 0 || EntryName(LastEntry(*index)) < EntryName(entry))) {
    DownloadEntry** link = index->Count == 0 ? head : &LastEntry(*index)->Next;
    if (!InsertEntry(index, entry)) return false;
    entry->Next = nullptr;
    *link = entry;
    return true;
  }
  if (!Reserve(&index->Pending, index->Pending.Size + 1)) return false;
  index->Pending.Data[index->Pending.Size++] = entry;
  return true;
}

namespace {

// A file the program wrote comes in name order: each part of a batch checks
// its run of names and links them, in case the whole run goes behind the
// tail as it is.
constexpr std::size_t kOrderPartMin = 4096;

struct OrderCheck {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
  std::size_t Stop[kParallelPartsMax];  // the first entry of the part not above the one before it
};

void CheckOrder(void* context, std::size_t part) {
  auto* check = static_cast<OrderCheck*>(context);
  std::size_t begin = PartStart(check->Count, part, check->Parts), end = PartStart(check->Count, part + 1, check->Parts);
  check->Stop[part] = end;
  for (std::size_t i = begin == 0 ? 1 : begin; i < end; ++i) {
    // The entry before a part's first is the last of the part before, and
    // may have found no memory where this one did (a shorter name fits).
    DownloadEntry* before = check->Entries[i - 1];
    DownloadEntry* entry = check->Entries[i];
    if (entry == nullptr || before == nullptr || !(EntryName(before) < EntryName(entry))) {
      check->Stop[part] = i;
      return;
    }
    before->Next = entry;
  }
}

}  // namespace

std::size_t IndexAppendInOrder(ListIndex* index, DownloadEntry** head, DownloadEntry* const* entries,
                               std::size_t count) {
  if (count == 0 || entries[0] == nullptr || index->Pending.Size != 0 || index->Table.Size != 0) return 0;
  if (index->Count != 0 && !(EntryName(LastEntry(*index)) < EntryName(entries[0]))) return 0;
  OrderCheck check{entries, count, PartsFor(count, kOrderPartMin), {}};
  RunParallel(check.Parts, CheckOrder, &check);
  std::size_t ordered = count;
  for (std::size_t part = 0; part < check.Parts; ++part) {
    if (check.Stop[part] < PartStart(count, part + 1, check.Parts)) {
      ordered = check.Stop[part];
      break;
    }
  }
  // Behind the tail a block at a time, each block filled before the next,
  // as one insertion after another would fill them.
  Array<Block>& blocks = index->Blocks;
  DownloadEntry** link = index->Count == 0 ? head : &LastEntry(*index)->Next;
  std::size_t done = 0;
  while (done < ordered) {
    if (blocks.Size == 0 || blocks.Data[blocks.Size - 1].Size == kBlockMax) {
      Block fresh;
      if (!Reserve(&blocks, blocks.Size + 1) || !NewBlock(&fresh)) break;
      blocks.Data[blocks.Size++] = fresh;
    }
    Block& last = blocks.Data[blocks.Size - 1];
    std::size_t take = std::min(kBlockMax - last.Size, ordered - done);
    std::memcpy(last.Items + last.Size, entries + done, take * sizeof(DownloadEntry*));
    last.Size += take;
    done += take;
  }
  if (done == 0) return 0;
  *link = entries[0];
  entries[done - 1]->Next = nullptr;
  index->Count += done;
  index->Located = false;
  return done;
}

bool IndexFinishLoad(ListIndex* index, DownloadEntry** head) {
  Array<DownloadEntry*>& all = index->Pending;
  bool fresh = index->OnlyLoaded;
  index->OnlyLoaded = false;
  index->Located = false;
  if (all.Size == 0) return true;
  if (!Reserve(&all, all.Size + index->Count)) return false;
  // The pending entries newest first, then the chain, whose entries are all
  // older and whose equal names already stand newest first: a stable sort
  // on the name alone then gives every order rule of the chain.
  std::reverse(all.Data, all.Data + all.Size);
  for (std::size_t b = 0; b < index->Blocks.Size; ++b) {
    const Block& block = index->Blocks.Data[b];
    std::memcpy(all.Data + all.Size, block.Items, block.Size * sizeof(DownloadEntry*));
    all.Size += block.Size;
  }
  std::size_t bytes = fresh ? CopyBytes(all.Data, all.Size) : 0;
  SortByName(all.Data, all.Size);
  Array<Block> blocks;
  if (!BuildBlocks(all.Data, all.Size, &blocks)) {
    all.Size -= index->Count;
    return false;
  }
  if (fresh) {
    // Last, so that the copies never take the memory the index needs.
    MoveIntoOrder(all.Data, all.Size, bytes);
    for (std::size_t b = 0; b < blocks.Size; ++b)
      std::memcpy(blocks.Data[b].Items, all.Data + b * kBlockMax, blocks.Data[b].Size * sizeof(DownloadEntry*));
  }
  for (std::size_t i = 0; i + 1 < all.Size; ++i) all.Data[i]->Next = all.Data[i + 1];
  all.Data[all.Size - 1]->Next = nullptr;
  *head = all.Data[0];
  ReleaseBlocks(&index->Blocks);
  index->Blocks = blocks;
  index->Count = all.Size;
  Release(&all);
  // Rebuilt by the next lookup.
  ReleaseTable(&index->Table);
  return true;
}

bool IndexFind(ListIndex* index, const std::string_view* names, std::size_t count, DownloadEntry** found) {
  if (index->Table.Size == 0 && !BuildTable(index)) return false;
  const NameTable& table = index->Table;
  // A pipeline over the names: the slot of one is fetched kLookAhead names
  // before it is answered, its entry half as many before.
  constexpr std::size_t kChunk = 64;
  constexpr std::size_t kEntryAhead = kLookAhead / 2;
  std::uint64_t hashes[kChunk];
  for (std::size_t done = 0; done < count; done += kChunk) {
    std::size_t n = std::min(kChunk, count - done);
    const std::string_view* chunk = names + done;
    for (std::size_t i = 0; i < n + kLookAhead; ++i) {
      if (i < n) {
        hashes[i] = NameHash(chunk[i]);
        PrefetchSlot(table, hashes[i]);
      }
      if (i >= kEntryAhead && i - kEntryAhead < n) {
        const DownloadEntry* candidate = FirstCandidate(table, hashes[i - kEntryAhead]);
        if (candidate != nullptr) PrefetchEntry(candidate);
      }
      if (i >= kLookAhead) {
        std::size_t k = i - kLookAhead;
        found[done + k] = table.Slots[FindSlot(table, chunk[k], hashes[k])];
      }
    }
  }
  return true;
}


std::size_t IndexBlockCount(const ListIndex& index) { return index.Blocks.Size; }

}  // namespace qdx
