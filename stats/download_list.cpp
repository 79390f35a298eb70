#include "stats/download_list.h"

#include <cstdlib>

#include "platform/parallel.h"
#include "stats/list/list_index.h"
#include "stats/list/parts.h"
#include "util/arena.h"
#include "util/text.h"

namespace qdx {

namespace {

bool HaveIndex(DownloadList* list) {
  if (list->Index == nullptr) list->Index = NewListIndex();
  return list->Index != nullptr;
}

}  // namespace

ListPosition LocateName(DownloadList* list, std::string_view name) {
  if (list->Index == nullptr) return ListPosition{&list->Head, nullptr};
  DownloadEntry* before = nullptr;
  DownloadEntry* found = nullptr;
  IndexLocate(list->Index, &list->Head, name, &before, &found);
  return ListPosition{before != nullptr ? &before->Next : &list->Head, found};
}

bool LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry) {
  if (!HaveIndex(list) || !IndexInsert(list->Index, &list->Head, entry)) return false;
  entry->Next = position.Found;
  *position.Link = entry;
  ++list->Size;
  return true;
}

bool InsertSorted(DownloadList* list, DownloadEntry* entry) {
  return LinkAt(list, LocateName(list, EntryName(entry)), entry);
}

bool AddLoaded(DownloadList* list, DownloadEntry* entry) {
  if (!HaveIndex(list) || !IndexAppend(list->Index, &list->Head, entry)) return false;
  ++list->Size;
  return true;
}

std::size_t AddLoadedInOrder(DownloadList* list, DownloadEntry* const* entries, std::size_t count) {
  if (!HaveIndex(list)) return 0;
  std::size_t added = IndexAppendInOrder(list->Index, &list->Head, entries, count);
  list->Size += added;
  return added;
}

std::size_t AddLoadedAll(DownloadList* list, DownloadEntry* const* entries, std::size_t count, bool* skipped) {
  std::size_t i = 0;
  if (!HaveIndex(list)) {
    for (; i < count && entries[i] == nullptr; ++i) *skipped = true;
    return i;
  }
  std::size_t added = 0;
  i = IndexAppendAll(list->Index, &list->Head, entries, count, &added, skipped);
  list->Size += added;
  return i;
}

bool AddNew(DownloadList* list, DownloadEntry* entry) {
  if (!HaveIndex(list) || !IndexAddNew(list->Index, entry)) return false;
  ++list->Size;
  return true;
}

void SettleList(DownloadList* list) {
  if (list->Index != nullptr) IndexSettle(list->Index, &list->Head);
}

bool FinishLoad(DownloadList* list) { return list->Index == nullptr || IndexFinishLoad(list->Index, &list->Head); }

bool FindNames(DownloadList* list, const std::string_view* names, std::size_t count, DownloadEntry** found) {
  if (list->Index == nullptr) {
    for (std::size_t i = 0; i < count; ++i) found[i] = nullptr;
    return true;
  }
  return IndexFind(list->Index, names, count, found);
}

DownloadEntry* FindName(DownloadList* list, std::string_view name) {
  DownloadEntry* found = nullptr;
  return FindNames(list, &name, 1, &found) ? found : nullptr;
}

DownloadEntry* NewEntry(std::string_view name, std::int32_t count) {
  std::size_t bytes = EntryBytes(name);
  if (!ArenaHasRoom(bytes)) return nullptr;
  auto* entry = static_cast<DownloadEntry*>(ArenaAllocate(bytes, alignof(DownloadEntry)));
  if (entry == nullptr) return nullptr;
  StoreText(NameStorage(entry), name);
  entry->Count = count;
  entry->Next = nullptr;
  return entry;
}

namespace {
// The arena takes a region for many entries only as large as any new
// block it takes for one, so that a system short of memory refuses the
// region exactly when it would refuse the entries one by one.
constexpr std::size_t kRegionBytes = (std::size_t{1} << 20) - 64;

std::size_t EntryEnd(std::size_t offset, std::string_view name) {
  return offset + EntryBytes(name);
}

std::size_t Aligned(std::size_t offset) {
  return (offset + alignof(DownloadEntry) - 1) / alignof(DownloadEntry) * alignof(DownloadEntry);
}

struct EntryFill {
  const std::string_view* Names;
  const std::int32_t* Counts;
  std::size_t Count;
  std::size_t Parts;
  DownloadEntry** Entries;
  const bool* InRegion;
};

void FillEntries(void* context, std::size_t part) {
  auto* fill = static_cast<EntryFill*>(context);
  std::size_t end = PartStart(fill->Count, part + 1, fill->Parts);
  for (std::size_t i = PartStart(fill->Count, part, fill->Parts); i < end; ++i) {
    if (!fill->InRegion[i]) continue;
    DownloadEntry* entry = fill->Entries[i];
    StoreText(NameStorage(entry), fill->Names[i]);
    entry->Count = fill->Counts[i];
    entry->Next = nullptr;
  }
}
}  // namespace

void NewEntries(const std::string_view* names, const std::int32_t* counts, std::size_t count,
                DownloadEntry** entries) {
  std::size_t parts = StepParts(count);
  bool* in_region = parts > 1 ? static_cast<bool*>(std::malloc(count)) : nullptr;
  if (in_region == nullptr) {
    for (std::size_t i = 0; i < count; ++i) entries[i] = NewEntry(names[i], counts[i]);
    return;
  }
  for (std::size_t i = 0; i < count;) {
    // Entries from i on as NewEntry would place them, from an aligned start.
    std::size_t end = i, bytes = 0;
    for (; end < count && EntryEnd(Aligned(bytes), names[end]) <= kRegionBytes; ++end)
      bytes = EntryEnd(Aligned(bytes), names[end]);
    char* region = ArenaHasRoom(bytes) ? static_cast<char*>(ArenaAllocate(bytes, alignof(DownloadEntry))) : nullptr;
    for (std::size_t at = 0; i < end; ++i) {
      in_region[i] = region != nullptr;
      if (region == nullptr) {
        entries[i] = NewEntry(names[i], counts[i]);
        continue;
      }
      at = Aligned(at);
      entries[i] = reinterpret_cast<DownloadEntry*>(region + at);
      at = EntryEnd(at, names[i]);
    }
  }
  EntryFill fill{names, counts, count, parts, entries, in_region};
  RunParallel(parts, FillEntries, &fill);
  std::free(in_region);
}

void ClearList(DownloadList* list) {
  FreeListIndex(list->Index);
  *list = DownloadList();
}

}  // namespace qdx
