// The whole statistics pass on a data file and a QDX.STA made from the
// input: the new data file holds what a plain count of the lines gives, and
// QDX.STA is gone (or kept, with "/ND"), with nothing else left behind.
//
// Input: one byte of switches (bit 0: "/ND"), two bytes giving the length of
// the data file, then the data file, then QDX.STA.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "log/log.h"
#include "stats/statistics.h"
#include "util/arena.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  if (size < 3) return 0;
  fuzz::ScratchDirectory scratch;
  const bool keep_update = (data[0] & 1) != 0;
  std::size_t data_size = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (size - 2);
  std::string_view data_file(reinterpret_cast<const char*>(data + 3), data_size);
  std::string_view update(reinterpret_cast<const char*>(data + 3 + data_size), size - 3 - data_size);
  fuzz::WriteFile("STATS.DAT", data_file);
  fuzz::WriteFile("QDX.STA", update);

  // The list as a simple model: every line raises the first entry of its
  // name, or makes a new one in order; a count is held at the top.
  fuzz::ModelList expected = fuzz::ModelLoad(data_file);
  // With /ND QDX.STA can still grow while it is read: a last line without
  // its line end (or with a CR whose LF may follow) waits for the next run.
  std::string_view counted = update;
  if (keep_update) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i < update.size(); ++i)
      if (update[i] == '\n' || update[i] == '\x1A' || (update[i] == '\r' && i + 1 < update.size())) cut = i + 1;
    counted = update.substr(0, cut);
  }
  for (const std::string& read : fuzz::ModelLines(counted, 255, true)) {
    // A name is the line without the blanks around it; an empty one is no
    // download.
    const std::string line = fuzz::ModelTrim(read);
    if (line.empty()) continue;
    auto at = std::lower_bound(expected.begin(), expected.end(), line,
                               [](const std::pair<std::string, std::int32_t>& e, const std::string& n) { return e.first < n; });
    if (at != expected.end() && at->first == line) {
      if (at->second < INT32_MAX) ++at->second;
    } else {
      expected.insert(at, {line, 1});
    }
  }

  std::map<std::string, std::uint32_t> totals;
  for (const auto& [name, count] : expected) totals[name] += static_cast<std::uint32_t>(count);

  LogReset();  // no console echo, no log file
  RunSettings settings;
  settings.DeleteUpdate = !keep_update;
  StatisticsResult result;
  FUZZ_CHECK(UpdateStatistics(StatisticsInputOf("STATS.DAT", settings), &result).ok());

  fuzz::ModelList merged;
  std::map<std::string, std::uint32_t> merged_totals;
  for (const DownloadEntry* entry = result.List; entry != nullptr; entry = entry->Next) {
    merged.emplace_back(std::string(EntryName(entry)), entry->Count);
    merged_totals[std::string(EntryName(entry))] += static_cast<std::uint32_t>(entry->Count);
  }
  FUZZ_CHECK(merged == expected);
  FUZZ_CHECK(merged_totals == totals);
  FUZZ_CHECK(fuzz::ReadFile("STATS.DAT") == fuzz::ModelSave(expected));
  std::vector<std::string> left = fuzz::DirectoryNames();
  std::sort(left.begin(), left.end());
  if (keep_update) {
    FUZZ_CHECK(left == (std::vector<std::string>{"QDX.STA", "STATS.DAT"}));
    FUZZ_CHECK(fuzz::ReadFile("QDX.STA") == std::string(update));
  } else {
    FUZZ_CHECK(left == std::vector<std::string>{"STATS.DAT"});
  }

  ReleaseStatistics();
  ArenaRelease();
  return 0;
}
