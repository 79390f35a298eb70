// The statistics pass: loads the data file into the download list, counts
// QDX.STA into it, and replaces the data file with the merged counts.
#ifndef QDXTOP_STATS_STATISTICS_H_
#define QDXTOP_STATS_STATISTICS_H_

#include "util/settings.h"
#include "platform/platform.h"
#include "stats/download_list.h"
#include "util/text_file.h"

namespace qdx {

// The first entry of the run's list, for the display pass; nullptr until the
// data file is loaded.
extern DownloadEntry* CurrentList;
// Set when the data file exists but could not be read: the ranking is not
// known, so the display file must keep the one it shows.
extern bool RankingUnknown;

// The longest data file line a save writes: a whole name, a blank and the
// longest count (-2147483648). Loading reads this much of a line, so that
// every saved line reads back whole.
constexpr std::size_t kDataLineMax = kShortTextMax + 1 + 11;

// The whole pass for the named data file (nothing at all for an empty name):
// first finishes or undoes what a run that died left, then claims QDX.STA,
// counts it and commits. The caller holds the board's lock. Expected
// conditions are messages; a non-ok Status is fatal or an interruption, and
// leaves the files in a state from which the next run counts every download
// once.
Status UpdateStatistics(const ShortText& data_file, const RunSettings& settings);

// Reads every line of an open data file (opened with kDataLineMax) into the
// list; *skipped is set when a line found no memory. A line of three or more
// words whose last word is a number holds a name with blanks: all before the
// last word; any other line holds its first word and, after it, the count.
Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped);
// Replaces the data file with the list: a new file beside it, created
// exclusively (a taken name gives "! Unable to save new stats"), synced,
// then renamed over it. *written tells whether the data file now holds the
// list.
Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool* written);

// Drops the run's list (its memory goes with the arena) and clears
// RankingUnknown.
void ReleaseStatistics();

}  // namespace qdx

#endif  // QDXTOP_STATS_STATISTICS_H_
