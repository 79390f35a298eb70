#include "stats/statistics.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "log/log.h"
#include "stats/merge.h"

namespace qdx {

DownloadEntry* CurrentList = nullptr;
bool RankingUnknown = false;

namespace {

// Data and update files of a large board run to tens of megabytes; each
// buffer refill is a system call.
constexpr std::size_t kBufferSize = 65536;

// The board keeps taking calls during a run: the download counter appends a
// line to QDX.STA at any moment. A run therefore first takes QDX.STA away
// under the claim name (one rename; later lines go into a fresh QDX.STA for
// the next run), counts the claim, and lets it go only with the commit of
// the new data file. One run at a time holds the board's lock, so every
// file below that a run finds at its start was left by a run that died.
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
//   claim with two links       a claim or put-back by link-then-unlink
//                              stopped halfway: the same file is still
//                              QDX.STA, so the claim name is dropped.
// QDX.STA may stand beside any of them: it holds later downloads and waits
// for the normal claim. Names that are not regular files (a link someone
// put there) are never renamed or deleted; they make the save or the claim
// fail instead. D may also be missing in every state (no data file yet).
//
// Commit: claim -> counted, D.new -> D, counted deleted. A run that counts
// but does not save (no room for the new file, out of memory, a fatal
// error, Ctrl-C) renames its claim back to QDX.STA without replacing;
// when a new QDX.STA has come meanwhile, the claim stays for the next run.
constexpr char kClaimFile[] = "QDX.STA.claimed";
constexpr char kCountedFile[] = "QDX.STA.counted";
// On Windows the counter's open file refuses the claim's rename; it lets go
// within milliseconds, but a stuck one must not hold up the display file.
constexpr int kClaimRetryMs = 2000;
constexpr int kClaimRetryStepMs = 50;
// A writer that opened QDX.STA before the claim can still append to the
// claim: it is read again after the new file is written, and the file is
// rewritten when that found lines. After the last pass, what still arrives
// goes back to QDX.STA (CarryTail).
constexpr int kSavePasses = 3;

DownloadList list_;

// The first position from i on that is not a blank, or not a word byte;
// and backwards, where the run of blanks, or the word, that ends at i begins.
std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}
std::size_t SkipWord(std::string_view s, std::size_t i) {
  while (i < s.size() && !IsBlank(s[i])) ++i;
  return i;
}
std::size_t BackOverBlanks(std::string_view s, std::size_t i) {
  while (i > 0 && IsBlank(s[i - 1])) --i;
  return i;
}
std::size_t BackOverWord(std::string_view s, std::size_t i) {
  while (i > 0 && !IsBlank(s[i - 1])) --i;
  return i;
}

// A save writes a name with blanks as it is, followed by a blank and the
// count, so a line whose last of three or more words is a number is such a
// name. Any other line reads as hand-made lines always have: the first word
// is the name and the word after it the count, further words ignored.
// *name points into line: every line of the data file comes through here,
// and only the entry keeps a copy.
void SplitDataLine(std::string_view line, std::string_view* name, std::int32_t* count) {
  std::size_t end = BackOverBlanks(line, line.size());
  std::size_t last = BackOverWord(line, end);
  std::size_t before = BackOverBlanks(line, last);
  std::size_t begin = SkipBlanks(line, 0);
  std::size_t first_end = SkipWord(line, begin);
  if (first_end < before && ParseNumber(line.substr(last, end - last), count)) {
    // A name cut at 255 characters keeps no blank at its end, so that it
    // too reads back as saved.
    std::string_view words = line.substr(begin, before - begin).substr(0, kShortTextMax);
    *name = words.substr(0, BackOverBlanks(words, words.size()));
    return;
  }
  *name = line.substr(begin, first_end - begin);
  std::size_t word = SkipBlanks(line, first_end);
  *count = NumberOrZero(line.substr(word, SkipWord(line, word) - word).substr(0, kShortTextMax));
}

// The claimed update file while a run counts it.
struct Claim {
  TextReader Reader;
  bool Open = false;       // Reader holds the claim
  bool Committed = false;  // the data file holds its downloads
};

// A data file line as written: the name, one blank, the count, CR LF.
constexpr std::size_t kDataLineBytes = kShortTextMax + 1 + 11 + 2;

char* FormatDataLine(const DownloadEntry* entry, char* out) {
  std::string_view name = EntryName(entry);
  std::memcpy(out, name.data(), name.size());
  out += name.size();
  *out++ = ' ';
  out = std::to_chars(out, out + 11, entry->Count).ptr;
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// A board of millions of names formats its lines on every processor, a
// round of runs of the chain at a time, and writes each round in order.
constexpr std::size_t kSaveRun = 8192;  // entries of one part in one round

struct SaveRound {
  const DownloadEntry* const* Entries;  // the round's, in chain order
  std::size_t Count;
  std::size_t Parts;
  char* Text[kParallelPartsMax];
  std::size_t Length[kParallelPartsMax];
};

void FormatRun(void* context, std::size_t part) {
  auto* round = static_cast<SaveRound*>(context);
  std::size_t begin = PartStart(round->Count, part, round->Parts), end = PartStart(round->Count, part + 1, round->Parts);
  char* out = round->Text[part];
  for (std::size_t i = begin; i < end; ++i) out = FormatDataLine(round->Entries[i], out);
  round->Length[part] = static_cast<std::size_t>(out - round->Text[part]);
}

// false: no memory for the rounds, and nothing was written.
bool WriteEntriesInParallel(TextWriter* writer, const DownloadList& list, Status* status) {
  std::size_t parts = ParallelParts();
  if (parts < 2 || list.Size < 2 * kSaveRun) return false;
  auto* entries = static_cast<const DownloadEntry**>(std::malloc(parts * kSaveRun * sizeof(DownloadEntry*)));
  auto* text = static_cast<char*>(std::malloc(parts * kSaveRun * kDataLineBytes));
  if (entries == nullptr || text == nullptr) {
    std::free(entries);
    std::free(text);
    return false;
  }
  SaveRound round{entries, 0, parts, {}, {}};
  for (std::size_t part = 0; part < parts; ++part) round.Text[part] = text + part * kSaveRun * kDataLineBytes;
  *status = Status();
  const DownloadEntry* entry = list.Head;
  while (status->ok() && entry != nullptr) {
    round.Count = 0;
    for (; entry != nullptr && round.Count < parts * kSaveRun; entry = entry->Next) entries[round.Count++] = entry;
    RunParallel(parts, FormatRun, &round);
    *status = FlushTextWriter(writer);
    for (std::size_t part = 0; part < parts && status->ok(); ++part)
      *status = WriteAll(writer->File, round.Text[part], round.Length[part]);
  }
  std::free(entries);
  std::free(text);
  return true;
}

Status WriteEntries(TextWriter* writer, const DownloadList& list) {
  Status status;
  if (WriteEntriesInParallel(writer, list, &status)) return status;
  char line[kDataLineBytes];
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    char* end = FormatDataLine(entry, line);
    status = WriteLine(writer, std::string_view(line, static_cast<std::size_t>(end - line - 2)));
    if (!status.ok()) return status;
  }
  return Status();
}

std::string NewDataFileName(const ShortText& data_file) { return data_file + ".new"; }

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

// Writes the list to D.new, created exclusively: a name already taken (by
// anything, a link included) refuses the save. *refused tells that the
// "! Unable to save new stats" message was given.
Status WriteNewDataFile(const ShortText& data_file, const std::string& temp, const DownloadList& list,
                        bool* refused) {
  *refused = false;
  FileHandle file;
  if (!CheckWritable(data_file).ok() || !CreateNew(temp, &file).ok()) {
    *refused = true;
    return LogMessage("! Unable to save new stats");
  }
  TextWriter writer;
  StartTextWriter(file, kBufferSize, &writer);
  Status status = LogMessage("# Writing data file " + data_file);
  if (status.ok()) status = CopyPermissions(data_file, writer.File);
  if (status.ok()) status = WriteEntries(&writer, list);
  if (status.ok()) status = FlushTextWriter(&writer);
  if (status.ok()) status = Sync(writer.File);
  Status closed = Close(&writer.File);
  if (status.ok()) status = closed;
  if (!status.ok()) Remove(temp);
  return status;
}

// Appends to QDX.STA what a writer from before the claim added to it after
// its last pass: those downloads are not in the committed data file, and
// the next run counts them there. Not cut short by Ctrl-C: the commit is
// done, and only finishing it keeps these lines.
Status CarryTail(Claim* claim) {
  TextReader& reader = claim->Reader;
  std::uint64_t from = reader.Offset + reader.Pos;
  // Bytes after an end-of-file mark are no lines.
  if (reader.Pos < reader.Len) return Status();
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
  // Until the file stops growing: the writer may still be at work.
  while (status.ok() && from < size) {
    std::size_t got = 0;
    status = ReadAt(reader.File, from, buffer.data(), buffer.size(), &got);
    if (status.ok() && got == 0) break;
    if (status.ok()) status = WriteAll(out, buffer.data(), got);
    from += got;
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
Status Save(const ShortText& data_file, Claim* claim, bool* skipped, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  for (int pass = 1;; ++pass) {
    bool refused = false;
    Status status = WriteNewDataFile(data_file, temp, list_, &refused);
    if (!status.ok() || refused) return status;
    if (claim == nullptr || pass == kSavePasses) break;
    ResumeTextReader(&claim->Reader);
    std::uint64_t lines = 0;
    status = CountUpdateLines(&claim->Reader, &list_, skipped, &lines);
    CurrentList = list_.Head;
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

// Counts the claimed file into the list and saves; `shown` is the name the
// messages give it. *committed: the data file now holds its downloads.
Status CountClaim(const ShortText& data_file, const std::string& shown, bool* committed) {
  Claim claim;
  bool opened = false, skipped = false;
  Status status = MergeUpdateFile(kClaimFile, shown, &list_, &claim.Reader, &opened, &skipped);
  claim.Open = status.ok() && opened;
  if (!status.ok() || !opened) return EndClaim(&claim, status);
  CurrentList = list_.Head;
  bool written = false;
  if (!skipped) status = Save(data_file, &claim, &skipped, &written);
  if (status.ok() && skipped) {
    // A save would drop the entries that found no memory, and deleting
    // QDX.STA would lose the downloads that were not counted.
    status = LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  }
  status = EndClaim(&claim, status);
  *committed = claim.Committed;
  return status;
}

// Takes QDX.STA under the claim name; *claimed false means a message said
// why not, and the run goes on without a merge.
Status ClaimUpdateFile(bool* claimed) {
  *claimed = false;
  for (int waited = 0;; waited += kClaimRetryStepMs) {
    Status status = RenameNoReplace(kUpdateFile, kClaimFile);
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

// /ND: QDX.STA is read where it stands, and stays.
Status CountInPlace(const ShortText& data_file) {
  TextReader reader;
  bool opened = false, skipped = false;
  Status status = MergeUpdateFile(kUpdateFile, kUpdateFile, &list_, &reader, &opened, &skipped);
  if (!status.ok() || !opened) return status;
  status = CloseTextReader(&reader);
  if (!status.ok()) return status;
  CurrentList = list_.Head;
  if (skipped) return LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  bool written = false;
  return Save(data_file, nullptr, &skipped, &written);
}

// Finishes or undoes what a run that died left (the table above).
// *leftover_claim: a dead run's claim waits to be counted.
Status FinishEarlierSave(const ShortText& data_file, bool* leftover_claim) {
  *leftover_claim = false;
  std::string temp = NewDataFileName(data_file);
  FileInfo counted, fresh, claim;
  Status status = Lookup(kCountedFile, &counted);
  if (status.ok()) status = Lookup(temp, &fresh);
  if (status.ok()) status = Lookup(kClaimFile, &claim);
  if (!status.ok()) return status;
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
  if (!status.ok()) return status;
  if (IsRegular(claim) && claim.Links > 1) return Remove(kClaimFile);
  *leftover_claim = IsRegular(claim);
  return Status();
}

}  // namespace

namespace {
// A data file of millions of lines is read a buffer at a time, and the
// lines of each buffer are split on every processor.
constexpr std::size_t kDataBufferSize = std::size_t{2} << 20;
constexpr std::size_t kLoadBatch = 65536;
constexpr std::size_t kSplitPartLines = 4096;

struct LoadBatch {
  std::string_view Lines[kLoadBatch];
  std::string_view Names[kLoadBatch];
  std::int32_t Counts[kLoadBatch];
  DownloadEntry* Entries[kLoadBatch];
  std::size_t Count;
  std::size_t Parts;
};

void SplitLines(void* context, std::size_t part) {
  auto* batch = static_cast<LoadBatch*>(context);
  std::size_t end = PartStart(batch->Count, part + 1, batch->Parts);
  for (std::size_t i = PartStart(batch->Count, part, batch->Parts); i < end; ++i)
    SplitDataLine(batch->Lines[i], &batch->Names[i], &batch->Counts[i]);
}

Status IndexingFailure(const TextReader& reader) { return OutOfMemoryStatus("indexing " + reader.File.Name); }

// The lines that lie whole in the reader's buffer, up to a batch of them.
// false: the next line is not whole there.
bool LoadBuffered(TextReader* reader, LoadBatch* batch, DownloadList* list, bool* skipped, Status* status) {
  batch->Count = ReadBufferedLines(reader, batch->Lines, kLoadBatch);
  if (batch->Count == 0) return false;
  batch->Parts = PartsFor(batch->Count, kSplitPartLines);
  RunParallel(batch->Parts, SplitLines, batch);
  NewEntries(batch->Names, batch->Counts, batch->Count, batch->Entries);
  // A file in name order goes in as a whole; from the first entry that
  // does not, one at a time.
  for (std::size_t i = AddLoadedInOrder(list, batch->Entries, batch->Count); i < batch->Count; ++i) {
    if (batch->Entries[i] == nullptr) {
      *skipped = true;
    } else if (!AddLoaded(list, batch->Entries[i])) {
      *status = IndexingFailure(*reader);
      return true;
    }
  }
  return true;
}
}  // namespace

Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped) {
  // Raw memory: no page of it is touched before a line needs it, so that a
  // small board pays nothing for it.
  std::unique_ptr<LoadBatch, void (*)(void*)> batch(static_cast<LoadBatch*>(std::malloc(sizeof(LoadBatch))), std::free);
  ShortText scratch;
  std::string_view line;
  bool got = true;
  for (;;) {
    Status status;
    if (batch != nullptr && LoadBuffered(reader, batch.get(), list, skipped, &status)) {
      if (!status.ok()) return status;
      continue;
    }
    status = ReadLineView(reader, &scratch, &line, &got);
    if (status.ok() && !got && !FinishLoad(list)) status = IndexingFailure(*reader);
    if (!status.ok() || !got) return status;
    std::string_view name;
    std::int32_t count;
    SplitDataLine(line, &name, &count);
    DownloadEntry* entry = NewEntry(name, count);
    if (entry == nullptr) {
      *skipped = true;
      continue;
    }
    if (!AddLoaded(list, entry)) return IndexingFailure(*reader);
  }
}

Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  bool refused = false;
  Status status = WriteNewDataFile(data_file, temp, list, &refused);
  if (!status.ok() || refused) return status;
  status = Commit(temp, data_file, nullptr);
  *written = status.ok();
  return status;
}

Status UpdateStatistics(const ShortText& data_file, const RunSettings& settings) {
  ReleaseStatistics();
  if (data_file.empty()) return Status();
  bool leftover_claim = false;
  Status status = FinishEarlierSave(data_file, &leftover_claim);
  if (!status.ok()) return status;

  TextReader reader;
  bool created = false;
  status = OpenTextReader(data_file, kDataBufferSize, &reader, kDataLineMax);
  if (!status.ok()) {
    // Only a file that does not exist yet is created. One that exists but
    // cannot be read (no permission, held by another node) is never emptied,
    // and with its counts unknown nothing else is touched either.
    if (IsOutOfMemory(status)) return status;
    if (!status.IsNotFound()) {
      RankingUnknown = true;
      return LogMessage("! Unable to read " + data_file + ": " + ErrorText(status.Code));
    }
    FileHandle file;
    if (!CreateNew(data_file, &file).ok()) return LogMessage("! Unable to create " + data_file + "!");
    status = Close(&file);
    if (!status.ok()) return status;
    created = true;
  }
  status = LogMessage("# Reading data file " + data_file);
  if (status.ok() && created) status = OpenTextReader(data_file, kDataBufferSize, &reader, kDataLineMax);
  if (!status.ok()) {
    if (!created) CloseTextReader(&reader);
    return status;
  }
  bool skipped = false;
  status = LoadDataFile(&reader, &list_, &skipped);
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  CurrentList = list_.Head;
  if (settings.MeccaOnly) return Status();

  if (!settings.DeleteUpdate) return CountInPlace(data_file);
  if (leftover_claim) {
    status = LogMessage(std::string("* Counting ") + kClaimFile + " that an earlier run left");
    bool committed = false;
    if (status.ok()) status = CountClaim(data_file, kClaimFile, &committed);
    // One that could not be saved is back as QDX.STA, or waits; the list
    // holds its counts, so nothing more is counted into it.
    if (!status.ok() || !committed) return status;
  }
  bool claimed = false, committed = false;
  status = ClaimUpdateFile(&claimed);
  if (!status.ok() || !claimed) return status;
  return CountClaim(data_file, kUpdateFile, &committed);
}

void ReleaseStatistics() {
  ClearList(&list_);
  CurrentList = nullptr;
  RankingUnknown = false;
}

}  // namespace qdx
