#include "stats/data_file.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "log/log.h"
#include "platform/parallel.h"
#include "stats/list/parts.h"
#include "stats/messages.h"
#include "platform/files.h"

namespace qdx {

namespace {

// Each buffer refill or flush of a large board's file is a system call.
constexpr std::size_t kBufferSize = 65536;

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
void SplitDataLine(std::string_view line, std::string_view* name, std::int32_t* count, bool* held) {
  // The line as a save writes it, nearly every line of the file: a name
  // that starts and ends with no blank, one blank, and a count of at most
  // ten digits with no sign. Either rule below reads it as that name and
  // count, so it is read so at once.
  std::size_t digits = line.size();
  std::uint64_t value = 0, scale = 1;
  while (digits > 0 && line.size() - digits < 10 && line[digits - 1] >= '0' && line[digits - 1] <= '9') {
    value += static_cast<std::uint64_t>(line[digits - 1] - '0') * scale;
    scale *= 10;
    --digits;
  }
  if (digits >= 2 && digits < line.size() && digits - 1 <= kShortTextMax && IsBlank(line[digits - 1]) &&
      !IsBlank(line[digits - 2]) && !IsBlank(line[0]) && value <= static_cast<std::uint64_t>(kCountTop)) {
    *name = line.substr(0, digits - 1);
    *count = static_cast<std::int32_t>(value);
    return;
  }
  std::size_t end = BackOverBlanks(line, line.size());
  std::size_t last = BackOverWord(line, end);
  std::size_t before = BackOverBlanks(line, last);
  std::size_t begin = SkipBlanks(line, 0);
  std::size_t first_end = SkipWord(line, begin);
  if (first_end < before && ParseCount(line.substr(last, end - last), count, held)) {
    // A name cut at 255 characters keeps no blank at its end, so that it
    // too reads back as saved.
    std::string_view words = line.substr(begin, before - begin).substr(0, kShortTextMax);
    *name = words.substr(0, BackOverBlanks(words, words.size()));
    return;
  }
  *name = line.substr(begin, first_end - begin);
  std::size_t word = SkipBlanks(line, first_end);
  if (!ParseCount(line.substr(word, SkipWord(line, word) - word).substr(0, kShortTextMax), count, held)) *count = 0;
}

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

Status WriteEntries(TextWriter* writer, const DownloadList& list) {
  Status status;
  char line[kDataLineBytes];
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    char* end = FormatDataLine(entry, line);
    status = WriteLine(writer, std::string_view(line, static_cast<std::size_t>(end - line - 2)));
    if (!status.ok()) return status;
  }
  return Status();
}

// A data file of millions of lines is read a buffer at a time, and its
// lines are taken a batch at a time: on several processors as many as the
// buffer holds, split and made into entries in parts side by side; on one,
// few enough that a line is still in the cache when it is split.
constexpr std::size_t kLoadBatch = kDataBufferSize / 16;
constexpr std::size_t kLoadBatchOnOne = 8192;

struct LoadBatch {
  std::string_view Lines[kLoadBatch];
  std::string_view Names[kLoadBatch];
  std::int32_t Counts[kLoadBatch];
  DownloadEntry* Entries[kLoadBatch];
  std::size_t Count;
  // The first line of each part whose count was held at the top (the
  // part's end where none was).
  std::size_t FirstHeld[kParallelPartsMax];
  std::size_t Parts;
};

Status IndexingFailure(const TextReader& reader) { return OutOfMemoryStatus("indexing " + reader.File.Name); }

// Keeps the first name whose count was held at the top.
void NoteHeld(std::string_view name, HeldCount* held) {
  if (held == nullptr || held->Any) return;
  held->Any = true;
  held->Name.assign(name.substr(0, kShortTextMax));
}

void SplitLines(void* context, std::size_t part) {
  auto* batch = static_cast<LoadBatch*>(context);
  std::size_t end = PartStart(batch->Count, part + 1, batch->Parts);
  std::size_t first_held = end;
  for (std::size_t i = PartStart(batch->Count, part, batch->Parts); i < end; ++i) {
    bool at_top = false;
    SplitDataLine(batch->Lines[i], &batch->Names[i], &batch->Counts[i], &at_top);
    if (at_top && first_held == end) first_held = i;
  }
  batch->FirstHeld[part] = first_held;
}

// The lines that lie whole in the reader's buffer, up to a batch of them.
// false: the next line is not whole there.
bool LoadBuffered(TextReader* reader, LoadBatch* batch, DownloadList* list, bool* skipped, HeldCount* held,
                  Status* status) {
  batch->Count = ReadBufferedLines(reader, batch->Lines, ParallelParts() > 1 ? kLoadBatch : kLoadBatchOnOne);
  if (batch->Count == 0) return false;
  batch->Parts = StepParts(batch->Count);
  RunParallel(batch->Parts, SplitLines, batch);
  // The parts stand in file order: the first that held one holds the first.
  for (std::size_t part = 0; part < batch->Parts; ++part) {
    if (batch->FirstHeld[part] == PartStart(batch->Count, part + 1, batch->Parts)) continue;
    NoteHeld(batch->Names[batch->FirstHeld[part]], held);
    break;
  }
  NewEntries(batch->Names, batch->Counts, batch->Count, batch->Entries);
  // A file in name order goes in as a whole; from the first entry that
  // does not, in turn.
  std::size_t first = AddLoadedInOrder(list, batch->Entries, batch->Count);
  std::size_t rest = batch->Count - first;
  if (AddLoadedAll(list, batch->Entries + first, rest, skipped) < rest) *status = IndexingFailure(*reader);
  return true;
}
}  // namespace

Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped, HeldCount* held) {
  // An editor's end mark ends no more than a line here (a sysop's edit of
  // the file must not hide the lines after it).
  reader->EndMarkEndsLine = true;
  // Raw memory: no page of it is touched before a line needs it, so that a
  // small board pays nothing for it.
  std::unique_ptr<LoadBatch, void (*)(void*)> batch(static_cast<LoadBatch*>(std::malloc(sizeof(LoadBatch))), std::free);
  ShortText scratch;
  std::string_view line;
  bool got = true;
  for (;;) {
    Status status;
    if (batch != nullptr && LoadBuffered(reader, batch.get(), list, skipped, held, &status)) {
      if (!status.ok()) return status;
      continue;
    }
    status = ReadLineView(reader, &scratch, &line, &got);
    // The batch's memory goes back before FinishLoad, which may copy every
    // entry into order: the load's peak.
    if (status.ok() && !got) batch.reset();
    if (status.ok() && !got && !FinishLoad(list)) status = IndexingFailure(*reader);
    if (!status.ok() || !got) return status;
    std::string_view name;
    std::int32_t count;
    bool line_held = false;
    SplitDataLine(line, &name, &count, &line_held);
    if (line_held) NoteHeld(name, held);
    DownloadEntry* entry = NewEntry(name, count);
    if (entry == nullptr) {
      *skipped = true;
      continue;
    }
    if (!AddLoaded(list, entry)) return IndexingFailure(*reader);
  }
}

std::string NewDataFileName(const ShortText& data_file) { return data_file + ".new"; }

Status WriteNewDataFile(const ShortText& data_file, const std::string& temp, const DownloadList& list,
                        bool* refused) {
  *refused = false;
  FileHandle file;
  if (!CheckWritable(data_file).ok() || !CreateNew(temp, &file).ok()) {
    *refused = true;
    return LogMessage(kStatsNotSavedMessage);
  }
  TextWriter writer;
  StartTextWriter(file, kBufferSize, &writer);
  Status status = LogMessage("# Writing data file " + data_file);
  // The replacement keeps the old file's owner and group where the run may
  // set them (a run as root leaves the file to the board's account), and
  // its permission bits.
  if (status.ok()) status = CopyOwnerAndPermissions(data_file, writer.File);
  if (status.ok()) status = WriteEntries(&writer, list);
  if (status.ok()) status = FlushTextWriter(&writer);
  if (status.ok()) status = Sync(writer.File);
  Status closed = Close(&writer.File);
  if (status.ok()) status = closed;
  if (!status.ok()) IgnoreStatus(Remove(temp));
  return status;
}

Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  bool refused = false;
  Status status = WriteNewDataFile(data_file, temp, list, &refused);
  if (!status.ok() || refused) return status;
  status = Rename(temp, data_file);
  if (!status.ok()) IgnoreStatus(Remove(temp));
  *written = status.ok();
  return status;
}

}  // namespace qdx
