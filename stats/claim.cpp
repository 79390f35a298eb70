#include "stats/claim.h"

#include <vector>

#include "log/log.h"
#include "stats/data_file.h"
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

// The claimed update file while a run counts it.
struct Claim {
  TextReader Reader;
  bool Open = false;       // Reader holds the claim
  bool Committed = false;  // the data file holds its downloads
};

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

// The end of the last line in bytes[0, size): one past its CR, LF or 0x1A;
// 0 when no line ends there.
std::size_t LastLineEnd(const char* bytes, std::size_t size) {
  for (std::size_t i = size; i > 0; --i) {
    char c = bytes[i - 1];
    if (c == '\r' || c == '\n' || c == 0x1A) return i;
  }
  return 0;
}

// Appends to QDX.STA what a writer from before the claim added to it after
// its last pass: those downloads are not in the committed data file, and
// the next run counts them there. It starts where a line starts and ends
// where one ends: a line whose end has not come yet is waited for (a
// counter between its two writes), and one that never ends is taken as a
// line. Not cut short by Ctrl-C: the commit is done, and only finishing it
// keeps these lines.
Status CarryTail(Claim* claim) {
  TextReader& reader = claim->Reader;
  // Bytes after an end-of-file mark are no lines.
  if (reader.Pos < reader.Len) return Status();
  std::uint64_t from = TextReaderPosition(reader);
  std::uint64_t size = 0;
  Status status = FileSize(reader.File, &size);
  if (!status.ok() || size <= from) return status;
  FileHandle out;
  status = OpenAppend(kUpdateFile, &out);
  if (status.IsNotFound()) {
    status = CreateNew(kUpdateFile, &out);
    if (!status.ok()) status = OpenAppend(kUpdateFile, &out);
  }
  if (!status.ok()) return status;
  const bool pending = InterruptPending();
  ClearInterrupt();
  std::vector<char> buffer(kBufferSize);
  int waited = 0;
  // Until the file stops growing: the writer may still be at work.
  while (status.ok() && from < size) {
    std::size_t got = 0;
    std::uint64_t left = size - from;
    status = ReadAt(reader.File, from, buffer.data(), left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size(), &got);
    if (!status.ok() || got == 0) break;
    bool at_end = from + got >= size;
    std::size_t whole = at_end ? LastLineEnd(buffer.data(), got) : got;
    if (whole == 0 && got == buffer.size()) whole = got;  // a line longer than the buffer
    if (whole > 0) {
      status = WriteAll(out, buffer.data(), whole);
      from += whole;
      waited = 0;
    } else if (waited < kTailWaitMs) {
      SleepMilliseconds(kTailWaitStepMs);
      waited += kTailWaitStepMs;
    } else {
      // The writer went away in the middle of its line: the line as far as
      // it came, ended, so that the next line written after it stays apart.
      status = WriteAll(out, buffer.data(), got);
      if (status.ok()) status = WriteAll(out, "\r\n", 2);
      from += got;
    }
    if (status.ok() && from >= size) status = FileSize(reader.File, &size);
  }
  if (status.ok()) status = Sync(out);
  Status closed = Close(&out);
  if (status.ok()) status = closed;
  if (status.ok() && (pending || InterruptPending())) return InterruptStatus();
  return status;
}

// Puts the new data file in place and lets the claim go with it.
Status Commit(const std::string& temp, const ShortText& data_file, Claim* claim) {
  if (claim == nullptr) {
    Status status = Rename(temp, data_file);
    if (!status.ok()) Remove(temp);
    return status;
  }
  Status status = Rename(kClaimFile, kCountedFile);
  if (!status.ok()) {
    Remove(temp);
    return status;
  }
  status = Rename(temp, data_file);
  if (!status.ok()) {
    // When the claim cannot come back either, the new file stays: with the
    // counted file it is the only record of these downloads, and the next
    // run puts it in place.
    if (Rename(kCountedFile, kClaimFile).ok()) Remove(temp);
    return status;
  }
  claim->Committed = true;
  status = CarryTail(claim);
  claim->Open = false;
  Status closed = CloseTextReader(&claim->Reader);
  if (status.ok()) status = closed;
  // The data file holds the counted file's downloads whatever failed since:
  // it goes. (A tail that could not be carried is lost with it; that takes
  // a failing write to QDX.STA while a writer from before the claim was
  // still appending.)
  Status removed = Remove(kCountedFile);
  return status.ok() ? removed : status;
}

// Writes and commits the list; with a claim, lines appended to it in the
// meantime are counted first. *skipped: such a line found no memory, and
// nothing was saved.
Status Save(const ShortText& data_file, DownloadList* list, Claim* claim, bool* skipped, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  for (int pass = 1;; ++pass) {
    bool refused = false;
    Status status = WriteNewDataFile(data_file, temp, *list, &refused);
    if (!status.ok() || refused) return status;
    if (claim == nullptr || pass == kSavePasses) break;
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
  Status status = Commit(temp, data_file, claim);
  if (status.ok() || (claim != nullptr && claim->Committed)) *written = true;
  return status;
}

// Ends a claim that was not committed: the claimed file goes back to
// QDX.STA, or stays for the next run when a new QDX.STA has come.
Status EndClaim(Claim* claim, Status status) {
  if (claim->Open) {
    claim->Open = false;
    Status closed = CloseTextReader(&claim->Reader);
    if (status.ok() && !claim->Committed) status = closed;
  }
  if (!claim->Committed) RenameNoReplace(kClaimFile, kUpdateFile);
  return status;
}

}  // namespace

Status CountClaim(const ShortText& data_file, DownloadList* list, const std::string& shown, bool growing,
                  bool* committed) {
  Claim claim;
  bool opened = false, skipped = false;
  Status status = MergeUpdateFile(kClaimFile, shown, growing, list, &claim.Reader, &opened, &skipped);
  claim.Open = status.ok() && opened;
  if (!status.ok() || !opened) return EndClaim(&claim, status);
  bool written = false;
  if (!skipped) status = Save(data_file, list, &claim, &skipped, &written);
  if (status.ok() && skipped) {
    // A save would drop the entries that found no memory, and deleting
    // QDX.STA would lose the downloads that were not counted.
    status = LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  }
  status = EndClaim(&claim, status);
  *committed = claim.Committed;
  return status;
}

Status ClaimUpdateFile(bool* claimed) {
  *claimed = false;
  // What is not a regular file there, or cannot be read, is left as it is
  // rather than moved away and back: the open refuses a link, FIFO, device
  // or directory without reading it.
  FileHandle file;
  Status opened = OpenRead(kUpdateFile, &file);
  if (opened.IsNotFound()) return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
  if (IsOutOfMemory(opened) || opened.Interrupted) return opened;
  if (!opened.ok()) return LogMessage(std::string("! Unable to read ") + kUpdateFile + ": " + FailureReason(opened));
  Status closed = Close(&file);
  if (!closed.ok()) return closed;
  for (int waited = 0;; waited += kClaimRetryStepMs) {
    // The recovery has made sure that the claim name is free, and under
    // the board's lock nothing else makes it: a plain rename, which every
    // file system has, cannot replace anything here.
    Status status = Rename(kUpdateFile, kClaimFile);
    if (status.ok()) {
      *claimed = true;
      return status;
    }
    if (status.IsNotFound()) return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
    if (!status.Busy) return status;
    if (InterruptPending()) return InterruptStatus();
    if (waited >= kClaimRetryMs) return LogMessage("! QDX.STA is in use, left for the next run");
    SleepMilliseconds(kClaimRetryStepMs);
  }
}

namespace {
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
}  // namespace

Status FinishEarlierSave(const ShortText& data_file, bool* leftover_claim, bool* blocked) {
  *leftover_claim = false;
  *blocked = false;
  std::string temp = NewDataFileName(data_file);
  FileInfo counted, fresh, claim;
  Status status = Lookup(kCountedFile, &counted);
  if (status.ok()) status = Lookup(temp, &fresh);
  if (status.ok()) status = Lookup(kClaimFile, &claim);
  if (status.ok()) status = ReportNotRegular(kCountedFile, counted, blocked);
  if (status.ok()) status = ReportNotRegular(kClaimFile, claim, blocked);
  if (!status.ok() || *blocked) return status;
  if (IsRegular(counted)) {
    if (IsRegular(fresh)) {
      status = LogMessage("* Finishing the save of " + data_file + " that an earlier run left");
      if (status.ok()) status = Rename(temp, data_file);
      if (!status.ok()) return status;
    }
    status = Remove(kCountedFile);
  } else if (IsRegular(fresh)) {
    status = Remove(temp);
  }
  if (!status.ok() || !IsRegular(claim)) return status;
  // A claim or put-back by link-then-unlink that stopped halfway leaves one
  // file under both names: decided by the file's identity, since a second
  // link may also be a backup's (cp -al) or a sysop's, and then the claim
  // is a claim like any other.
  FileInfo update;
  status = Lookup(kUpdateFile, &update);
  if (!status.ok()) return status;
  if (IsRegular(update) && update.Id == claim.Id) return Remove(kClaimFile);
  *leftover_claim = true;
  return Status();
}

}  // namespace qdx
