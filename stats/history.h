// The download history: per day, how many downloads of each name the runs
// of that day counted (a download's day is the local date of the run that
// counted it), kept in `<data file>.days` beside the data file and committed
// with it (stats/commit.h). Here its text, the reading of the file, what a
// save adds to it, and the sums of a window of days that a ranking takes.
//
// The text, one line each, CR LF:
//   QDXTOP DOWNLOAD HISTORY 1
//   FROM YYYY-MM-DD         the first day the history covers
//   DAY YYYY-MM-DD          a day with downloads, in ascending order
//   COUNT NAME              NAME downloaded COUNT (1 or more) times that day;
//                           names in ascending byte order, each once a day;
//                           a control byte, DEL and '%' written %XX
//   END
// A file that is not exactly such text is not read at all.
#ifndef QDXTOP_STATS_HISTORY_H_
#define QDXTOP_STATS_HISTORY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "stats/download_list.h"

namespace qdx {

struct NameCount {
  std::string Name;
  std::uint64_t Count = 0;
  bool operator==(const NameCount&) const = default;
};

// Days are numbered from 1970-01-01 (day 0).
struct DayCounts {
  std::int32_t Day = 0;
  std::vector<NameCount> Names;  // ascending, each name once
  bool operator==(const DayCounts&) const = default;
};

struct History {
  std::int32_t From = 0;         // the first day covered
  std::vector<DayCounts> Days;   // ascending
  bool operator==(const History&) const = default;
};

std::int32_t DayNumber(int year, int month, int day);
std::string DayText(std::int32_t day);  // "2027-01-02"
// The local date of now.
std::int32_t Today();

std::string HistoryFile(const std::string& data_file);
std::string FormatHistory(const History& history);
// false, with *why the sysop's reason, when the text is not as a run writes
// it; *history is then empty.
bool ParseHistory(std::string_view text, History* history, std::string* why);
// Reads the history file without a message: *found false when there is none;
// *unreadable the sysop's reason when it is there but cannot be read or
// does not read as written. A non-ok Status is no memory or an interruption.
Status ReadHistory(const std::string& name, History* history, bool* found, std::string* unreadable);

// The list's counts at one moment, by entry: entries never move once the
// list is loaded, and new ones are linked in between.
using ListCounts = std::vector<std::pair<const DownloadEntry*, std::int32_t>>;
ListCounts CountsOf(const DownloadList& list);
// What the list counted since `before`, in name order.
std::vector<NameCount> CountedSince(const DownloadList& list, const ListCounts& before);

// Adds a day's counts to the history (one not `found` starts today), then
// keeps the last `keep` days up to `today`.
void AddCounts(History* history, bool found, std::int32_t today, const std::vector<NameCount>& counts, int keep);

// What a save brings to the history: it holds what is on disk, and after
// each commit what that commit put there.
struct HistoryUpdate {
  History Held;
  bool Found = false;  // a history file stands (or a commit made one)
  ListCounts Before;   // the list's counts that Held already holds
  std::int32_t Today = 0;
  int Keep = 0;        // HISTORYDAYS
};

// The last `days` days up to `today`, summed per name in name order; *held
// how many of them the history covers (0 without one).
std::vector<NameCount> WindowCounts(const History& history, bool found, std::int32_t today, int days, int* held);

}  // namespace qdx

#endif  // QDXTOP_STATS_HISTORY_H_
