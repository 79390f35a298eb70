// The download logs of the control file's DOWNLOADLOG lines: each run
// counts into the list every completed download that they gained since the
// positions of the run before, and gives the positions after it, which the
// caller commits together with the data file. The logs are only read:
// never written, renamed, locked or deleted.
//
// A log is followed by its identity, so that logrotate's renames (with or
// without dateext) and a new daily file of a glob lose nothing: the lines
// that a renamed log gained after the last run are read under its new name.
// A log truncated in place (copytruncate) is read on from its copy, found by
// the bytes before the position. What cannot be read (a rotated log already
// compressed, one that was truncated with no copy, replaced or gone) gets a
// "!" line saying which lines may be missing; nothing is ever counted twice,
// and the run goes on. Only complete lines (ending in LF) are counted; the
// rest of a line still being written waits for the next run.
//
// Expected conditions are messages; a non-ok Status (a failing message, no
// memory for the list's index, an interruption) is fatal, and the caller
// then commits nothing.
#ifndef QDXTOP_STATS_DOWNLOAD_LOGS_H_
#define QDXTOP_STATS_DOWNLOAD_LOGS_H_

#include <string>

#include "platform/platform.h"
#include "stats/download_list.h"
#include "stats/log_positions.h"
#include "util/settings.h"

namespace qdx {

// The positions file beside the data file, and the new one that a save
// writes before its commit.
std::string LogPositionsFile(const std::string& data_file);
std::string NewLogPositionsFile(const std::string& data_file);

// Reads the positions file (none yet: empty positions). *usable is false
// when it exists but cannot be read; a message has said so, and no log is
// counted this run.
Status LoadLogPositions(const std::string& name, LogPositions* positions, bool* usable);

// Counts the logs of settings.DownloadLogs from the positions `before` into
// the list, one "# Reading download log NAME" line per log read and the
// messages of QDX.STA's lines per download; *after is what the commit
// stores. *skipped is set when a new name found no memory (the caller then
// saves nothing).
Status CountDownloadLogs(const RunSettings& settings, const LogPositions& before, DownloadList* list,
                         bool* skipped, LogPositions* after);

// Writes the positions to a new file (created exclusively) and syncs it.
Status WriteLogPositions(const std::string& name, const LogPositions& positions);

}  // namespace qdx

#endif  // QDXTOP_STATS_DOWNLOAD_LOGS_H_
