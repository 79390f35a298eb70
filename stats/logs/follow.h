// The download logs of the control file's DOWNLOADLOG lines: each run
// counts into the list every completed download that they gained since the
// positions of the run before, and gives the positions after it, which the
// caller commits together with the data file. The logs are only read:
// never written, renamed, locked or deleted.
//
// A file is known by what it holds (identity.h), so every way logrotate
// rotates loses nothing and counts nothing twice: a renamed log is read on
// under its new name, a copy (copytruncate) from the position the log had,
// a gzip-compressed one as the bytes it holds, and a file of the line that
// agrees with no position is new (tomorrow's daily file, the log after its
// rotation) and counted from its start. What cannot be known gets a "!"
// line saying which lines may be missing: a followed log gone, truncated or
// compressed with another compression before its last lines were read. A
// log edited before its position is read on from its end.
//
// Positions outlive a bad night: those of a line that tonight's control
// file does not name (or names with a format it cannot read), of a
// directory that is missing or cannot be read, and of another board that
// shares the data file stay as they are. A position goes only when its file
// is gone, with one "#" line (a "!" line for a followed log).
//
// Expected conditions are messages; a non-ok Status (a failing message, no
// memory, an interruption) is fatal, and the caller then commits nothing.
#ifndef QDXTOP_STATS_LOGS_FOLLOW_H_
#define QDXTOP_STATS_LOGS_FOLLOW_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "stats/areas.h"
#include "stats/download_list.h"
#include "stats/logs/formats.h"
#include "stats/logs/positions.h"
#include "util/settings.h"

namespace qdx {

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
  bool Missing = false;     // a log named without a glob that is not there yet
  int Elsewhere = 0;        // files it names that an earlier line reads
  std::vector<LogFileSurvey> Files;
  std::vector<std::string> Problems;  // the run's "!" lines for the line, as it writes them
};

// Where the pass sends what it finds: a run logs its messages and counts
// the downloads into the list; --check keeps the "!" lines and what would
// be read, per line, and counts nothing.
struct LogSink {
  std::function<Status(const std::string& message)> Say;
  std::function<Status(std::string_view name)> Download;
  std::function<void(LogLineSurvey line)> Line;  // at the start of each DOWNLOADLOG line
  std::function<void(const LogFileSurvey& file)> File;
  std::function<void()> Missing;
  std::function<void()> Elsewhere;
};

// What the pass needs of the run.
struct LogPassInput {
  const std::vector<DownloadLogLine>* Lines = nullptr;
  bool FromStart = false;  // a line new to the positions starts at its logs' start
  // The program's own files (data file and what stands beside it, activity
  // log, display files, QDX.STA and its claims, the control file): never
  // read as a download log.
  std::vector<std::string> OwnFiles;
  // The board's file areas: a web download of one of their files that sent
  // fewer bytes than the file holds was cut off, and is no download.
  const BoardFiles* Board = nullptr;
};

// Follows the logs from the positions `before`, through the sink; *after
// is what the commit stores; *downloads how many were found.
Status FollowDownloadLogs(const LogPassInput& input, const LogPositions& before, const LogSink& sink,
                          LogPositions* after, std::uint64_t* downloads);

// The run's sink: messages to the log, downloads counted into the list
// (*skipped when a new name found no memory).
LogSink RunSink(DownloadList* list, bool* skipped);
// --check's sink: one survey entry per DOWNLOADLOG line.
LogSink SurveySink(std::vector<LogLineSurvey>* survey);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_FOLLOW_H_
