// The statistics pass: loads the data file into the download list, counts
// QDX.STA into it, and replaces the data file with the merged counts. The
// data file itself is stats/data_file.h's; the claim of QDX.STA and what a
// dead run left are stats/claim.h's. Expected conditions are messages; a
// non-ok Status is fatal (or an interruption) and leaves the files so that
// the next run counts every download once.
#ifndef QDXTOP_STATS_STATISTICS_H_
#define QDXTOP_STATS_STATISTICS_H_

#include <string>
#include <vector>

#include "platform/status.h"
#include "stats/data_file.h"
#include "stats/download_list.h"
#include "util/settings.h"

namespace qdx {

// The first entry of the run's list, for the display pass; nullptr until the
// data file is loaded.
extern DownloadEntry* CurrentList;
// Set when the data file exists but could not be read: the ranking is not
// known, so the display file must keep the one it shows.
extern bool RankingUnknown;

// The whole pass for the named data file (nothing at all for an empty name):
// first finishes or undoes what a run that died left, then claims QDX.STA,
// counts it and commits. The caller holds the board's lock. Expected
// conditions are messages; a non-ok Status is fatal or an interruption, and
// leaves the files in a state from which the next run counts every download
// once.
Status UpdateStatistics(const ShortText& data_file, const RunSettings& settings);

// The files a run of this data file reads or writes itself (the data file
// and what stands beside it, the activity log, the control file, every
// display file): never read as a download log.
std::vector<std::string> OwnFiles(const ShortText& data_file, const RunSettings& settings);

// Drops the run's list (its memory goes with the arena) and clears
// RankingUnknown.
void ReleaseStatistics();

}  // namespace qdx

#endif  // QDXTOP_STATS_STATISTICS_H_
