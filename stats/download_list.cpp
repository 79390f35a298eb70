#include "stats/download_list.h"

#include <algorithm>
#include <cstring>

#include "util/arena.h"
#include "util/text.h"

namespace qdx {

namespace {
constexpr std::size_t kBlockMax = 1024;
}  // namespace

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

namespace {

// The table slot holding that name, or the empty slot where it would go.
std::size_t FindSlot(const DownloadList& list, std::string_view name, std::uint64_t hash) {
  std::size_t mask = list.Table.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  for (;;) {
    const DownloadList::TableSlot& at = list.Table[slot];
    if (at.Entry == nullptr || (at.Hash == hash && EntryName(at.Entry) == name)) return slot;
    slot = (slot + 1) & mask;
  }
}

// Stores a slot whose name the table does not hold yet in the first free
// place from its home slot on.
void PlaceNew(DownloadList* list, const DownloadList::TableSlot& at) {
  std::size_t mask = list->Table.size() - 1;
  std::size_t slot = static_cast<std::size_t>(at.Hash) & mask;
  while (list->Table[slot].Entry != nullptr) slot = (slot + 1) & mask;
  list->Table[slot] = at;
}

void GrowTable(DownloadList* list) {
  std::vector<DownloadList::TableSlot> old;
  old.swap(list->Table);
  list->Table.assign(old.empty() ? 1024 : old.size() * 2, DownloadList::TableSlot{nullptr, 0});
  for (const DownloadList::TableSlot& at : old) {
    if (at.Entry != nullptr) PlaceNew(list, at);
  }
}

// Records entry as the first of its name.
void TableStore(DownloadList* list, DownloadEntry* entry) {
  if ((list->TableUsed + 1) * 10 > list->Table.size() * 7) GrowTable(list);
  std::uint64_t hash = NameHash(EntryName(entry));
  std::size_t slot = FindSlot(*list, EntryName(entry), hash);
  if (list->Table[slot].Entry == nullptr) ++list->TableUsed;
  list->Table[slot] = DownloadList::TableSlot{entry, hash};
}

std::string_view GroupName(const NameGroup& group) { return EntryName(group.First); }

}  // namespace

std::string_view EntryName(const DownloadEntry* entry) { return StoredText(entry->Name); }

ListPosition LocateName(DownloadList* list, std::string_view name) {
  auto& blocks = list->Blocks;
  if (blocks.empty()) return ListPosition{&list->Head, nullptr, 0, 0};
  // Loading a file the program wrote inserts every name behind the last one.
  const NameGroup& last = blocks.back().back();
  if (GroupName(last) < name) return ListPosition{&last.Last->Next, nullptr, blocks.size() - 1, blocks.back().size()};

  auto block = std::partition_point(blocks.begin(), blocks.end(),
                                    [&](const std::vector<NameGroup>& b) { return GroupName(b.back()) < name; });
  auto slot = std::partition_point(block->begin(), block->end(),
                                   [&](const NameGroup& g) { return GroupName(g) < name; });
  const NameGroup* before = nullptr;
  if (slot != block->begin()) before = &*(slot - 1);
  else if (block != blocks.begin()) before = &(block - 1)->back();
  return ListPosition{before != nullptr ? &before->Last->Next : &list->Head, slot->First,
                      static_cast<std::size_t>(block - blocks.begin()), static_cast<std::size_t>(slot - block->begin())};
}

namespace {

void BuildTable(DownloadList* list) {
  // Sized once for the whole list and what a merge may add, so that it is
  // not rebuilt while the list grows.
  std::size_t size = 1024;
  while (size < list->Size * 2) size *= 2;
  list->Table.assign(size, DownloadList::TableSlot{nullptr, 0});
  const std::size_t mask = size - 1;
  // The groups' names are distinct, so each goes to the first free slot.
  // Each slot is a cache miss: the hashes run a few groups ahead so that
  // their slots are fetched while the groups before them are stored.
  constexpr std::size_t kAhead = 16;
  DownloadList::TableSlot ahead[kAhead];
  std::size_t count = 0;
  for (const auto& block : list->Blocks) {
    for (const NameGroup& group : block) {
      DownloadList::TableSlot& at = ahead[count % kAhead];
      if (count >= kAhead) PlaceNew(list, at);
      at = DownloadList::TableSlot{group.First, NameHash(EntryName(group.First))};
      __builtin_prefetch(&list->Table[at.Hash & mask], 1);
      ++count;
    }
  }
  for (std::size_t k = count > kAhead ? count - kAhead : 0; k < count; ++k) PlaceNew(list, ahead[k % kAhead]);
  list->TableUsed = count;
}

}  // namespace

DownloadEntry* FindHashedName(DownloadList* list, std::string_view name, std::uint64_t hash) {
  if (list->Table.empty()) BuildTable(list);
  return list->Table[FindSlot(*list, name, hash)].Entry;
}

DownloadEntry* FindName(DownloadList* list, std::string_view name) {
  return FindHashedName(list, name, NameHash(name));
}

void PrefetchSlot(const DownloadList& list, std::uint64_t hash) {
  if (list.Table.empty()) return;
  __builtin_prefetch(&list.Table[static_cast<std::size_t>(hash) & (list.Table.size() - 1)]);
}

void PrefetchEntry(const DownloadList& list, std::uint64_t hash) {
  if (list.Table.empty()) return;
  const DownloadList::TableSlot& at = list.Table[static_cast<std::size_t>(hash) & (list.Table.size() - 1)];
  if (at.Entry != nullptr && at.Hash == hash) {
    // The name is stored right behind its entry.
    __builtin_prefetch(at.Entry);
    __builtin_prefetch(reinterpret_cast<const char*>(at.Entry) + 64);
  }
}

void LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry) {
  entry->Next = position.Found;
  *position.Link = entry;
  ++list->Size;
  auto& blocks = list->Blocks;
  if (position.Found != nullptr && EntryName(position.Found) == EntryName(entry)) {
    // Of equal names the newest stands first.
    blocks[position.Block][position.Slot].First = entry;
    if (!list->Table.empty()) TableStore(list, entry);
    return;
  }
  NameGroup group{entry, entry};
  if (blocks.empty()) {
    blocks.emplace_back();
    blocks.back().reserve(kBlockMax);
  }
  auto& block = blocks[position.Block];
  if (position.Slot == block.size() && block.size() == kBlockMax) {
    // Only the last block is ever left at its end: appending behind it when
    // full starts a new one, so that a sorted load leaves every block full.
    blocks.emplace_back();
    blocks.back().reserve(kBlockMax);
    blocks.back().push_back(group);
  } else {
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(position.Slot), group);
    if (block.size() > kBlockMax) {
      std::vector<NameGroup> upper(block.begin() + kBlockMax / 2, block.end());
      block.resize(kBlockMax / 2);
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(position.Block) + 1, std::move(upper));
    }
  }
  if (!list->Table.empty()) TableStore(list, entry);
}

void InsertSorted(DownloadList* list, DownloadEntry* entry) { LinkAt(list, LocateName(list, EntryName(entry)), entry); }

DownloadEntry* NewEntry(std::string_view name, std::int32_t count) {
  name = name.substr(0, kShortTextMax);
  if (!ArenaHasRoom(sizeof(DownloadEntry) + name.size() + 1)) return nullptr;
  auto* entry = static_cast<DownloadEntry*>(ArenaAllocate(sizeof(DownloadEntry), alignof(DownloadEntry)));
  if (entry == nullptr) return nullptr;
  entry->Name = HeapCopy(name);
  if (entry->Name == nullptr) return nullptr;
  entry->Count = count;
  entry->Next = nullptr;
  return entry;
}

void ClearList(DownloadList* list) { *list = DownloadList(); }

}  // namespace qdx
