// The update merge: every line of QDX.STA is one download of the file the
// whole line names.
#ifndef QDXTOP_STATS_MERGE_H_
#define QDXTOP_STATS_MERGE_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "stats/download_list.h"
#include "util/text_file.h"

namespace qdx {

extern const char kUpdateFile[];

// Counts the update file `name` (shown as `shown`) into the list: an
// existing name's first entry goes up by one (held at 2147483647), a
// new name becomes an entry with count 1. *opened is false when it could not
// be opened (a message says so and the list is unchanged); otherwise it was
// read to its end and *reader stays open on it, for lines appended later.
// *skipped is set when a new name found no memory. growing: a writer may
// still be appending (QDX.STA, the run's own claim), and a last line
// without its end is left for a later read (TextReader::Growing).
Status MergeUpdateFile(const std::string& name, const std::string& shown, bool growing, DownloadList* list,
                       TextReader* reader, bool* opened, bool* skipped);
// One "!" line per run names the first count held at the top: the first
// call since ResetHeldCounts gives it, in the order of the lines.
Status ReportHeldCount(std::string_view name);
void ResetHeldCounts();
// Counts the lines from where the reader stands to the end; *lines is how
// many there were.
Status CountUpdateLines(TextReader* reader, DownloadList* list, bool* skipped, std::uint64_t* lines);

}  // namespace qdx

#endif  // QDXTOP_STATS_MERGE_H_
