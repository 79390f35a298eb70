// The commit and its recovery: everything that changes together when a
// run saves, in one room. The new data file (D.new), the download logs' new
// positions (P.new, P = D.logs), the new download history (H.new, H =
// D.days, stats/history.h) and the commit record (R = D.commit) are
// written, renamed and deleted here alone; the claim of QDX.STA (claim.h)
// is taken, counted, put back or let go by the claim's own functions, which
// the commit calls at its steps. One run at a time holds the lock of the
// board and of the data file's directory, so every file below that a run
// finds at its start was left by a run that died, or kept for this run.
// Names: C the claim and K(n) a counted file, as claim.h says.
//
// The commit, in Save (commit.cpp), the one place where the data file and
// what it counted change together:
//   1. D.new written and synced (and re-read passes over C); then, with
//      download logs, P.new (their new positions) written whole beside it,
//      and with HISTORYDAYS, H.new (the history with what D.new counted
//      since H) after it;
//   2. R created, written and synced: BOARD (this board's directory), CLAIM
//      (C's name), LENGTH (the bytes of C that D.new counted), END. This is
//      the commit point: a whole R means D.new holds C's first LENGTH
//      bytes, and the next run finishes the commit whichever board it
//      comes from. A further record that must change with the data file
//      joins R as lines of its own before END.
//   3. D.new renamed over D, and P.new over P, then H.new over H, right
//      after it;
//   4. C renamed to K(LENGTH);  5. R deleted;
//   6. K deleted, unless a writer still holds it open or it has more than
//      LENGTH bytes: then it stays for the next run. Its name goes first,
//      and what a writer added in between, read through the open file,
//      goes back to QDX.STA.
// A run with no claim (/ND, or a night of log downloads and no QDX.STA)
// renames D.new over D, then P.new over P and H.new over H, and has no
// record. Where a save does not commit, H.new and P.new are deleted right
// before D.new.
//
// Files at any moment, and what the next run does with them before it
// reads anything:
//   D                          nothing to finish.
//   D, C                       died after the claim, before the commit: C's
//                              downloads are in no data file; counted first
//                              ("* Counting ..."), with a commit of their
//                              own, then QDX.STA as usual.
//   D, C, D.new                the same; D.new was never committed and is
//                              deleted.
//   D, D.new                   D.new never committed (its claim was put
//                              back, or it came from /ND): deleted.
//   D, R cut short, D.new, C   died while writing R: no commit; R and D.new
//                              deleted, C counted.
//   D, R, D.new, C             died after the commit point: D.new renamed
//                              over D, C renamed to K(LENGTH), R deleted.
//   D, R, C                    died after the data rename: the same without
//                              the data rename.
//   D, R, K(n)                 died after step 4: R deleted.
//   D, K(n)                    a counted file: with more than n bytes (a
//                              writer appended after the last look) it is
//                              counted from byte n on, first, with its own
//                              commit; with n bytes it is deleted, unless a
//                              writer still holds it open (then it waits).
//   another T's C or K         another data file's (another control file
//                              of this board): "! Run qdxtop with the
//                              control file that names X, for NAME"; left.
//   QDX.STA.claimed            an earlier version's claim, naming no data
//                              file: renamed to K(0) of this data file
//                              first (so no other control file's run takes
//                              it too), then counted as a counted file, its
//                              messages giving its old name.
//   D, QDX.STA.counted, D.new  left by an earlier version, which committed
//                              by renaming its claim to that name before
//                              the data rename: D.new renamed over D, the
//                              counted file deleted.
//   D, QDX.STA.counted         the same after its data rename, or another
//                              data file's before it (that name says not
//                              whose it is, and taking it would drop that
//                              save): left as it is with a "!" line, and
//                              the rest of the recovery goes on.
//   P.new beside D.new         the download logs' new positions (P the
//                              positions file, D.logs): they go where D.new
//                              goes, renamed over P right after D.new is
//                              renamed over D (a whole R, or the earlier
//                              version's counted file), deleted right
//                              before D.new is (no R, or R cut short).
//   P.new without D.new        died between the data rename and the
//                              positions' rename: D holds the logs' lines up
//                              to P.new's positions; it is renamed over P
//                              ("* Finishing the save of D.logs ...").
//   H.new beside D.new,        the new history: the same rules as P.new's,
//   H.new without D.new        and renamed after it (H.new alone: D holds
//                              what H.new adds; "* Finishing the save of
//                              D.days ...").
//   C that is QDX.STA          a put-back by link-then-unlink stopped
//                              halfway (the same file, by identity, under
//                              both names): the claim name is dropped. A
//                              claim with a second link elsewhere (a
//                              backup's) is a claim like any other.
// QDX.STA may stand beside any of them: it holds later downloads and waits
// for the normal claim. Names that are not regular files (a link someone
// put there) are never read, renamed or deleted: a claim, record or
// counted name that is one gets a "!" line and no claim is made while it
// stands; a new data file name that is one refuses the save. D may also be
// missing in every state (no data file yet).
//
// Expected conditions are messages; a non-ok Status is fatal or an
// interruption, and leaves the files in one of the states above.
#ifndef QDXTOP_STATS_COMMIT_H_
#define QDXTOP_STATS_COMMIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"
#include "stats/claim.h"
#include "stats/data_file.h"
#include "stats/download_list.h"
#include "stats/history.h"
#include "stats/logs/positions.h"
#include "util/text.h"

namespace qdx {

// The names of the commit's files beside the data file, for what looks at
// a board without changing it (--check).
std::string CommitRecordName(const ShortText& data_file);
std::string NewLogPositionsFile(const std::string& data_file);
std::string NewHistoryFile(const std::string& data_file);

// Finishes or undoes what a run that died left (the table above), and
// gives the claims that are still to be counted.
Status FinishEarlierSave(const ShortText& data_file, Leftovers* leftovers);

// What the run would do with a leftover name (the table above), for what
// looks at a board without changing it (--check): asked of this module so
// that the look and the run cannot part.
enum class LeftoverFate {
  kCountClaim,     // a claim a run that stopped made: counted first
  kCountRest,      // a counted file with bytes past its length: counted from there first
  kDeleteCounted,  // a counted file whose bytes are all counted: deleted once no writer holds it
  kFinishSave,     // the commit record or new positions: the save is finished or undone
  kForTheSysop,    // the earlier version's counted file alone: left, with a "!" line
  kOtherDataFile,  // another control file's: left, with a "!" line
  kNotRegular,     // no regular file under a leftover's name: left, and nothing is claimed
};
struct LeftoverLook {
  std::string Name;
  LeftoverFate Fate = LeftoverFate::kFinishSave;
  FileInfo Info;
  std::uint64_t From = 0;  // kCountRest: the bytes counted
  std::string Other;       // kOtherDataFile: that data file, as its control file names it
};
// The leftovers of this board and data file as they stand, in the order
// the run meets them. Nothing is changed. A non-ok Status is a failure to
// look (no memory, an interruption, a listing refused).
Status LookAtLeftovers(const ShortText& data_file, std::vector<LeftoverLook>* found);

// Writes the list and commits it. With a claim (counted into the list),
// lines appended to it meanwhile are counted first, and the claim is let
// go with the commit (claim->Committed); *skipped: such a line found no
// memory, and nothing was saved. With positions, they are committed with
// the data file; with a history, what the list counted since its last
// commit joins today's day, and once committed *history holds it. A save
// that cannot be made ("! Unable to save new stats") leaves every file as
// it was. With `pick`, its ranks are chosen during the last write's walk,
// and *picked tells that the save committed the list so chosen from.
Status Save(const ShortText& data_file, DownloadList* list, Claim* claim, const LogPositions* positions,
            HistoryUpdate* history, bool* skipped, TopPick* pick = nullptr, bool* picked = nullptr);

}  // namespace qdx

#endif  // QDXTOP_STATS_COMMIT_H_
