#include "stats/download_list.h"

#include <algorithm>
#include <cstring>

#include "util/arena.h"
#include "util/text.h"

namespace qdx {

namespace {

constexpr std::size_t kBlockMax = 1024;

std::uint64_t HashName(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash ^ (hash >> 29);
}

// The table slot holding that name, or the empty slot where it would go.
std::size_t TableSlot(const DownloadList& list, std::string_view name) {
  std::size_t mask = list.Table.size() - 1;
  std::size_t slot = static_cast<std::size_t>(HashName(name)) & mask;
  while (list.Table[slot] != nullptr && EntryName(list.Table[slot]) != name) slot = (slot + 1) & mask;
  return slot;
}

void GrowTable(DownloadList* list) {
  std::vector<DownloadEntry*> old;
  old.swap(list->Table);
  list->Table.assign(old.empty() ? 1024 : old.size() * 2, nullptr);
  for (DownloadEntry* entry : old) {
    if (entry != nullptr) list->Table[TableSlot(*list, EntryName(entry))] = entry;
  }
}

// Records entry as the first of its name.
void TableStore(DownloadList* list, DownloadEntry* entry) {
  if ((list->TableUsed + 1) * 10 > list->Table.size() * 7) GrowTable(list);
  std::size_t slot = TableSlot(*list, EntryName(entry));
  if (list->Table[slot] == nullptr) ++list->TableUsed;
  list->Table[slot] = entry;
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

DownloadEntry* FindName(const DownloadList& list, std::string_view name) {
  if (list.Table.empty()) return nullptr;
  return list.Table[TableSlot(list, name)];
}

void LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry) {
  entry->Next = position.Found;
  *position.Link = entry;
  ++list->Size;
  auto& blocks = list->Blocks;
  if (position.Found != nullptr && EntryName(position.Found) == EntryName(entry)) {
    // Of equal names the newest stands first.
    blocks[position.Block][position.Slot].First = entry;
    TableStore(list, entry);
    return;
  }
  NameGroup group{entry, entry};
  if (blocks.empty()) {
    blocks.emplace_back();
    blocks.back().reserve(kBlockMax);
  }
  auto& block = blocks[position.Block];
  if (position.Block + 1 == blocks.size() && position.Slot == block.size() && block.size() == kBlockMax) {
    // Appending behind a full last block starts a new one, so that a sorted
    // load leaves every block full.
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
  TableStore(list, entry);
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
