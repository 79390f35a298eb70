// The claim of QDX.STA, the commit, and the recovery. The board keeps
// taking calls during a run: the download counter appends a line to QDX.STA
// at any moment. A run therefore first takes QDX.STA away under the claim
// name (one rename; later lines go into a fresh QDX.STA for the next run),
// counts the claim, and lets it go only with the commit of the new data
// file. One run at a time holds the lock of the board and of the data
// file's directory, so every file below that a run finds at its start was
// left by a run that died, or kept for this run.
//
// Names: D the data file, D.new the replacement being written, R = D.commit
// the commit record (beside D), C the claim (QDX.STA.T.claimed), K(n) a
// counted file (QDX.STA.T.n.counted, also QDX.STA.T.n-2.counted and so on
// when two are of one length): a claim whose first n bytes D holds. T, the
// tag, is D's name as the control file gives it, every byte but a letter,
// digit, '.', '_' or '-' written %XX (QDX.STA.STATS.DAT.claimed,
// QDX.STA.C%3A%5CBBS%5CSTATS.DAT.claimed); a name too long for that gives
// a hash of it, '~' and its last part. So every leftover says whose it is:
// two control files on one board each finish only their own, and name the
// other's with one "!" line each (which file, and which control file to
// run). R beside D and the lock of D's directory make the commit sound
// whichever board that names D runs next.
//
// The commit, in Commit (claim.cpp), the one place where the data file and
// what it counted change together:
//   1. D.new written and synced (and re-read passes over C); then, with
//      download logs, P.new (their new positions) written whole beside it;
//   2. R created, written and synced: BOARD (this board's directory), CLAIM
//      (C's name), LENGTH (the bytes of C that D.new counted), END. This is
//      the commit point: a whole R means D.new holds C's first LENGTH
//      bytes, and the next run finishes the commit whichever board it
//      comes from. A further record that must change with the data file
//      joins R as lines of its own before END.
//   3. D.new renamed over D, and P.new over P right after it;
//   4. C renamed to K(LENGTH);  5. R deleted;
//   6. K deleted, unless a writer still holds it open or it has more than
//      LENGTH bytes: then it stays for the next run. Its name goes first,
//      and what a writer added in between, read through the open file,
//      goes back to QDX.STA.
// A run with no claim (/ND, or a night of log downloads and no QDX.STA)
// renames D.new over D, then P.new over P, and has no record. Where a save
// does not commit, P.new is deleted right before D.new.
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
//   D, QDX.STA.counted         the same, after its data rename: deleted.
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
// A run that counts but does not save (no room for the new file, out of
// memory, a fatal error, Ctrl-C) renames its claim back to QDX.STA without
// replacing; when a new QDX.STA has come meanwhile, or the file system
// cannot rename without replacing, the claim stays for the next run. A
// counted file is never put back: its first bytes are counted.
//
// Expected conditions are messages; a non-ok Status is fatal or an
// interruption, and leaves the files in one of the states above.
#ifndef QDXTOP_STATS_CLAIM_H_
#define QDXTOP_STATS_CLAIM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"
#include "stats/download_list.h"
#include "stats/download_logs.h"
#include "util/text.h"

namespace qdx {

// The claim name of an earlier version, and its counted name.
extern const char kClaimFile[];
extern const char kCountedFile[];

// The name under which a run of this data file claims QDX.STA.
std::string ClaimFileName(const ShortText& data_file);

// The leftovers' names, for what looks at a board without changing it
// (--check): the data file's commit record; whether `name` is one of the
// data file's counted files (*length: the bytes of it counted); whether it
// is a claim or counted file of another data file (*other: that data file
// as its control file names it, or its end after "..." when the name was
// too long to hold it whole).
std::string CommitRecordName(const ShortText& data_file);
bool IsCountedFile(const ShortText& data_file, std::string_view name, std::uint64_t* length);
bool IsOtherDataFilesLeftover(const ShortText& data_file, std::string_view name, std::string* other);

// A claim to count: its name, where its uncounted part starts, and whether
// a writer may still append to it (while another program holds it open).
struct LeftoverClaim {
  std::string Name;
  std::uint64_t Start = 0;
  bool Growing = false;
  std::string Shown;  // the name the messages give it
};

// What the recovery leaves to the run.
struct Leftovers {
  std::vector<LeftoverClaim> Claims;  // counted first, each with its commit
  bool Blocked = false;             // a leftover name holds no regular file: a "!" line named it, and nothing is claimed
};

// Finishes or undoes what a run that died left (the table above).
Status FinishEarlierSave(const ShortText& data_file, Leftovers* leftovers);

// Takes QDX.STA under the data file's claim name; *claimed false means a
// message said why not (none for a missing QDX.STA when
// quiet_when_missing), and the run goes on without a merge.
Status ClaimUpdateFile(const ShortText& data_file, bool* claimed, bool quiet_when_missing = false);

// Counts the claimed file (from its Start on) into the list and saves,
// re-reading the claim for lines a writer added meanwhile and carrying what
// comes after the last look to the next run; `shown` is the name the
// messages give it. Growing: a writer may still append to it (a last line
// without its end is not counted); a dead run's claim cannot grow, and its
// last line counts as it stands. The claim goes back to QDX.STA when it is
// not committed. *committed: the data file holds its downloads (or will,
// once the next run finishes the commit). With a pass over the download
// logs, they are counted after the claim and their new positions committed
// with the data file.
Status CountClaim(const ShortText& data_file, DownloadList* list, const LeftoverClaim& claim, bool* committed,
                  LogPass* logs = nullptr);

// Saves the list with no claim to let go (/ND): the new data file renamed
// into place.
Status SaveUnclaimed(const ShortText& data_file, DownloadList* list);

// Counts the download logs and commits them with the data file, when no
// claim is made (/ND, or no QDX.STA): always, or only when they changed
// anything.
Status SaveLogs(const ShortText& data_file, DownloadList* list, LogPass* logs, bool always);

}  // namespace qdx

#endif  // QDXTOP_STATS_CLAIM_H_
