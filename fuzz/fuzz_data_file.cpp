// The data file loader against the format's model: the list holds one entry
// per line, in ascending bytewise order with equal names together (the later
// line first), each name found by the lookup the merge uses; a save writes
// exactly the program's format, and saving and loading twice gives the list
// back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "stats/data_file.h"
#include "util/arena.h"

namespace {

using namespace qdx;

fuzz::ModelList Entries(const DownloadList& list) {
  fuzz::ModelList entries;
  std::size_t walked = 0;
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    entries.emplace_back(std::string(EntryName(entry)), entry->Count);
    FUZZ_CHECK(++walked <= list.Size);
  }
  FUZZ_CHECK(walked == list.Size);
  return entries;
}

fuzz::ModelList Load(const std::string& name, DownloadList* list) {
  TextReader reader;
  FUZZ_CHECK(OpenTextReader(name, 65536, &reader, kDataLineMax).ok());
  bool skipped = false;
  FUZZ_CHECK(LoadDataFile(&reader, list, &skipped).ok());
  FUZZ_CHECK(!skipped);
  FUZZ_CHECK(CloseTextReader(&reader).ok());
  return Entries(*list);
}

void Save(const std::string& name, const DownloadList& list) {
  bool written = false;
  FUZZ_CHECK(SaveDataFile(name, list, &written).ok());
  FUZZ_CHECK(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDirectory scratch;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile("STATS.DAT", bytes);

  DownloadList list;
  fuzz::ModelList loaded = Load("STATS.DAT", &list);
  FUZZ_CHECK(loaded == fuzz::ModelLoad(bytes));
  for (std::size_t i = 1; i < loaded.size(); ++i) FUZZ_CHECK(loaded[i - 1].first <= loaded[i].first);

  // Every name leads to the first entry of its group; the name right after
  // it in the order (the same bytes and a NUL) leads nowhere unless it is
  // the next group's.
  std::size_t i = 0;
  for (const DownloadEntry* entry = list.Head; entry != nullptr; ++i) {
    const DownloadEntry* first = entry;
    FUZZ_CHECK(FindName(&list, EntryName(first)) == first);
    std::string absent = std::string(EntryName(first)) + '\0';
    const DownloadEntry* next = entry;
    while (next != nullptr && EntryName(next) == EntryName(first)) next = next->Next;
    if (next == nullptr || EntryName(next) != absent) FUZZ_CHECK(FindName(&list, absent) == nullptr);
    ListPosition position = LocateName(&list, EntryName(first));
    FUZZ_CHECK(position.Found == first && *position.Link == first);
    entry = next;
  }

  // The save writes the list in the program's own format, atomically.
  Save("STATS.DAT", list);
  FUZZ_CHECK(fuzz::ReadFile("STATS.DAT") == fuzz::ModelSave(loaded));
  FUZZ_CHECK(fuzz::DirectoryNames() == std::vector<std::string>{"STATS.DAT"});

  // Load, save, load, save: the lines' order within a name is reversed by
  // each load, so two rounds give the list back, names with blanks included,
  // as long as no name is empty (its line reads back as the name "0").
  bool round_trips = true;
  for (const auto& [name, count] : loaded) round_trips &= !name.empty();
  DownloadList again;
  fuzz::ModelList once = Load("STATS.DAT", &again);
  FUZZ_CHECK(once == fuzz::ModelLoad(fuzz::ModelSave(loaded)));
  Save("STATS.DAT", again);
  DownloadList twice;
  fuzz::ModelList back = Load("STATS.DAT", &twice);
  if (round_trips) FUZZ_CHECK(back == loaded);

  ClearList(&list);
  ClearList(&again);
  ClearList(&twice);
  ArenaRelease();
  return 0;
}
