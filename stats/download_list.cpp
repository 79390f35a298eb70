#include "stats/download_list.h"

#include "stats/list_index.h"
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
  IndexLocate(list->Index, name, &before, &found);
  return ListPosition{before != nullptr ? &before->Next : &list->Head, found};
}

bool LinkAt(DownloadList* list, const ListPosition& position, DownloadEntry* entry) {
  if (!HaveIndex(list) || !IndexInsert(list->Index, entry)) return false;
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

void ClearList(DownloadList* list) {
  FreeListIndex(list->Index);
  *list = DownloadList();
}

}  // namespace qdx
