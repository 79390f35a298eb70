// The claim of QDX.STA: its names, its counting, its put-back and its
// letting go. The board keeps taking calls during a run: the download
// counter appends a line to QDX.STA at any moment. A run therefore first
// takes QDX.STA away under the claim name (one rename; later lines go into
// a fresh QDX.STA for the next run), counts the claim, and lets it go only
// with the commit of the new data file (commit.h, which holds the table of
// what a run that died leaves and what the next one does with it).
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
// A run that counts but does not save (no room for the new file, out of
// memory, a fatal error, Ctrl-C) renames its claim back to QDX.STA without
// replacing; when a new QDX.STA has come meanwhile, or the file system
// cannot rename without replacing, the claim stays for the next run. A
// counted file is never put back: its first bytes are counted.
//
// Expected conditions are messages; a non-ok Status is fatal or an
// interruption, and leaves the files in one of the states commit.h lists.
#ifndef QDXTOP_STATS_CLAIM_H_
#define QDXTOP_STATS_CLAIM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"
#include "stats/download_list.h"
#include "util/text.h"
#include "util/text_file.h"

namespace qdx {

// The claim name of an earlier version, and its counted name.
extern const char kClaimFile[];
extern const char kCountedFile[];

// The name under which a run of this data file claims QDX.STA.
std::string ClaimFileName(const ShortText& data_file);

// The leftovers' names, for what looks at a board without changing it
// (--check): whether `name` is one of the data file's counted files
// (*length: the bytes of it counted); whether it is a claim or counted file
// of another data file (*other: that data file as its control file names
// it, or its end after "..." when the name was too long to hold it whole).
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

// The claimed update file while a run counts it.
struct Claim {
  TextReader Reader;
  std::string Name;
  std::uint64_t Start = 0;  // a counted file's length: what was counted before
  bool Open = false;        // Reader holds the claim
  bool Committed = false;   // the data file holds its downloads, or will once the next run finishes the commit
};

// Takes QDX.STA under the data file's claim name; *claimed false means a
// message said why not (none for a missing QDX.STA when
// quiet_when_missing), and the run goes on without a merge.
Status ClaimUpdateFile(const ShortText& data_file, bool* claimed, bool quiet_when_missing = false);

// Counts the claimed file (from its Start on) into the list, the messages
// giving it what.Shown. Growing: a writer may still append to it (a last
// line without its end is not counted); a dead run's claim cannot grow,
// and its last line counts as it stands. *opened false: a message said why
// it could not be read, and the claim is ended. *skipped: a new name found
// no memory.
Status CountClaimed(const LeftoverClaim& what, DownloadList* list, Claim* claim, bool* opened, bool* skipped);
// Counts what a writer appended to the claim since it was read; *lines how
// many. Once no writer holds it open it can grow no more.
Status CountLateLines(Claim* claim, DownloadList* list, bool* skipped, std::uint64_t* lines);
// The commit's steps for its claim: renamed to the counted file K(length)
// (*counted its name) once the data file holds its first `length` bytes;
// then, once the record is gone, K deleted unless a writer still holds it
// open or it has more than `length` bytes, and what a writer added in
// between carried back to QDX.STA.
Status MarkCounted(const ShortText& data_file, Claim* claim, std::uint64_t length, std::string* counted);
Status FinishCountedClaim(const std::string& counted, Claim* claim, std::uint64_t length);
// Ends a claim: one not committed goes back to QDX.STA (or stays, when a
// new QDX.STA has come); `status` is the run's so far, returned with a
// failing close added.
Status EndClaim(Claim* claim, Status status);

// The recovery's parts for the claims (commit.cpp runs them, in the order
// of its table): a record's claim in its board made a counted file; the
// data file's counted files (those with more than their length become
// claims to count; the others go when nobody writes them) and the other
// data files' named; the claims that stand, and the earlier version's.
Status MarkRecordedClaim(const ShortText& data_file, const std::string& board, const std::string& claim_name,
                         std::uint64_t length);
Status FinishCountedFiles(const ShortText& data_file, Leftovers* leftovers);
Status TakeStandingClaims(const ShortText& data_file, const FileInfo& claim, const FileInfo& old_claim,
                          Leftovers* leftovers);
// A leftover name that holds no regular file was not made by a run: it is
// named once ("! Remove NAME: REASON") and left, and *blocked is set.
Status ReportNotRegular(const std::string& name, const FileInfo& info, bool* blocked);

}  // namespace qdx

#endif  // QDXTOP_STATS_CLAIM_H_
