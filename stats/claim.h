// The claim of QDX.STA and its recovery. The board keeps taking calls during
// a run: the download counter appends a line to QDX.STA at any moment. A run
// therefore first takes QDX.STA away under the claim name (one rename; later
// lines go into a fresh QDX.STA for the next run), counts the claim, and lets
// it go only with the commit of the new data file. One run at a time holds
// the board's lock, so every file below that a run finds at its start was
// left by a run that died.
//
// Files at any moment (D the data file, D.new the replacement being
// written), and what the next run does with them before it reads anything:
//   D                          nothing to finish.
//   D, claim                   died after the claim, before the commit: the
//                              claim's downloads are in no data file; they
//                              are counted first ("* Counting ..."), with a
//                              commit of their own, then QDX.STA as usual.
//   D, claim, D.new            the same; D.new was never committed and is
//                              deleted.
//   D, D.new                   D.new never committed (its claim was put
//                              back, or it came from /ND): deleted.
//   D, counted, D.new          died between the two renames of the commit:
//                              D.new is complete and holds the counted
//                              file's downloads; it is renamed over D.
//   D, counted                 died after the data rename: the counted
//                              file's downloads are in D; it is deleted.
//   claim that is QDX.STA      a put-back by link-then-unlink stopped
//                              halfway (the same file, by identity, under
//                              both names): the claim name is dropped. A
//                              claim with a second link elsewhere (a
//                              backup's) is a claim like any other.
// QDX.STA may stand beside any of them: it holds later downloads and waits
// for the normal claim. Names that are not regular files (a link someone
// put there) are never read, renamed or deleted: a claim or counted name
// that is one gets a "!" line and no claim is made while it stands; a new
// data file name that is one refuses the save. D may also be missing in
// every state (no data file yet).
//
// Claim: QDX.STA -> claim, a plain rename (the claim name is free, and the
// lock keeps it so). Commit: claim -> counted, D.new -> D, counted deleted.
// A run that counts but does not save (no room for the new file, out of
// memory, a fatal error, Ctrl-C) renames its claim back to QDX.STA without
// replacing; when a new QDX.STA has come meanwhile, or the file system
// cannot rename without replacing, the claim stays for the next run.
//
// Expected conditions are messages; a non-ok Status is fatal or an
// interruption, and leaves the files in one of the states above.
#ifndef QDXTOP_STATS_CLAIM_H_
#define QDXTOP_STATS_CLAIM_H_

#include <string>

#include "platform/platform.h"
#include "stats/download_list.h"
#include "util/text.h"

namespace qdx {

extern const char kClaimFile[];
extern const char kCountedFile[];

// Finishes or undoes what a run that died left (the table above).
// *leftover_claim: a dead run's claim waits to be counted. *blocked: a
// leftover name holds something other than a regular file; a "!" line
// named it, and this run claims nothing.
Status FinishEarlierSave(const ShortText& data_file, bool* leftover_claim, bool* blocked);

// Takes QDX.STA under the claim name; *claimed false means a message said
// why not, and the run goes on without a merge.
Status ClaimUpdateFile(bool* claimed);

// Counts the claimed file into the list and saves, re-reading the claim for
// lines a writer added meanwhile and carrying what comes after the last
// look back to QDX.STA; `shown` is the name the messages give it. growing:
// the run's own claim, which a writer may still append to (a last line
// without its end is not counted, and goes back whole); a dead run's claim
// is not, and its last line counts as it stands. The claim goes back to
// QDX.STA when it is not committed. *committed: the data file now holds its
// downloads.
Status CountClaim(const ShortText& data_file, DownloadList* list, const std::string& shown, bool growing,
                  bool* committed);

}  // namespace qdx

#endif  // QDXTOP_STATS_CLAIM_H_
