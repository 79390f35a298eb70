// The statistics data file: one line per file of the board, its name, a
// blank and its count. Reading it into the download list, and writing the
// list as a new file beside it that then replaces it, the display's top N
// chosen on the way (a large board's lines formatted in pieces side by
// side, written in order by the calling thread). Failures come back as
// a Status; the one expected condition, a new file that cannot be made,
// is the message "! Unable to save new stats".
#ifndef QDXTOP_STATS_DATA_FILE_H_
#define QDXTOP_STATS_DATA_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/status.h"
#include "stats/download_list.h"
#include "util/text.h"
#include "util/text_file.h"

namespace qdx {

// The longest data file line a save writes: a whole name, a blank and the
// longest count (-2147483648). Loading reads this much of a line, so that
// every saved line reads back whole.
constexpr std::size_t kDataLineMax = kShortTextMax + 1 + 11;
// A data file of millions of lines is read a buffer at a time.
constexpr std::size_t kDataBufferSize = std::size_t{4} << 20;

// Reads every line of an open data file (opened with kDataLineMax) into the
// list; *skipped is set when a line found no memory. A line of three or more
// words whose last word is a number holds a name with blanks: all before the
// last word; any other line holds its first word and, after it, the count.
// 0x1A ends the line it follows and is skipped at a line's start. A count
// above 2147483647 is held there; *held (when given) names the first such
// line's name in file order.
Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped, HeldCount* held = nullptr);

// The most-downloaded entries, chosen while a save walks the list, so that
// a display of exactly that list needs no walk of its own. Slots 1..Ranks
// hold what the display's choice (SelectTop, topten/top_ten.h) gives for
// the entries offered in chain order, by the same exchanges, so that equal
// counts stand as they stand there; nullptr where the list has fewer.
constexpr int kTopPickMax = 100;
struct TopPick {
  int Ranks = 0;  // 0: nothing is chosen
  std::array<const DownloadEntry*, kTopPickMax + 1> Slots{};
  // The count an entry must pass to be taken: the last slot's once all are
  // filled. Ranks 0 takes none.
  std::int64_t Floor = INT64_MAX;
};
// An empty choice of ranks (0..kTopPickMax) entries.
void StartTopPick(int ranks, TopPick* pick);
// Offers the next entry in chain order.
inline void OfferTop(TopPick* pick, const DownloadEntry* entry) {
  if (entry->Count <= pick->Floor) return;
  const DownloadEntry* candidate = entry;
  for (int r = 1; r <= pick->Ranks && candidate != nullptr; ++r) {
    const DownloadEntry*& slot = pick->Slots[static_cast<std::size_t>(r)];
    if (slot == nullptr || candidate->Count > slot->Count) std::swap(candidate, slot);
  }
  const DownloadEntry* last = pick->Slots[static_cast<std::size_t>(pick->Ranks)];
  if (last != nullptr) pick->Floor = last->Count;
}

// The name of the new data file while it is written: beside the data file.
std::string NewDataFileName(const ShortText& data_file);
// Writes the list to `temp`, created exclusively: a name already taken (by
// anything, a link included) refuses the save. *refused tells that the
// "! Unable to save new stats" message was given. On failure the new file
// is removed.
// With `pick`, its ranks are chosen from the list as written (whether or
// not the write succeeds: the caller judges).
Status WriteNewDataFile(const ShortText& data_file, const std::string& temp, const DownloadList& list,
                        bool* refused, TopPick* pick = nullptr);
// Replaces the data file with the list: a new file beside it, created
// exclusively (a taken name gives "! Unable to save new stats"), synced,
// then renamed over it. *written tells whether the data file now holds the
// list.
Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool* written);

}  // namespace qdx

#endif  // QDXTOP_STATS_DATA_FILE_H_
