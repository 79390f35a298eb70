#include "stats/list/name_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/parallel.h"
#include "platform/system.h"
#include "stats/list/parts.h"
#include "util/arena.h"

namespace qdx {

namespace {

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

constexpr std::size_t kSlotBytes = sizeof(DownloadEntry*) + sizeof(std::uint8_t);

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

// The slots and their tags in one piece of memory. Its pages are written
// before anything reads them: a page read first is mapped to the system's
// zero page, and its first write then faults again.
struct Zeroing {
  char* Memory;
  std::size_t Bytes;
  std::size_t Parts;
};

void ZeroPart(void* context, std::size_t part) {
  const auto* zeroing = static_cast<const Zeroing*>(context);
  std::size_t begin = PartStart(zeroing->Bytes, part, zeroing->Parts);
  std::size_t end = PartStart(zeroing->Bytes, part + 1, zeroing->Parts);
  std::memset(zeroing->Memory + begin, 0, end - begin);
}

bool NewTable(NameTable* table, std::size_t size) {
  if (MemoryRanOut()) return false;
  auto* memory = static_cast<char*>(AllocatePages(size * kSlotBytes));
  if (memory == nullptr) return false;
  // Tens of megabytes on a large board, each page a fault: in parts.
  Zeroing zeroing{memory, size * kSlotBytes, StepParts(size)};
  RunParallel(zeroing.Parts, ZeroPart, &zeroing);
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

bool GrowTable(NameTable* table) {
  NameTable old = *table;
  if (old.Size > SIZE_MAX / kSlotBytes / 2 || !NewTable(table, old.Size * 2)) return false;
  std::size_t at = 0;
  table->Used = StoreNew<false>(table, [&]() -> DownloadEntry* {
    while (at < old.Size && old.Slots[at] == nullptr) ++at;
    return at < old.Size ? old.Slots[at++] : nullptr;
  });
  ReleaseTable(&old);
  return true;
}

// In parts, each part stores the first entries of a run of blocks.
struct TableBuild {
  const OrderedBlocks* Ordered;
  NameTable* Table;
  std::size_t Parts;
  std::atomic<std::size_t> Stored{0};
};

void StoreBlocks(void* context, std::size_t part) {
  auto* build = static_cast<TableBuild*>(context);
  const OrderedBlocks& index = *build->Ordered;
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
  std::size_t stored = build->Parts == 1 ? StoreNew<false>(build->Table, next) : StoreNew<true>(build->Table, next);
  build->Stored.fetch_add(stored, std::memory_order_relaxed);
}

}  // namespace

bool BuildTable(NameTable* table, const OrderedBlocks& ordered) {
  if (!AllocateTable(table, ordered.Count)) return false;
  TableBuild build{&ordered, table, StepParts(ordered.Count)};
  if (build.Parts > ordered.Blocks.Size) build.Parts = std::max<std::size_t>(1, ordered.Blocks.Size);
  RunParallel(build.Parts, StoreBlocks, &build);
  table->Used = build.Stored.load(std::memory_order_relaxed);
  return true;
}

void ReleaseTable(NameTable* table) {
  FreePages(table->Slots, table->Size * kSlotBytes);
  *table = NameTable();
}

bool MakeRoomForName(NameTable* table) { return (table->Used + 1) * 4 <= table->Size * 3 || GrowTable(table); }

void TableStore(NameTable* table, DownloadEntry* entry) {
  std::uint64_t hash = NameHash(EntryName(entry));
  std::size_t slot = FindSlot(*table, EntryName(entry), hash);
  if (table->Slots[slot] == nullptr) ++table->Used;
  table->Slots[slot] = entry;
  table->Tags[slot] = HashTag(hash);
}

void TableFind(const NameTable& table, const std::string_view* names, std::size_t count, DownloadEntry** found) {
  // One name (a download log's, as each line is read) has nothing to overlap.
  if (count == 1) {
    found[0] = table.Slots[FindSlot(table, names[0], NameHash(names[0]))];
    return;
  }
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
}

}  // namespace qdx
