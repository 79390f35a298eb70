// The update merge: every line of QDX.STA is one download of the file the
// whole line names.
#ifndef QDXTOP_STATS_MERGE_H_
#define QDXTOP_STATS_MERGE_H_

#include "platform/platform.h"
#include "stats/download_list.h"

namespace qdx {

extern const char kUpdateFile[];

// Counts QDX.STA into the list: an existing name's first entry goes up by
// one (32-bit two's complement), a new name becomes an entry with count 1.
// *opened is false when QDX.STA could not be opened (a message says so and
// the list is unchanged); *skipped is set when a new name found no memory.
Status MergeUpdateFile(DownloadList* list, bool* opened, bool* skipped);

}  // namespace qdx

#endif  // QDXTOP_STATS_MERGE_H_
