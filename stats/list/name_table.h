// The name table of the list's index: from a name to the first entry of that
// name in chain order, for the merge's lookups, which come a batch of names
// at a time so that their waits on memory overlap. Private to stats/.
// Open addressing with linear probing over a power-of-two number of slots;
// beside each slot a byte of its name's hash, so that a probe passes the
// entries of other names without reading them. Memory comes from the system
// without exceptions: a call that needs more says false and leaves the table
// as it was.
#ifndef QDXTOP_STATS_LIST_NAME_TABLE_H_
#define QDXTOP_STATS_LIST_NAME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stats/download_list.h"
#include "stats/list/ordered_blocks.h"

namespace qdx {

// Lookups and walks run this many entries ahead of the one they work on, so
// that its memory is on its way while the ones before it are done.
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

// Each slot is the first entry of a name, or nullptr. Size 0: no table.
struct NameTable {
  DownloadEntry** Slots = nullptr;
  std::uint8_t* Tags = nullptr;
  std::size_t Size = 0;
  std::size_t Used = 0;
};

// A table of the first entry of each name of the blocks, with room for the
// merge to add a tenth more; from kPartsFrom entries (stats/list/parts.h) built in
// parts side by side. false: no memory, and *table stays without one.
bool BuildTable(NameTable* table, const OrderedBlocks& ordered);
void ReleaseTable(NameTable* table);

// Room for one more name, the table grown to twice its slots when three
// quarters are in use. false: no memory to grow it, and it is as it was.
bool MakeRoomForName(NameTable* table);
// Makes entry the first of its name (after MakeRoomForName).
void TableStore(NameTable* table, DownloadEntry* entry);

// The first entry of each of count names, nullptr where the table has none.
void TableFind(const NameTable& table, const std::string_view* names, std::size_t count, DownloadEntry** found);

}  // namespace qdx

#endif  // QDXTOP_STATS_LIST_NAME_TABLE_H_
