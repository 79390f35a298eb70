#include "stats/statistics.h"

#include <cerrno>

#include "log/log.h"
#include "stats/merge.h"

namespace qdx {

DownloadEntry* CurrentList = nullptr;

namespace {

// Data and update files of a large board run to tens of megabytes; each
// buffer refill is a system call.
constexpr std::size_t kBufferSize = 65536;
// QDX.STA is moved here, not deleted, until the new data file is in place,
// so that a failing rename can put it back.
constexpr char kCountedUpdateFile[] = "QDX.STA.counted";

DownloadList list_;

// A data file line as written: the name, one blank, the count, CR LF.
Status WriteEntries(TextWriter* writer, const DownloadList& list) {
  ShortText line;
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    line.assign(EntryName(entry));
    line += ' ';
    line += ZeroPad(entry->Count, 0);
    Status status = WriteLine(writer, line);
    if (!status.ok()) return status;
  }
  return Status();
}

std::string NewDataFileName(const ShortText& data_file) { return data_file + ".new"; }

bool CanOpen(const std::string& name) {
  FileHandle file;
  if (!OpenRead(name, &file).ok()) return false;
  Close(&file);
  return true;
}

// Puts the new data file in place of the old one, taking QDX.STA away in
// the same step as far as the system allows: no moment leaves the counts in
// neither file, and none in both. A run that stops between the two renames
// leaves QDX.STA.counted beside the complete new file; FinishEarlierSave
// completes that.
Status Commit(const std::string& temp, const ShortText& data_file, bool delete_update) {
  Status status;
  if (delete_update) {
    status = Rename(kUpdateFile, kCountedUpdateFile);
    if (!status.ok()) {
      Remove(temp);
      if (!status.Interrupted) status.What = std::string("deleting ") + kUpdateFile;
      return status;
    }
  }
  status = Rename(temp, data_file);
  if (!status.ok()) {
    // When QDX.STA cannot come back either, the new file stays: with
    // QDX.STA.counted it is the only record of this run's downloads.
    if (!delete_update || Rename(kCountedUpdateFile, kUpdateFile).ok()) Remove(temp);
    return status;
  }
  if (delete_update) return Remove(kCountedUpdateFile);
  return Status();
}

// The end of a save that an earlier run did not finish (power loss, or a
// second failure): QDX.STA.counted with the new data file beside it means
// the new file is complete and was not yet renamed; QDX.STA.counted alone
// means the rename happened; a new file alone was never committed, and
// QDX.STA still holds its downloads.
Status FinishEarlierSave(const ShortText& data_file) {
  std::string temp = NewDataFileName(data_file);
  if (!CanOpen(kCountedUpdateFile)) return CanOpen(temp) ? Remove(temp) : Status();
  if (CanOpen(temp)) {
    Status status = LogMessage("* Finishing the save of " + data_file + " that an earlier run left");
    if (status.ok()) status = Rename(temp, data_file);
    if (!status.ok()) return status;
  }
  return Remove(kCountedUpdateFile);
}

}  // namespace

Status LoadDataFile(TextReader* reader, DownloadList* list, bool* skipped) {
  ShortText line;
  bool got = true;
  for (;;) {
    Status status = ReadLine(reader, &line, &got);
    if (status.ok() && !got && !FinishLoad(list)) status = ErrorStatus(ENOMEM, "indexing " + reader->File.Name);
    if (!status.ok() || !got) return status;
    // The rest of the line keeps its trailing blanks; only its first word
    // is the count.
    ShortText name = SplitFirstWord(&line);
    DownloadEntry* entry = NewEntry(name, NumberOrZero(FirstWord(line)));
    if (entry == nullptr) {
      *skipped = true;
      continue;
    }
    if (!AddLoaded(list, entry)) return ErrorStatus(ENOMEM, "indexing " + reader->File.Name);
  }
}

Status SaveDataFile(const ShortText& data_file, const DownloadList& list, bool delete_update, bool* written) {
  *written = false;
  std::string temp = NewDataFileName(data_file);
  FileHandle file;
  if (!CheckWritable(data_file).ok() || !CreateTruncate(temp, &file).ok())
    return LogMessage("! Unable to save new stats");
  TextWriter writer;
  StartTextWriter(file, kBufferSize, &writer);
  Status status = LogMessage("# Writing data file " + data_file);
  if (status.ok()) status = CopyPermissions(data_file, writer.File);
  if (status.ok()) status = WriteEntries(&writer, list);
  if (status.ok()) status = FlushTextWriter(&writer);
  if (status.ok()) status = Sync(writer.File);
  Status closed = Close(&writer.File);
  if (status.ok()) status = closed;
  if (status.ok()) status = Commit(temp, data_file, delete_update);
  else Remove(temp);
  if (status.ok()) *written = true;
  return status;
}

Status UpdateStatistics(const ShortText& data_file, const RunSettings& settings) {
  ReleaseStatistics();
  if (data_file.empty()) return Status();
  Status status = FinishEarlierSave(data_file);
  if (!status.ok()) return status;

  TextReader reader;
  bool created = false;
  if (!OpenTextReader(data_file, kBufferSize, &reader).ok()) {
    // Only a file that does not exist yet is created: one that exists but
    // cannot be read is never emptied.
    FileHandle file;
    if (!CreateNew(data_file, &file).ok()) return LogMessage("! Unable to create " + data_file + "!");
    status = Close(&file);
    if (!status.ok()) return status;
    created = true;
  }
  status = LogMessage("# Reading data file " + data_file);
  if (status.ok() && created) status = OpenTextReader(data_file, kBufferSize, &reader);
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

  bool opened = false;
  status = MergeUpdateFile(&list_, &opened, &skipped);
  if (!status.ok() || !opened) return status;
  CurrentList = list_.Head;
  if (skipped) {
    // A save would drop the entries that found no memory, and deleting
    // QDX.STA would lose the downloads that were not counted.
    return LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  }
  bool written = false;
  return SaveDataFile(data_file, list_, settings.DeleteUpdate, &written);
}

void ReleaseStatistics() {
  ClearList(&list_);
  CurrentList = nullptr;
}

}  // namespace qdx
