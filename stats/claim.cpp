#include "stats/claim.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/directory.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "stats/merge.h"
#include "stats/messages.h"
#include "util/text_file.h"

namespace qdx {

const char kClaimFile[] = "QDX.STA.claimed";
const char kCountedFile[] = "QDX.STA.counted";

namespace {

// Each buffer refill or write of the carry-back is a system call.
constexpr std::size_t kBufferSize = 65536;
// On Windows the counter's open file refuses the claim's rename; it lets go
// within milliseconds, but a stuck one must not hold up the display file.
constexpr int kClaimRetryMs = 2000;
constexpr int kClaimRetryStepMs = 50;
// A counter writes a line's name and its end within milliseconds; one whose
// line has not ended after this long has gone away.
constexpr int kTailWaitMs = 2000;
constexpr int kTailWaitStepMs = 10;
const char kCountedEnd[] = ".counted";

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

// The data file's mark in the names of its leftovers, so that each says
// whose it is: the data file's name as written, with every byte but a
// letter, digit, '.', '_' or '-' as %XX (a path's separators, a drive's
// colon). A name too long for that keeps its last part and a hash of the
// whole, after a '~'.
constexpr std::size_t kTagMax = 96;
constexpr std::size_t kTagTail = 48;

bool IsTagByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string Tag(const ShortText& data_file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string tag;
  for (char c : data_file) {
    if (IsTagByte(c)) {
      tag.push_back(c);
    } else {
      tag.push_back('%');
      tag.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      tag.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
  }
  if (tag.size() <= kTagMax) return tag;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : data_file) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string mark(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) mark[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return mark + "~" + tag.substr(tag.size() - kTagTail);
}

// The data file a tag stands for, as the sysop wrote it in the control
// file; for a hashed one, the end of it.
std::string DataFileOfTag(std::string_view tag) {
  std::size_t cut = tag.find('~');
  bool shortened = cut != std::string_view::npos;
  if (shortened) tag = tag.substr(cut + 1);
  std::string name = shortened ? "..." : "";
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (tag[i] == '%' && i + 2 < tag.size()) {
      auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
      name.push_back(static_cast<char>(hex(tag[i + 1]) * 16 + hex(tag[i + 2])));
      i += 2;
    } else {
      name.push_back(tag[i]);
    }
  }
  return name;
}

std::string CountedPrefix(const ShortText& data_file) {
  return std::string(kUpdateFile) + "." + Tag(data_file) + ".";
}

// The counted file: the claim once the data file holds its downloads, by a
// name that tells how far it is counted or carried back (its first `length`
// bytes); `copy` tells apart two of one length.
std::string CountedName(const ShortText& data_file, std::uint64_t length, int copy) {
  std::string name = CountedPrefix(data_file);
  name.append(std::to_string(length));
  if (copy > 1) name.append(1, '-').append(std::to_string(copy));
  return name.append(kCountedEnd);
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether `name` is one of the data file's counted files, and its length.
bool ParseCountedName(const ShortText& data_file, std::string_view name, std::uint64_t* length) {
  std::string prefix = CountedPrefix(data_file);
  std::size_t end_size = sizeof(kCountedEnd) - 1;
  if (name.size() <= prefix.size() + end_size || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - end_size) != kCountedEnd)
    return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - end_size);
  std::size_t dash = middle.find('-');
  if (dash != std::string_view::npos && !AllDigits(middle.substr(dash + 1))) return false;
  std::string_view digits = middle.substr(0, dash);
  if (!AllDigits(digits)) return false;
  *length = std::stoull(std::string(digits));
  return true;
}

// `name` in the directory `dir` ("" for the board's own).
std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

// The counted files that stand in this board: known from the recovery's
// look at the directory, and kept up to date by the run's renames.
std::vector<std::string> standing_counted_;

void Forget(const std::string& name) {
  standing_counted_.erase(std::remove(standing_counted_.begin(), standing_counted_.end(), name),
                          standing_counted_.end());
}

// A counted name for `length` that nothing holds yet, in `dir`: known from
// the recovery's look at this board, or looked up.
Status FreeCountedName(const std::string& dir, const ShortText& data_file, std::uint64_t length, bool known,
                       std::string* name) {
  for (int copy = 1;; ++copy) {
    *name = InDirectory(dir, CountedName(data_file, length, copy));
    if (known) {
      if (std::find(standing_counted_.begin(), standing_counted_.end(), *name) == standing_counted_.end())
        return Status();
      continue;
    }
    FileInfo info;
    Status status = Lookup(*name, &info);
    if (!status.ok() || info.Kind == FileKind::kMissing) return status;
  }
}

// The commit record, beside the data file: written and synced before the
// new data file is renamed into place, it is the commit point. It names the
// board directory and its claim, and how much of the claim the new data
// file counted. Lines "KEY value"; a record without its END line was cut

std::size_t LastLineEnd(const char* bytes, std::size_t size) {
  for (std::size_t i = size; i > 0; --i) {
    char c = bytes[i - 1];
    if (c == '\r' || c == '\n' || c == 0x1A) return i;
  }
  return 0;
}

// A QDX.STA that the carry-back creates is the counter's as the claim was:
// a run as root must not leave one that the counter cannot append to.
Status OpenUpdateFileToAppend(const FileHandle& claim, FileHandle* out) {
  Status status = OpenAppend(kUpdateFile, out);
  if (status.IsNotFound()) {
    status = CreateNew(kUpdateFile, out);
    if (status.ok()) {
      status = CopyOwnerAndPermissionsOf(claim, *out);
      if (!status.ok()) IgnoreStatus(Close(out));
      return status;
    }
    status = OpenAppend(kUpdateFile, out);
  }
  return status;
}

// Appends to QDX.STA the bytes of a counted file from *from on: downloads a
// writer from before the claim added after the last look, which the data
// file does not hold; the next run counts them there. It starts where a
// line starts and ends where one ends: while the file may still grow
// (`growing`), a line whose end has not come is waited for (a counter
// between its two writes); one that never comes is ended when `end_cut`,
// and otherwise left where it is. *from moves on to what is carried and on
// the disk. A write that fails takes back what it added when nothing came
// after it, and the failure comes back. Not cut short by Ctrl-C: the
// commit is done, and only finishing it keeps these lines.
Status CarryTail(const FileHandle& file, bool growing, bool end_cut, std::uint64_t* from) {
  std::uint64_t size = 0;
  Status status = FileSize(file, &size);
  if (!status.ok() || size <= *from) return status;
  FileHandle out;
  status = OpenUpdateFileToAppend(file, &out);
  if (!status.ok()) return status;
  std::uint64_t out_size = 0;
  status = FileSize(out, &out_size);
  if (!status.ok()) {
    IgnoreStatus(Close(&out));
    return status;
  }
  const bool pending = InterruptPending();
  ClearInterrupt();
  std::vector<char> buffer(kBufferSize);
  std::uint64_t at = *from;
  int waited = 0;
  // Until the file stops growing: the writer may still be at work.
  while (status.ok() && at < size) {
    std::size_t got = 0;
    std::uint64_t left = size - at;
    status = ReadAt(file, at, buffer.data(), left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size(),
                    &got);
    if (!status.ok() || got == 0) break;
    std::size_t whole = at + got >= size ? LastLineEnd(buffer.data(), got) : got;
    if (whole == 0 && got == buffer.size()) whole = got;  // a line longer than the buffer
    bool add_end = false;
    if (whole == 0) {
      if (growing && waited < kTailWaitMs) {
        SleepMilliseconds(kTailWaitStepMs);
        waited += kTailWaitStepMs;
        status = FileSize(file, &size);
        continue;
      }
      if (!end_cut) break;
      // The writer went away in the middle of its line: the line as far as
      // it came, ended, so that the next line written after it stays apart.
      whole = got;
      add_end = true;
    }
    std::size_t written = 0;
    status = WriteAll(out, buffer.data(), whole, &written);
    if (status.ok() && add_end) status = WriteAll(out, "\r\n", 2);
    if (!status.ok()) {
      // Half a write would leave a line cut in QDX.STA, and the carried
      // part would go back twice.
      std::uint64_t now = 0;
      if (FileSize(out, &now).ok() && now == out_size + written) IgnoreStatus(Truncate(out, out_size));
      break;
    }
    at += whole;
    out_size += whole + (add_end ? 2 : 0);
    waited = 0;
    if (at >= size) status = FileSize(file, &size);
  }
  Status synced = at > *from ? Sync(out) : Status();
  if (synced.ok()) *from = at;
  if (status.ok()) status = synced;
  Status closed = Close(&out);
  if (status.ok()) status = closed;
  if (status.ok() && (pending || InterruptPending())) return InterruptStatus();
  return status;
}

// Ends a counted file `name` (open as `file`, counted up to `length`). One
// that has more than that, or that another program still holds open to
// write (a counter that keeps its descriptor), stays for the next run,
// which counts what came after `length`. Otherwise the name goes first, and
// what a writer added in between, read through the open file, goes back to
// QDX.STA, so that nothing is deleted unread.
Status FinishCounted(const std::string& name, const FileHandle& file, std::uint64_t length) {
  const Writers writers = OtherWriters(file, name);
  std::uint64_t size = 0;
  Status status = FileSize(file, &size);
  if (!status.ok()) return status;
  if (writers == Writers::kSome || size > length) return Status();
  status = Remove(name);
  if (!status.ok()) return status;
  Forget(name);
  return CarryTail(file, true, true, &length);
}

// Puts the new data file in place and lets the claim go with it: the one
// commit of the statistics pass (see claim.h). The download logs' new
// positions, written beside the new data file, follow it right after its

bool LeftoverTag(std::string_view name, std::string_view* tag) {
  const std::string_view prefix = "QDX.STA.";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.ends_with(".claimed")) {
    *tag = name.substr(0, name.size() - 8);
    return !tag->empty();
  }
  if (!name.ends_with(kCountedEnd)) return false;
  name.remove_suffix(sizeof(kCountedEnd) - 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view length = name.substr(dot + 1);
  if (!AllDigits(length.substr(0, length.find('-')))) return false;
  *tag = name.substr(0, dot);
  return true;
}

}  // namespace

// The data file's counted files in this board, that a dead run left or
// that a counter still held open: one with more than its length is a claim
// to count from there; one without goes when nobody writes it any more.
// The leftovers of other data files (another control file on this board)
// are named, one line each, and left to the runs of their own.
Status FinishCountedFiles(const ShortText& data_file, Leftovers* leftovers) {
  standing_counted_.clear();
  std::vector<std::string> names;
  Status status = ListNames(".", &names);
  if (!status.ok()) return status;
  std::sort(names.begin(), names.end());
  const std::string own = Tag(data_file);
  for (const std::string& name : names) {
    std::uint64_t length = 0;
    std::string_view tag;
    if (ParseCountedName(data_file, name, &length)) {
      standing_counted_.push_back(name);
    } else if (LeftoverTag(name, &tag) && tag != own) {
      const std::string other = DataFileOfTag(tag);
      status = LogMessage("! Run qdxtop with the control file that names " + other + ", for " + name);
      if (!status.ok()) return status;
    }
  }
  const std::vector<std::string> counted = standing_counted_;
  for (const std::string& name : counted) {
    if (!status.ok()) break;
    std::uint64_t length = 0;
    ParseCountedName(data_file, name, &length);
    FileInfo info;
    status = Lookup(name, &info);
    if (status.ok()) status = ReportNotRegular(name, info, &leftovers->Blocked);
    if (!status.ok() || !IsRegular(info)) continue;
    FileHandle file;
    status = OpenRead(name, &file);
    if (!status.ok()) break;
    if (info.Size > length) {
      // A dead run's counted file that nobody is known to hold open cannot
      // grow: its last line counts as it stands.
      leftovers->Claims.push_back(LeftoverClaim{name, length, OtherWriters(file, name) == Writers::kSome, name});
    } else {
      status = FinishCounted(name, file, length);
    }
    Status closed = Close(&file);
    if (status.ok()) status = closed;
  }
  return status;
}


std::string ClaimFileName(const ShortText& data_file) {
  return std::string(kUpdateFile) + "." + Tag(data_file) + ".claimed";
}

bool IsCountedFile(const ShortText& data_file, std::string_view name, std::uint64_t* length) {
  return ParseCountedName(data_file, name, length);
}

bool IsOtherDataFilesLeftover(const ShortText& data_file, std::string_view name, std::string* other) {
  std::string_view tag;
  if (!LeftoverTag(name, &tag) || tag == Tag(data_file)) return false;
  *other = DataFileOfTag(tag);
  return true;
}


Status CountClaimed(const LeftoverClaim& what, DownloadList* list, Claim* claim, bool* opened, bool* skipped) {
  claim->Name = what.Name;
  claim->Start = what.Start;
  *opened = false;
  Status status = MergeUpdateFile(what.Name, what.Shown, what.Start, what.Growing ? Growth::kWhileHeld : Growth::kFixed,
                                  list, &claim->Reader, opened, skipped);
  claim->Open = status.ok() && *opened;
  if (!status.ok() || !*opened) return EndClaim(claim, status);
  return status;
}

Status CountLateLines(Claim* claim, DownloadList* list, bool* skipped, std::uint64_t* lines) {
  // Nobody can open the claim by its name: once no writer holds it open,
  // it can no longer grow, and a last line without its end is whole.
  if (OtherWriters(claim->Reader.File, claim->Name) == Writers::kNone) claim->Reader.Growing = false;
  ResumeTextReader(&claim->Reader);
  return CountUpdateLines(&claim->Reader, list, skipped, lines);
}

Status MarkCounted(const ShortText& data_file, Claim* claim, std::uint64_t length, std::string* counted) {
  Status status = FreeCountedName("", data_file, length, true, counted);
  if (status.ok() && *counted != claim->Name) status = Rename(claim->Name, *counted);
  if (status.ok()) {
    Forget(claim->Name);
    standing_counted_.push_back(*counted);
  }
  return status;
}

Status FinishCountedClaim(const std::string& counted, Claim* claim, std::uint64_t length) {
  Status status = FinishCounted(counted, claim->Reader.File, length);
  claim->Open = false;
  Status closed = CloseTextReader(&claim->Reader);
  return status.ok() ? closed : status;
}

// Ends a claim that was not committed: the claimed file goes back to
// QDX.STA, or stays for the next run when a new QDX.STA has come.
Status EndClaim(Claim* claim, Status status) {
  if (claim->Open) {
    claim->Open = false;
    Status closed = CloseTextReader(&claim->Reader);
    if (status.ok() && !claim->Committed) status = closed;
  }
  // A counted file is not QDX.STA any more: its first bytes are counted.
  if (!claim->Committed && claim->Start == 0) IgnoreStatus(RenameNoReplace(claim->Name, kUpdateFile));
  return status;
}

// A leftover name that holds no regular file was not made by a run: it is
// named once and left as it is, and no claim is made while it stands.
Status ReportNotRegular(const std::string& name, const FileInfo& info, bool* blocked) {
  if (info.Kind == FileKind::kMissing || IsRegular(info)) return Status();
  *blocked = true;
  // Opened only to learn what it is: the open refuses it unread.
  FileHandle file;
  Status status = OpenRead(name, &file);
  if (status.ok()) {
    IgnoreStatus(Close(&file));
    status = NotRegularStatus(info.Kind == FileKind::kLink ? NodeKind::kLink : NodeKind::kDevice, name);
  }
  if (IsOutOfMemory(status)) return status;
  // Lines longer than the console's 80 columns are cut: the advice leads.
  return LogMessage("! Remove " + name + ": " + FailureReason(status));
}

// A commit record that a dead run left: a whole one is finished (the new
// data file put in place, the claim it names made a counted file in its

Status MarkRecordedClaim(const ShortText& data_file, const std::string& board, const std::string& claim_name,
                         std::uint64_t length) {
  // The claim's board: this one, or another that names the same data file
  // (whose runs wait for this one, on the data file's lock).
  FileInfo here, there;
  Status status = Lookup(".", &here);
  if (status.ok()) status = Lookup(board, &there);
  if (!status.ok()) return status;
  std::string dir = there.Kind == FileKind::kDirectory && there.Id == here.Id ? "" : board;
  if (!dir.empty() && there.Kind != FileKind::kDirectory) return Status();
  FileInfo claim;
  std::string name = InDirectory(dir, claim_name);
  status = Lookup(name, &claim);
  if (!status.ok() || !IsRegular(claim)) return status;
  std::string counted;
  status = FreeCountedName(dir, data_file, length, false, &counted);
  if (status.ok()) status = Rename(name, counted);
  return status;
}


Status TakeStandingClaims(const ShortText& data_file, const FileInfo& claim, const FileInfo& old_claim,
                          Leftovers* leftovers) {
  const std::string claim_name = ClaimFileName(data_file);
  Status status;
  // A claim or put-back by link-then-unlink that stopped halfway leaves one
  // file under both names: decided by the file's identity, since a second
  // link may also be a backup's (cp -al) or a sysop's, and then the claim
  // is a claim like any other. The earlier version's claim is counted by
  // the first run that finds it, as that version would have.
  FileInfo update;
  if (IsRegular(claim) || IsRegular(old_claim)) status = Lookup(kUpdateFile, &update);
  const std::string old_claim_name = kClaimFile;
  const std::pair<const std::string&, const FileInfo&> claims[] = {{old_claim_name, old_claim}, {claim_name, claim}};
  for (const auto& [name, info] : claims) {
    if (!status.ok()) break;
    if (!IsRegular(info)) continue;
    if (IsRegular(update) && update.Id == info.Id) {
      status = Remove(name);
    } else if (&name == &old_claim_name) {
      // It names no data file, and another control file of this board
      // would take it for its own: it becomes this data file's, as a
      // counted file of which nothing is counted yet, before anything of
      // it is counted. It keeps its name on the console.
      std::string counted;
      status = FreeCountedName("", data_file, 0, true, &counted);
      if (status.ok()) status = Rename(name, counted);
      if (!status.ok()) break;
      standing_counted_.push_back(counted);
      leftovers->Claims.push_back(LeftoverClaim{counted, 0, false, name});
    } else {
      leftovers->Claims.push_back(LeftoverClaim{name, 0, false, name});
    }
  }
  return status;
}

Status ClaimUpdateFile(const ShortText& data_file, bool* claimed, bool quiet_when_missing) {
  *claimed = false;
  // What is not a regular file there, or cannot be read, is left as it is
  // rather than moved away and back: the open refuses a link, FIFO, device
  // or directory without reading it.
  FileHandle file;
  Status opened = OpenRead(kUpdateFile, &file);
  // A board that counts its own logs may have no counter writing QDX.STA.
  if (opened.IsNotFound()) return quiet_when_missing ? Status() : LogMessage(kNoUpdateFileMessage, MessageKind::kRoutine);
  if (IsOutOfMemory(opened) || opened.Interrupted) return opened;
  if (!opened.ok()) return LogMessage(std::string("! Unable to read ") + kUpdateFile + ": " + FailureReason(opened));
  Status closed = Close(&file);
  if (!closed.ok()) return closed;
  const std::string claim = ClaimFileName(data_file);
  for (int waited = 0;; waited += kClaimRetryStepMs) {
    // The recovery has made sure that the claim name is free, and under
    // the board's lock nothing else makes it: a plain rename, which every
    // file system has, cannot replace anything here.
    Status status = Rename(kUpdateFile, claim);
    if (status.ok()) {
      *claimed = true;
      return status;
    }
    if (status.IsNotFound())
      return quiet_when_missing ? Status() : LogMessage(kNoUpdateFileMessage, MessageKind::kRoutine);
    if (!status.Busy) return status;
    if (InterruptPending()) return InterruptStatus();
    if (waited >= kClaimRetryMs) return LogMessage("! QDX.STA is in use, left for the next run");
    SleepMilliseconds(kClaimRetryStepMs);
  }
}

}  // namespace qdx
