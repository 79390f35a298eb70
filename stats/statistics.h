// The statistics pass: loads the data file into the download list, counts
// QDX.STA into it, and replaces the data file with the merged counts. The
// data file itself is stats/data_file.h's; the claim of QDX.STA and what a
// dead run left are stats/claim.h's; the download history that a save adds
// to and DAYS ranks from is stats/history.h's. Expected conditions are
// messages; a non-ok Status is fatal (or an interruption) and leaves the
// files so that the next run counts every download once.
#ifndef QDXTOP_STATS_STATISTICS_H_
#define QDXTOP_STATS_STATISTICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "stats/areas.h"
#include "stats/data_file.h"
#include "stats/download_list.h"
#include "util/settings.h"

namespace qdx {

// What the pass needs of the run's settings.
struct StatisticsInput {
  ShortText DataFile;             // empty: no statistics
  bool MeccaOnly = false;         // load the data file only
  bool DeleteUpdate = true;       // claim QDX.STA (false: /ND, read it in place)
  bool FromStart = false;         // a DOWNLOADLOG line new to the positions starts at its logs' start
  std::vector<DownloadLogLine> DownloadLogs;
  std::vector<std::string> OwnFiles;  // never read as download logs
  int HistoryDays = 0;            // HISTORYDAYS: days the history keeps; 0 no history
  int Days = 0;                   // DAYS: rank the last Days days of the history; 0 all time
  std::int32_t Today = 0;         // the run's local date (stats/history.h), a download's day
  const BoardFiles* Board = nullptr;  // FILEAREA's files, names are resolved against; nullptr: none
  // The ranks a display of the data file's list, unfiltered, takes: chosen
  // during the save's walk. 0: none (DAYS, EXCLUDE or TOPAREA choose for
  // themselves).
  int TopRanks = 0;
};
// The pass's input from the run's settings, for `data_file`.
StatisticsInput StatisticsInputOf(const ShortText& data_file, const RunSettings& settings);

// What the display pass needs of it.
struct StatisticsResult {
  // The ranking's first entry, nullptr until the data file is loaded: the
  // data file's list, or with DAYS the last days' counts.
  const DownloadEntry* List = nullptr;
  // The data file exists but could not be read: the ranking is not known,
  // so the display file must keep the one it shows.
  bool RankingUnknown = false;
  // With TopRanks: the ranks as chosen from List during the save that
  // committed it, nothing counted since; nullptr: none chosen (the display
  // chooses).
  const TopPick* Top = nullptr;
};

// The whole pass for the named data file (nothing at all for an empty name):
// first finishes or undoes what a run that died left, then claims QDX.STA,
// counts it and the download logs, and commits. The caller holds the
// board's lock. Expected conditions are messages; a non-ok Status is fatal
// or an interruption, and leaves the files in a state from which the next
// run counts every download once. *result holds the list (until
// ReleaseStatistics) whatever the outcome.
Status UpdateStatistics(const StatisticsInput& input, StatisticsResult* result);

// The files a run of this data file reads or writes itself (the data file
// and what stands beside it, the activity log, the control file, every
// display file): never read as a download log.
std::vector<std::string> OwnFiles(const ShortText& data_file, const RunSettings& settings);

// Drops the run's list (its memory goes with the arena).
void ReleaseStatistics();

}  // namespace qdx

#endif  // QDXTOP_STATS_STATISTICS_H_
