// The download list: one entry per file of the board, a singly linked chain
// in ascending name order (bytewise, a prefix first, case-sensitive; of equal
// names the one inserted last first). Entries come from the arena and are
// released with it as a whole.
//
// An index beside the chain (stats/list/list_index.h) finds positions and names
// without a walk from the head; the chain and its order are exactly what the
// walk would give. The index takes its memory from the system: the calls
// that may need more say when there is none, and then change nothing.
#ifndef QDXTOP_STATS_DOWNLOAD_LIST_H_
#define QDXTOP_STATS_DOWNLOAD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/text.h"

namespace qdx {

// The name is stored in the entry's own arena memory, as StoreText stores
// it (a length byte, then the characters), from Name on: its first bytes
// lie in the record, the rest right behind it. No pointer to it, so that
// a board of millions of names takes a word less for each. An entry is
// made only by NewEntry or NewEntries, and never copied by value.
struct DownloadEntry {
  DownloadEntry* Next;
  std::int32_t Count;
  unsigned char Name[4];
};

// The arena bytes an entry of this name takes, before alignment.
inline std::size_t EntryBytes(std::string_view name) {
  std::size_t bytes = offsetof(DownloadEntry, Name) + StoredSize(name);
  return bytes < sizeof(DownloadEntry) ? sizeof(DownloadEntry) : bytes;
}

// Where an entry's name is stored: read from the entry's own bytes, which
// run on behind the record.
inline unsigned char* NameStorage(DownloadEntry* entry) {
  return reinterpret_cast<unsigned char*>(entry) + offsetof(DownloadEntry, Name);
}

// The name stored in the entry. Inline: every comparison of a sort, a
// search or a lookup asks for it.
inline std::string_view EntryName(const DownloadEntry* entry) {
  return StoredText(reinterpret_cast<const unsigned char*>(entry) + offsetof(DownloadEntry, Name));
}

// The first name whose count was held at the top (2147483647) rather than
// let wrap, for the run's one "!" line.
struct HeldCount {
  bool Any = false;
  ShortText Name;
};

struct ListIndex;

struct DownloadList {
  DownloadEntry* Head = nullptr;
  std::size_t Size = 0;
  ListIndex* Index = nullptr;
};

// Where LocateName stopped: the link that leads to the first entry whose name
// is not less than the given one (the head link or an entry's Next), and that
// entry, or nullptr at the end of the list.
struct ListPosition {
  DownloadEntry** Link;
  DownloadEntry* Found;
};

ListPosition LocateName(DownloadList* list, std::string_view name);
// Links a new entry in at the position LocateName gives for its name.
// false: no memory for the index.
bool InsertSorted(DownloadList* list, DownloadEntry* entry);
// Links a new entry in at a position LocateName has just given.
bool LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry);

// An entry of a name the list does not hold (FindNames found none), as a
// merge adds thousands: FindNames finds it at once, and the chain takes it
// at SettleList, which sorts all such entries at once, or at the next call
// above that asks for a position. Until then the chain lacks them: a walk
// along it comes after SettleList. false: no memory for the index, and
// nothing changed; SettleList needs no more.
bool AddNew(DownloadList* list, DownloadEntry* entry);
void SettleList(DownloadList* list);

// Loading: AddLoaded takes entries in the order read, in any order, and
// FinishLoad puts the list in its order, as if each had gone in through
// InsertSorted; in name order each costs O(1), in any other O(log n).
// Until FinishLoad, the list shows only part of what was added, and no other
// call changes it. FinishLoad may move the entries added since the list was
// empty to new arena memory in name order, so that later walks along the
// chain read memory in order.
bool AddLoaded(DownloadList* list, DownloadEntry* entry);
// AddLoaded for a run of loaded entries, the first count of them: how many
// it added before one that is not above all before it, a nullptr, or a lack
// of memory, which AddLoaded for that one tells.
std::size_t AddLoadedInOrder(DownloadList* list, DownloadEntry* const* entries, std::size_t count);
// AddLoaded for each of count loaded entries in turn, a nullptr passed over
// (*skipped then set): how many it looked at before one found no memory,
// which AddLoaded for that one would tell (count: none did).
std::size_t AddLoadedAll(DownloadList* list, DownloadEntry* const* entries, std::size_t count, bool* skipped);
bool FinishLoad(DownloadList* list);

// The first entry of each name in chain order, nullptr where there is none,
// for count names at once: their lookups overlap in memory. false: no memory
// for the name table that the first lookup builds.
bool FindNames(DownloadList* list, const std::string_view* names, std::size_t count, DownloadEntry** found);
// FindNames for one name; nullptr also when the name table found no memory.
DownloadEntry* FindName(DownloadList* list, std::string_view name);

// A new entry in arena memory with a copy of the name and Next unset, or
// nullptr when the arena has no room for the entry and its name.
DownloadEntry* NewEntry(std::string_view name, std::int32_t count);

// NewEntry for each of count names, for a load of millions: entries[i]
// for names[i] and counts[i], nullptr where NewEntry would give nullptr,
// laid out in the arena as one NewEntry after another would lay them; from
// kPartsFrom names (stats/list/parts.h) filled in parts side by side.
void NewEntries(const std::string_view* names, const std::int32_t* counts, std::size_t count,
                DownloadEntry** entries);

// Drops the list's index; the entries themselves go with the arena.
void ClearList(DownloadList* list);

}  // namespace qdx

#endif  // QDXTOP_STATS_DOWNLOAD_LIST_H_
