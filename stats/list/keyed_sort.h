// Sorting a load's entries by name when its data file was not in name order:
// each entry goes with 16 bytes of its name, taken from where the names of
// the load begin to differ, as two numbers that compare as the bytes do, so
// that most comparisons touch no entry (each would be a cache miss). A load
// of at least kPartsFrom entries (stats/list/parts.h) sorts in parts side by side.
// The keys' memory comes from the system; without it the entries are still
// sorted, by their names alone and more slowly: the sort never fails.
#ifndef QDXTOP_STATS_LIST_KEYED_SORT_H_
#define QDXTOP_STATS_LIST_KEYED_SORT_H_

#include <cstddef>

#include "stats/download_list.h"

namespace qdx {

// Sorts entries by name, bytewise, keeping the order of equal names.
void SortByName(DownloadEntry** entries, std::size_t count);

}  // namespace qdx

#endif  // QDXTOP_STATS_LIST_KEYED_SORT_H_
