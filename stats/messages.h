// The statistics pass's messages that more than one place gives, or that
// another module must know (--quiet, --check): each is written here once.
// Whether one is routine (hidden by --quiet) is said where it is given, as
// its MessageKind (log/log.h), never by comparing its text.
#ifndef QDXTOP_STATS_MESSAGES_H_
#define QDXTOP_STATS_MESSAGES_H_

namespace qdx {

// No QDX.STA to count: on a board without downloads that night this is
// every night, so it is routine.
inline constexpr char kNoUpdateFileMessage[] = "! Unable to Open QDX.STA file, run QDX /S";
// The new counts could not be saved; the data file stays as it was.
inline constexpr char kStatsNotSavedMessage[] = "! Unable to save new stats";
// Memory ran out before the counts were complete: nothing is saved, and
// QDX.STA stays for the next run.
inline constexpr char kOutOfMemoryNotSavedMessage[] = "! Out of memory: stats not saved, QDX.STA kept";

}  // namespace qdx

#endif  // QDXTOP_STATS_MESSAGES_H_
