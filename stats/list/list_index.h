// The index kept beside a download list's chain, private to stats/: the
// chain's entries in blocks for ordered search (stats/list/ordered_blocks.h), the
// sort of a load that came out of order (stats/list/keyed_sort.h), and the table
// from a name to the first entry of that name for the merge's lookups
// (stats/list/name_table.h). This room keeps the three in step with the chain.
// Its memory comes from the system without exceptions: each operation that
// needs more says whether it got it, and leaves the index as it was when it
// did not.
#ifndef QDXTOP_STATS_LIST_LIST_INDEX_H_
#define QDXTOP_STATS_LIST_LIST_INDEX_H_

#include <cstddef>
#include <string_view>

#include "stats/download_list.h"

namespace qdx {

struct ListIndex;
struct Block;

// An empty index, or nullptr when there is no memory for it.
ListIndex* NewListIndex();
void FreeListIndex(ListIndex* index);

// The first entry whose name is not less than name (nullptr: none) and the
// entry before it in the chain (nullptr: it is the head).
// Every call that takes the chain's head link (*head) first links in the
// entries IndexAddNew took.
void IndexLocate(ListIndex* index, DownloadEntry** head, std::string_view name, DownloadEntry** before,
                 DownloadEntry** found);
// Records an entry that is about to be linked in where IndexLocate gives for
// its name. false: no memory.
bool IndexInsert(ListIndex* index, DownloadEntry** head, DownloadEntry* entry);

// An entry of a name the list does not hold, after IndexFinishLoad: found
// by IndexFind at once, linked into the chain by IndexSettle (or the next
// call that takes the head link), all such entries sorted at once. false:
// no memory, and nothing changed; the memory IndexSettle needs is taken
// here, so that it never fails.
bool IndexAddNew(ListIndex* index, DownloadEntry* entry);
void IndexSettle(ListIndex* index, DownloadEntry** head);

// Loading: entries in the order read. An entry whose name is above every
// name in the chain is linked behind its tail at once (*head is the chain's
// head link); the others wait for IndexFinishLoad, which puts them all in
// their places, of equal names the one read last first, and relinks the
// chain from *head. false: no memory, and the entry is not in the list.
bool IndexAppend(ListIndex* index, DownloadEntry** head, DownloadEntry* entry);
// IndexAppend for entries[0], entries[1], ... as long as each goes behind the
// tail at once: how many went in (0 when the first would not). A nullptr
// entry stops it; so does a lack of memory, which the IndexAppend of the
// next entry then tells.
std::size_t IndexAppendInOrder(ListIndex* index, DownloadEntry** head, DownloadEntry* const* entries,
                               std::size_t count);
// IndexAppend for each of count entries in turn, a nullptr passed over
// (*skipped then set): how many it looked at before one found no memory
// (count: none did); *added says how many went in. Once one entry waits,
// every later one waits too, and goes in without a call of its own.
std::size_t IndexAppendAll(ListIndex* index, DownloadEntry** head, DownloadEntry* const* entries,
                           std::size_t count, std::size_t* added, bool* skipped);
bool IndexFinishLoad(ListIndex* index, DownloadEntry** head);

// The first entry of each name, or nullptr where the list has no such name;
// asked after IndexFinishLoad. The name table is built by the first call.
// false: no memory for it.
bool IndexFind(ListIndex* index, const std::string_view* names, std::size_t count, DownloadEntry** found);

// Blocks of the ordered part (for tests of the splitting).
std::size_t IndexBlockCount(const ListIndex& index);
// The ordered part's blocks, *count of them, the chain in pieces: each
// block's entries in chain order, one block after another, every entry of
// the chain once after IndexSettle. Held until the index next changes.
const Block* IndexBlocks(const ListIndex& index, std::size_t* count);

}  // namespace qdx

#endif  // QDXTOP_STATS_LIST_LIST_INDEX_H_
