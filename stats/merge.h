// The update merge: every line of QDX.STA is one download of the file the
// whole line names. A QDX.STA that cannot be opened is a message and leaves
// the list as it was; a new name that finds no memory is skipped and said
// (*skipped); a failure to read is a Status, fatal to the run.
#ifndef QDXTOP_STATS_MERGE_H_
#define QDXTOP_STATS_MERGE_H_

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "stats/areas.h"
#include "stats/download_list.h"
#include "util/text_file.h"

namespace qdx {

extern const char kUpdateFile[];

// Counts the update file `name` (shown as `shown`) into the list: an
// existing name's first entry goes up by one (held at 2147483647), a
// new name becomes an entry with count 1. *opened is false when it could not
// be opened (a message says so and the list is unchanged); otherwise it was
// read to its end and *reader stays open on it, for lines appended later.
// *skipped is set when a new name found no memory. Lines are read from
// byte `start` on (the rest of a file counted before up to there). A file
// that a writer may still append to gives no last line without its end
// (TextReader::Growing): QDX.STA always may (kGrowing); a claim only while
// another program holds it open (kWhileHeld), since none opens it by name;
// a dead run's files cannot (kFixed).
enum class Growth { kFixed, kGrowing, kWhileHeld };
Status MergeUpdateFile(const std::string& name, const std::string& shown, std::uint64_t start, Growth growth,
                       DownloadList* list, TextReader* reader, bool* opened, bool* skipped);
// One "!" line per run names the first count held at the top: the first
// call since ResetHeldCounts gives it, in the order of the lines.
Status ReportHeldCount(std::string_view name);
void ResetHeldCounts();
// Counts the lines from where the reader stands to the end; *lines is how
// many there were.
Status CountUpdateLines(TextReader* reader, DownloadList* list, bool* skipped, std::uint64_t* lines);

// Counts one download of a file (a name without blanks around it, not
// empty) as a line of QDX.STA is counted, with the same message. *skipped
// is set when a new name found no memory; a list index that found none is
// fatal.
Status CountDownload(DownloadList* list, std::string_view name, bool* skipped);

// The board's files that every name counted from here on is resolved
// against (stats/areas.h); nullptr, or a board without files: the names
// are counted as they come, at no cost.
void ResolveNamesWith(const BoardFiles* board);

}  // namespace qdx

#endif  // QDXTOP_STATS_MERGE_H_
