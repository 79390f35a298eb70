// The download list: one entry per file of the board, a singly linked chain
// in ascending name order (bytewise, a prefix first, case-sensitive; of equal
// names the one inserted last first). Entries come from the arena and are
// released with it as a whole.
//
// Positions are found through an index kept beside the chain, so that a
// lookup costs O(log n) instead of a walk from the head; the chain and its
// order are exactly what the walk would give.
#ifndef QDXTOP_STATS_DOWNLOAD_LIST_H_
#define QDXTOP_STATS_DOWNLOAD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qdx {

struct DownloadEntry {
  const unsigned char* Name;  // HeapCopy: a length byte, then the characters
  std::int32_t Count;
  DownloadEntry* Next;
};

std::string_view EntryName(const DownloadEntry* entry);

// The entries of one name stand together in the chain.
struct NameGroup {
  DownloadEntry* First;
  DownloadEntry* Last;
};

struct DownloadList {
  DownloadEntry* Head = nullptr;
  std::size_t Size = 0;
  // Ordered index: the name groups in chain order, cut into blocks so that
  // an insertion moves at most one block.
  std::vector<std::vector<NameGroup>> Blocks;
  // Open-addressed table from a name to the first entry of that name; the
  // hash is kept beside each entry so that probing rarely touches a name.
  struct TableSlot {
    DownloadEntry* Entry;
    std::uint64_t Hash;
  };
  std::vector<TableSlot> Table;
  std::size_t TableUsed = 0;
};

// Where LocateName stopped: the link that leads to the first entry whose name
// is not less than the given one (the head link or an entry's Next), and that
// entry, or nullptr at the end of the list.
struct ListPosition {
  DownloadEntry** Link;
  DownloadEntry* Found;
  std::size_t Block;
  std::size_t Slot;
};

ListPosition LocateName(DownloadList* list, std::string_view name);
// The first entry of that exact name in chain order, or nullptr. The name
// table behind it is built on the first call (loading does not need it) and
// kept up to date by later insertions.
DownloadEntry* FindName(DownloadList* list, std::string_view name);
// FindName for a name whose NameHash is known.
DownloadEntry* FindHashedName(DownloadList* list, std::string_view name, std::uint64_t hash);
std::uint64_t NameHash(std::string_view name);
// Hints that FindHashedName will soon be asked for this hash: the table slot
// is far from the cache, and once it is near, the entry it refers to is too.
void PrefetchSlot(const DownloadList& list, std::uint64_t hash);
void PrefetchEntry(const DownloadList& list, std::uint64_t hash);
// Links a new entry in at the position LocateName gives for its name.
void InsertSorted(DownloadList* list, DownloadEntry* entry);
// Links a new entry in at a position LocateName has just given.
void LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry);
// A new entry in arena memory with a copy of the name and Next unset, or
// nullptr when the arena has no room for the entry and its name.
DownloadEntry* NewEntry(std::string_view name, std::int32_t count);

// Drops the list's index; the entries themselves go with the arena.
void ClearList(DownloadList* list);

}  // namespace qdx

#endif  // QDXTOP_STATS_DOWNLOAD_LIST_H_
