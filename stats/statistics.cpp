#include "stats/statistics.h"

#include <string>

#include "log/log.h"
#include "stats/claim.h"
#include "stats/merge.h"
#include "util/text_file.h"

namespace qdx {

DownloadEntry* CurrentList = nullptr;
bool RankingUnknown = false;

namespace {

DownloadList list_;

// /ND: QDX.STA is read where it stands, and stays.
Status CountInPlace(const ShortText& data_file, LogPass* logs) {
  TextReader reader;
  bool opened = false, skipped = false;
  // The logs are counted without QDX.STA too, which a board that counts its
  // own logs may not have.
  if (logs->Active) {
    FileInfo update;
    Status status = Lookup(kUpdateFile, &update);
    if (!status.ok()) return status;
    if (update.Kind == FileKind::kMissing) return SaveLogs(data_file, &list_, logs, false);
  }
  Status status = MergeUpdateFile(kUpdateFile, kUpdateFile, 0, Growth::kGrowing, &list_, &reader, &opened, &skipped);
  if (!status.ok() || !opened) return status;
  status = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (skipped) return LogMessage("! Out of memory: stats not saved, QDX.STA kept");
  if (logs->Active) return SaveLogs(data_file, &list_, logs, true);
  return SaveUnclaimed(data_file, &list_);
}

// Loads the data file, creating it when it does not exist yet. *loaded
// false: a message said why not, and nothing else may be touched.
Status LoadOrCreate(const ShortText& data_file, bool* loaded) {
  *loaded = false;
  TextReader reader;
  bool created = false;
  Status status = OpenTextReader(data_file, kDataBufferSize, &reader, kDataLineMax);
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
  HeldCount held;
  status = LoadDataFile(&reader, &list_, &skipped, &held);
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  if (held.Any) status = ReportHeldCount(held.Name);
  if (!status.ok()) return status;
  *loaded = true;
  return Status();
}

Status CountAndSave(const ShortText& data_file, const RunSettings& settings) {
  Leftovers leftovers;
  Status status = FinishEarlierSave(data_file, &leftovers);
  if (!status.ok()) return status;
  bool loaded = false;
  status = LoadOrCreate(data_file, &loaded);
  if (!status.ok() || !loaded) return status;
  CurrentList = list_.Head;
  if (settings.MeccaOnly) return Status();

  LogPass logs;
  status = StartLogPass(settings, data_file, &logs);
  if (!status.ok()) return status;
  if (!settings.DeleteUpdate) return CountInPlace(data_file, &logs);
  if (leftovers.Blocked) return Status();
  for (const LeftoverClaim& claim : leftovers.Claims) {
    status = LogMessage("* Counting " + claim.Shown + " that an earlier run left");
    bool committed = false;
    if (status.ok()) status = CountClaim(data_file, &list_, claim, &committed);
    // One that could not be saved is back as QDX.STA, or waits; the list
    // holds its counts, so nothing more is counted into it.
    if (!status.ok() || !committed) return status;
  }
  bool claimed = false, committed = false;
  status = ClaimUpdateFile(data_file, &claimed, !settings.DownloadLogs.empty());
  if (!status.ok()) return status;
  if (!claimed) return logs.Active ? SaveLogs(data_file, &list_, &logs, false) : status;
  return CountClaim(data_file, &list_, LeftoverClaim{ClaimFileName(data_file), 0, true, kUpdateFile}, &committed,
                    &logs);
}

}  // namespace

Status UpdateStatistics(const ShortText& data_file, const RunSettings& settings) {
  ReleaseStatistics();
  if (data_file.empty()) return Status();
  Status status = CountAndSave(data_file, settings);
  // Counting adds names, and a name at the front moves the head.
  CurrentList = list_.Head;
  return status;
}

void ReleaseStatistics() {
  ResetHeldCounts();
  ClearList(&list_);
  CurrentList = nullptr;
  RankingUnknown = false;
}

}  // namespace qdx
