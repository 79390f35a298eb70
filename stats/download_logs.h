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

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "stats/download_list.h"
#include "stats/log_formats.h"
#include "stats/log_positions.h"
#include "util/settings.h"

namespace qdx {

// The positions file beside the data file, and the new one that a save
// writes before its commit.
std::string LogPositionsFile(const std::string& data_file);
std::string NewLogPositionsFile(const std::string& data_file);

// Reads the positions file without a message: *found false when there is
// none (empty positions); *unreadable the reason when it is there but
// cannot be read (empty positions). A non-ok Status is no memory or an
// interruption.
Status ReadLogPositions(const std::string& name, LogPositions* positions, bool* found, Status* unreadable);

// Reads the positions file (none yet: empty positions). *usable is false
// when it exists but cannot be read; a message has said so, and no log is
// counted this run.
Status LoadLogPositions(const std::string& name, LogPositions* positions, bool* usable);

// Counts the logs of settings.DownloadLogs from the positions `before` into
// the list, one "# Reading download log NAME" line per log read and the
// messages of QDX.STA's lines per download; *after is what the commit
// stores; *downloads how many were counted. *skipped is set when a new
// name found no memory (the caller then saves nothing).
Status CountDownloadLogs(const RunSettings& settings, const LogPositions& before, DownloadList* list,
                         bool* skipped, LogPositions* after, std::uint64_t* downloads);

// What a run would read of one file: from byte From on (AtEnd: none of it,
// it is followed from the end of its last complete line, From), its
// complete lines and the downloads among them.
struct LogFileSurvey {
  std::string Path;
  bool AtEnd = false;
  std::uint64_t From = 0;
  std::uint64_t Lines = 0;
  std::uint64_t Downloads = 0;
  std::size_t After = 0;  // how many of the line's Problems came before it
};

// What a run would do with one DOWNLOADLOG line.
struct LogLineSurvey {
  bool FormatRead = false;  // false: the format was refused, Problems says why
  LogFormatKind Kind = LogFormatKind::kSynchronet;
  bool Known = false;       // the positions know the line: it is no first night
  bool Repeated = false;    // an earlier line names the same logs: counted there
  bool Missing = false;     // a log named without a glob that is not there
  int Elsewhere = 0;        // files it names that an earlier line reads
  std::vector<LogFileSurvey> Files;
  std::vector<std::string> Problems;  // the run's "!" lines for the line, as it writes them
};

// CountDownloadLogs as a look: the same pass over the same files from the
// same positions, but nothing is counted, logged or kept; *survey gets one
// entry per DOWNLOADLOG line. A non-ok Status is no memory or an
// interruption.
Status SurveyDownloadLogs(const RunSettings& settings, const LogPositions& before,
                          std::vector<LogLineSurvey>* survey);

// A run's pass over the logs, from the positions it found to the ones its
// commit stores.
struct LogPass {
  const RunSettings* Settings = nullptr;
  bool Active = false;   // DOWNLOADLOG lines, and positions that could be read
  bool Counted = false;  // After holds what the commit stores
  bool Changed = false;  // a download was counted or a position moved
  LogPositions Before;
  LogPositions After;
};

// Loads the positions for the run's DOWNLOADLOG lines (none: nothing).
Status StartLogPass(const RunSettings& settings, const std::string& data_file, LogPass* pass);
// Counts the logs into the list, after QDX.STA (nothing for no pass).
Status CountLogPass(DownloadList* list, bool* skipped, LogPass* pass);

// The commit's part, around the data file's: before its rename, the new
// positions go to NewLogPositionsFile (*refused: something stands there;
// "! Unable to save new stats" said so); right after it, they are put in
// place; a save that does not commit drops them, before it drops the new
// data file (false: they could not be dropped, and the new data file must
// stay for the next run's recovery, which drops both). Nothing without a
// pass that counted.
Status WritePendingPositions(const std::string& data_file, const LogPass* pass, bool* refused);
Status PutPositionsInPlace(const std::string& data_file, const LogPass* pass);
bool DropPendingPositions(const std::string& data_file, const LogPass* pass);

// The recovery's part, for a dead run's new positions: renamed into place
// right after its new data file (kPutInPlace), deleted right before it
// (kDeleted), and, found alone (kNone), renamed into place: they were
// written only once the new data file was whole, and are alone only once it
// went into place.
enum class NewDataFate { kNone, kPutInPlace, kDeleted };
Status FinishEarlierPositions(const std::string& data_file, NewDataFate fate);

}  // namespace qdx

#endif  // QDXTOP_STATS_DOWNLOAD_LOGS_H_
