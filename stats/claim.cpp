#include "stats/claim.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/directory.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "stats/data_file.h"
#include "stats/download_logs.h"
#include "stats/merge.h"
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
// A writer that opened QDX.STA before the claim can still append to the
// claim: it is read again after the new file is written, and the file is
// rewritten when that found lines. After the last pass, what still arrives
// goes back to QDX.STA (CarryTail).
constexpr int kSavePasses = 3;
// A counter writes a line's name and its end within milliseconds; one whose
// line has not ended after this long has gone away.
constexpr int kTailWaitMs = 2000;
constexpr int kTailWaitStepMs = 10;
// The commit record: small, and read whole.
constexpr std::size_t kRecordMax = 16384;
const char kRecordHead[] = "QDXTOP COMMIT";
const char kRecordEnd[] = "END";
const char kCountedEnd[] = ".counted";

// The claimed update file while a run counts it.
struct Claim {
  TextReader Reader;
  std::string Name;
  std::uint64_t Start = 0;  // a counted file's length: what was counted before
  bool Open = false;       // Reader holds the claim
  bool Committed = false;  // the data file holds its downloads, or will once the next run finishes the commit
};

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
// short by the death of its run, before the commit.
struct CommitRecord {
  std::string Board;
  std::string Claim;
  std::uint64_t Length = 0;
};

std::string RecordName(const ShortText& data_file) { return data_file + ".commit"; }

Status WriteRecord(const std::string& name, const CommitRecord& record) {
  std::string text = std::string(kRecordHead) + "\r\nBOARD " + record.Board + "\r\nCLAIM " + record.Claim +
                     "\r\nLENGTH " + std::to_string(record.Length) + "\r\n" + kRecordEnd + "\r\n";
  FileHandle file;
  Status status = CreateNew(name, &file);
  if (!status.ok()) return status;
  return WriteWholeNewFile(&file, text);
}

// *complete: the record was written whole (the commit happened).
Status ReadRecord(const std::string& name, CommitRecord* record, bool* complete) {
  *complete = false;
  FileHandle file;
  Status status = OpenRead(name, &file);
  if (!status.ok()) return status;
  std::string text(kRecordMax, '\0');
  std::size_t used = 0;
  while (status.ok() && used < text.size()) {
    std::size_t got = 0;
    status = ReadSome(file, text.data() + used, text.size() - used, &got);
    if (got == 0) break;
    used += got;
  }
  Status closed = Close(&file);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  text.resize(used);
  bool head = false, length = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;  // a line cut short
    std::string_view line(text.data() + at, end - at);
    at = end + 2;
    auto value = [&](std::string_view key) { return line.substr(key.size() + 1); };
    if (line == kRecordHead) {
      head = true;
    } else if (line.rfind("BOARD ", 0) == 0) {
      record->Board = value("BOARD");
    } else if (line.rfind("CLAIM ", 0) == 0) {
      record->Claim = value("CLAIM");
    } else if (line.rfind("LENGTH ", 0) == 0 && AllDigits(value("LENGTH"))) {
      record->Length = std::stoull(std::string(value("LENGTH")));
      length = true;
    } else if (line == kRecordEnd) {
      *complete = head && length && !record->Claim.empty() && !record->Board.empty();
      break;
    }
  }
  return Status();
}

// The end of the last line in bytes[0, size): one past its CR, LF or 0x1A;
// 0 when no line ends there.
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
      if (!status.ok()) Close(out);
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
    Close(&out);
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
      if (FileSize(out, &now).ok() && now == out_size + written) Truncate(out, out_size);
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
// rename; where the commit is undone they go right before it.
Status Commit(const std::string& temp, const ShortText& data_file, Claim* claim, const LogPass* logs) {
  if (claim == nullptr) {
    Status status = Rename(temp, data_file);
    if (!status.ok()) {
      if (DropPendingPositions(data_file, logs)) Remove(temp);
      return status;
    }
    return PutPositionsInPlace(data_file, logs);
  }
  CommitRecord record;
  record.Claim = claim->Name;
  record.Length = TextReaderPosition(claim->Reader);
  const std::string record_name = RecordName(data_file);
  Status status = CurrentDirectory(&record.Board);
  // The commit point.
  if (status.ok()) status = WriteRecord(record_name, record);
  if (!status.ok()) {
    // New positions that cannot go keep the new data file for the next
    // run's recovery, which drops both.
    if (DropPendingPositions(data_file, logs)) Remove(temp);
    return status;
  }
  status = Rename(temp, data_file);
  if (!status.ok()) {
    // Undone while the record can go; otherwise the commit stands, and the
    // next run puts the new file in place (and the new positions with it).
    if (Remove(record_name).ok()) {
      if (DropPendingPositions(data_file, logs)) Remove(temp);
    } else {
      claim->Committed = true;
    }
    return status;
  }
  claim->Committed = true;
  // New positions that stay unrenamed are put in place by the next run.
  Status placed = PutPositionsInPlace(data_file, logs);
  std::string counted;
  status = FreeCountedName("", data_file, record.Length, true, &counted);
  if (status.ok() && counted != claim->Name) status = Rename(claim->Name, counted);
  if (status.ok()) {
    Forget(claim->Name);
    standing_counted_.push_back(counted);
    status = Remove(record_name);
  }
  if (status.ok()) status = FinishCounted(counted, claim->Reader.File, record.Length);
  if (status.ok()) status = placed;
  claim->Open = false;
  Status closed = CloseTextReader(&claim->Reader);
  return status.ok() ? closed : status;
}

// Writes and commits the list; with a claim, lines appended to it in the
// meantime are counted first. *skipped: such a line found no memory, and
// nothing was saved.
Status Save(const ShortText& data_file, DownloadList* list, Claim* claim, const LogPass* logs, bool* skipped) {
  std::string temp = NewDataFileName(data_file);
  for (int pass = 1;; ++pass) {
    bool refused = false;
    Status status = WriteNewDataFile(data_file, temp, *list, &refused);
    if (!status.ok() || refused) return status;
    if (claim == nullptr || pass == kSavePasses) break;
    // Nobody can open the claim by its name: once no writer holds it open,
    // it can no longer grow, and a last line without its end is whole.
    if (OtherWriters(claim->Reader.File, claim->Name) == Writers::kNone) claim->Reader.Growing = false;
    ResumeTextReader(&claim->Reader);
    std::uint64_t lines = 0;
    status = CountUpdateLines(&claim->Reader, list, skipped, &lines);
    if (!status.ok() || *skipped || lines > 0) {
      Status removed = Remove(temp);
      if (!status.ok() || *skipped) return status;
      if (!removed.ok()) return removed;
      continue;
    }
    break;
  }
  bool refused = false;
  Status status = WritePendingPositions(data_file, logs, &refused);
  if (!status.ok() || refused) {
    Remove(temp);
    return status;
  }
  return Commit(temp, data_file, claim, logs);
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
  if (!claim->Committed && claim->Start == 0) RenameNoReplace(claim->Name, kUpdateFile);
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
    Close(&file);
    status = NotRegularStatus(info.Kind == FileKind::kLink ? NodeKind::kLink : NodeKind::kDevice, name);
  }
  if (IsOutOfMemory(status)) return status;
  // Lines longer than the console's 80 columns are cut: the advice leads.
  return LogMessage("! Remove " + name + ": " + FailureReason(status));
}

// A commit record that a dead run left: a whole one is finished (the new
// data file put in place, the claim it names made a counted file in its
// board), whichever board it came from; one cut short was no commit, and
// the new data file beside it goes.
Status FinishRecord(const ShortText& data_file, const std::string& record_name, const FileInfo& fresh) {
  const std::string temp = NewDataFileName(data_file);
  CommitRecord record;
  bool complete = false;
  Status status = ReadRecord(record_name, &record, &complete);
  if (!status.ok()) return status;
  if (!complete) {
    // The positions that belong to the new data file go first: alone, they
    // would read as those of a data file in place.
    if (IsRegular(fresh)) status = FinishEarlierPositions(data_file, NewDataFate::kDeleted);
    if (status.ok() && IsRegular(fresh)) status = Remove(temp);
    return status.ok() ? Remove(record_name) : status;
  }
  if (IsRegular(fresh)) {
    status = LogMessage("* Finishing the save of " + data_file + " that an earlier run left");
    if (status.ok()) status = Rename(temp, data_file);
    if (status.ok()) status = FinishEarlierPositions(data_file, NewDataFate::kPutInPlace);
    if (!status.ok()) return status;
  }
  // The claim's board: this one, or another that names the same data file
  // (whose runs wait for this one, on the data file's lock).
  FileInfo here, there;
  status = Lookup(".", &here);
  if (status.ok()) status = Lookup(record.Board, &there);
  if (!status.ok()) return status;
  std::string dir = there.Kind == FileKind::kDirectory && there.Id == here.Id ? "" : record.Board;
  if (dir.empty() || there.Kind == FileKind::kDirectory) {
    FileInfo claim;
    std::string claim_name = InDirectory(dir, record.Claim);
    status = Lookup(claim_name, &claim);
    if (status.ok() && IsRegular(claim)) {
      std::string counted;
      status = FreeCountedName(dir, data_file, record.Length, false, &counted);
      if (status.ok()) status = Rename(claim_name, counted);
    }
    if (!status.ok()) return status;
  }
  return Remove(record_name);
}

// The tag of a leftover of some data file: QDX.STA.TAG.claimed or
// QDX.STA.TAG.N.counted; false for any other name (the earlier version's
// QDX.STA.claimed and QDX.STA.counted among them).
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

}  // namespace

std::string ClaimFileName(const ShortText& data_file) {
  return std::string(kUpdateFile) + "." + Tag(data_file) + ".claimed";
}

std::string CommitRecordName(const ShortText& data_file) { return RecordName(data_file); }

bool IsCountedFile(const ShortText& data_file, std::string_view name, std::uint64_t* length) {
  return ParseCountedName(data_file, name, length);
}

bool IsOtherDataFilesLeftover(const ShortText& data_file, std::string_view name, std::string* other) {
  std::string_view tag;
  if (!LeftoverTag(name, &tag) || tag == Tag(data_file)) return false;
  *other = DataFileOfTag(tag);
  return true;
}

Status CountClaim(const ShortText& data_file, DownloadList* list, const LeftoverClaim& what, bool* committed,
                  LogPass* logs) {
  Claim claim;
  claim.Name = what.Name;
  claim.Start = what.Start;
  bool opened = false, skipped = false;
  Status status = MergeUpdateFile(what.Name, what.Shown, what.Start, what.Growing ? Growth::kWhileHeld : Growth::kFixed,
                                  list, &claim.Reader, &opened, &skipped);
  claim.Open = status.ok() && opened;
  if (!status.ok() || !opened) return EndClaim(&claim, status);
  if (!skipped) status = CountLogPass(list, &skipped, logs);
  if (status.ok() && !skipped) status = Save(data_file, list, &claim, logs, &skipped);
  if (status.ok() && skipped) {
    // A save would drop the entries that found no memory, and deleting
    // QDX.STA would lose the downloads that were not counted.
    status = LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  }
  status = EndClaim(&claim, status);
  *committed = claim.Committed;
  return status;
}

Status SaveUnclaimed(const ShortText& data_file, DownloadList* list) {
  bool skipped = false;
  return Save(data_file, list, nullptr, nullptr, &skipped);
}

Status SaveLogs(const ShortText& data_file, DownloadList* list, LogPass* logs, bool always) {
  bool skipped = false;
  Status status = CountLogPass(list, &skipped, logs);
  if (!status.ok()) return status;
  if (skipped) return LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  // A night without downloads or a log that moved leaves the data file be.
  if (!always && !logs->Changed) return Status();
  return Save(data_file, list, nullptr, logs, &skipped);
}

Status ClaimUpdateFile(const ShortText& data_file, bool* claimed, bool quiet_when_missing) {
  *claimed = false;
  // What is not a regular file there, or cannot be read, is left as it is
  // rather than moved away and back: the open refuses a link, FIFO, device
  // or directory without reading it.
  FileHandle file;
  Status opened = OpenRead(kUpdateFile, &file);
  // A board that counts its own logs may have no counter writing QDX.STA.
  if (opened.IsNotFound()) return quiet_when_missing ? Status() : LogMessage("! Unable to Open QDX.STA file, run QDX /S");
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
      return quiet_when_missing ? Status() : LogMessage("! Unable to Open QDX.STA file, run QDX /S");
    if (!status.Busy) return status;
    if (InterruptPending()) return InterruptStatus();
    if (waited >= kClaimRetryMs) return LogMessage("! QDX.STA is in use, left for the next run");
    SleepMilliseconds(kClaimRetryStepMs);
  }
}

Status FinishEarlierSave(const ShortText& data_file, Leftovers* leftovers) {
  *leftovers = Leftovers();
  bool* blocked = &leftovers->Blocked;
  const std::string temp = NewDataFileName(data_file);
  const std::string record_name = RecordName(data_file);
  const std::string claim_name = ClaimFileName(data_file);
  FileInfo counted, fresh, claim, old_claim, record;
  Status status = Lookup(kCountedFile, &counted);
  if (status.ok()) status = Lookup(temp, &fresh);
  if (status.ok()) status = Lookup(claim_name, &claim);
  if (status.ok()) status = Lookup(kClaimFile, &old_claim);
  if (status.ok()) status = Lookup(record_name, &record);
  if (status.ok()) status = ReportNotRegular(kCountedFile, counted, blocked);
  if (status.ok()) status = ReportNotRegular(kClaimFile, old_claim, blocked);
  if (status.ok()) status = ReportNotRegular(claim_name, claim, blocked);
  if (status.ok()) status = ReportNotRegular(record_name, record, blocked);
  if (!status.ok() || *blocked) return status;
  if (IsRegular(counted)) {
    // Left by an earlier version, which committed by renaming its claim to
    // this name before it renamed the new data file: finished as it would
    // have, by the first run that finds it.
    if (IsRegular(fresh)) {
      status = LogMessage("* Finishing the save of " + data_file + " that an earlier run left");
      if (status.ok()) status = Rename(temp, data_file);
      if (status.ok()) status = FinishEarlierPositions(data_file, NewDataFate::kPutInPlace);
      if (!status.ok()) return status;
    }
    status = Remove(kCountedFile);
  } else if (IsRegular(record)) {
    status = FinishRecord(data_file, record_name, fresh);
    // The claim it names is a counted file now.
    if (status.ok()) status = Lookup(claim_name, &claim);
    if (status.ok()) status = Lookup(kClaimFile, &old_claim);
  } else if (IsRegular(fresh)) {
    // No record: never committed. The positions that belong to it go
    // first: alone, they would read as those of a data file in place.
    status = FinishEarlierPositions(data_file, NewDataFate::kDeleted);
    if (status.ok()) status = Remove(temp);
  }
  // Positions alone: their data file went into place.
  if (status.ok()) status = FinishEarlierPositions(data_file, NewDataFate::kNone);
  if (status.ok()) status = FinishCountedFiles(data_file, leftovers);
  if (!status.ok() || *blocked) return status;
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

}  // namespace qdx
