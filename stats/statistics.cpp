#include "stats/statistics.h"

#include <string>

#include "log/log.h"
#include "stats/claim.h"
#include "stats/commit.h"
#include "stats/history.h"
#include "stats/logs/follow.h"
#include "stats/merge.h"
#include "stats/messages.h"
#include "util/text_file.h"

namespace qdx {

namespace {

DownloadList list_;
bool ranking_unknown_ = false;
// With HISTORYDAYS: the history as committed so far, and what of the list
// it holds.
HistoryUpdate history_;
bool history_active_ = false;
bool history_unreadable_ = false;  // its "!" line was given
// The ranks chosen during the last save's walk; picked_ while nothing has
// been counted into the list since that save committed it.
TopPick pick_;
bool picked_ = false;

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
      ranking_unknown_ = true;
      return LogMessage("! Unable to read " + data_file + ": " + FailureReason(status));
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
    if (!created) IgnoreStatus(CloseTextReader(&reader));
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

// The download logs' part of the pass: the positions found, and after
// counting, those the commit stores.
struct Logs {
  bool Active = false;   // DOWNLOADLOG lines, and positions that could be read
  bool Counted = false;
  bool Changed = false;  // a download was counted or a position moved
  LogPositions Before;
  LogPositions After;
};

}  // namespace

std::vector<std::string> OwnFiles(const ShortText& data_file, const RunSettings& settings) {
  return {data_file,
          NewDataFileName(data_file),
          LogPositionsFile(data_file),
          NewLogPositionsFile(data_file),
          HistoryFile(data_file),
          NewHistoryFile(data_file),
          CommitRecordName(data_file),
          settings.LogFile,
          settings.ControlFile,
          settings.DisplayFile,
          settings.AnsiFile,
          settings.Utf8File,
          settings.CtrlAFile,
          settings.PipeFile,
          settings.PcbFile,
          settings.AsciiFile,
          settings.HtmlFile,
          settings.JsonFile};
}

namespace {

// Reads the positions (none yet: empty). One that cannot be read, or does
// not read as written, gets one "!" line, and no log is counted tonight:
// nothing twice, and the file stays for the sysop.
Status StartLogs(const ShortText& data_file, const StatisticsInput& settings, Logs* logs) {
  *logs = Logs();
  if (settings.DownloadLogs.empty()) return Status();
  const std::string name = LogPositionsFile(data_file);
  bool found = false;
  std::string unreadable;
  Status status = ReadLogPositions(name, &logs->Before, &found, &unreadable);
  if (!status.ok()) return status;
  if (!unreadable.empty()) return LogMessage("! Unable to read " + name + ": " + unreadable);
  logs->Active = true;
  return Status();
}

// Counts the logs into the list, after QDX.STA.
Status CountLogs(const StatisticsInput& settings, bool* skipped, Logs* logs) {
  if (!logs->Active) return Status();
  LogPassInput input;
  input.Lines = &settings.DownloadLogs;
  input.FromStart = settings.FromStart;
  input.OwnFiles = settings.OwnFiles;
  input.Board = settings.Board;
  std::uint64_t downloads = 0;
  picked_ = false;
  Status status = FollowDownloadLogs(input, logs->Before, RunSink(&list_, skipped), &logs->After, &downloads);
  if (!status.ok()) return status;
  logs->Counted = true;
  logs->Changed = downloads > 0 || logs->After.Specs != logs->Before.Specs;
  return Status();
}

const LogPositions* Positions(const Logs& logs) { return logs.Counted ? &logs.After : nullptr; }

HistoryUpdate* HistoryToSave() { return history_active_ ? &history_ : nullptr; }

// Reads the history that the saves add to. One that cannot be read, or
// does not read as written, gets one "!" line, and nothing is counted
// tonight: a save would have to drop its days or leave tonight's
// downloads out of them. *go false then.
Status StartHistory(const ShortText& data_file, const StatisticsInput& settings, bool* go) {
  *go = true;
  if (settings.HistoryDays <= 0) return Status();
  const std::string name = HistoryFile(data_file);
  std::string unreadable;
  Status status = ReadHistory(name, &history_.Held, &history_.Found, &unreadable);
  if (!status.ok()) return status;
  if (!unreadable.empty()) {
    *go = false;
    history_unreadable_ = true;
    return LogMessage("! Unable to read " + name + ": " + unreadable);
  }
  SettleList(&list_);
  history_.Before = CountsOf(list_);
  history_.Today = settings.Today;
  history_.Keep = settings.HistoryDays;
  history_active_ = true;
  return Status();
}

// Saves when there is no claim (/ND, or a night without QDX.STA): always,
// or only when the logs changed anything.
Status SaveWithoutClaim(const ShortText& data_file, const StatisticsInput& settings, Logs* logs, bool always) {
  bool skipped = false;
  Status status = CountLogs(settings, &skipped, logs);
  if (!status.ok()) return status;
  if (skipped) return LogMessage(kOutOfMemoryNotSavedMessage);
  if (!always && !logs->Changed) return Status();
  return Save(data_file, &list_, nullptr, Positions(*logs), HistoryToSave(), &skipped, &pick_, &picked_);
}

// /ND: QDX.STA is read where it stands, and stays.
Status CountInPlace(const ShortText& data_file, const StatisticsInput& settings, Logs* logs) {
  // The logs are counted without QDX.STA too, which a board that counts its
  // own logs may not have.
  if (logs->Active) {
    FileInfo update;
    Status status = Lookup(kUpdateFile, &update);
    if (!status.ok()) return status;
    if (update.Kind == FileKind::kMissing) return SaveWithoutClaim(data_file, settings, logs, false);
  }
  TextReader reader;
  bool opened = false, skipped = false;
  picked_ = false;
  Status status = MergeUpdateFile(kUpdateFile, kUpdateFile, 0, Growth::kGrowing, &list_, &reader, &opened, &skipped);
  if (!status.ok() || !opened) return status;
  status = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (skipped) return LogMessage(kOutOfMemoryNotSavedMessage);
  return SaveWithoutClaim(data_file, settings, logs, true);
}

// Counts a claim (and, with `logs`, the download logs after it), saves,
// and lets the claim go with the commit or puts it back. *committed: the
// data file holds its downloads (or will, once the next run finishes).
Status CountClaimAndSave(const ShortText& data_file, const StatisticsInput& settings, const LeftoverClaim& what,
                         Logs* logs, bool* committed) {
  Claim claim;
  bool opened = false, skipped = false;
  *committed = false;
  picked_ = false;
  Status status = CountClaimed(what, &list_, &claim, &opened, &skipped);
  if (!status.ok() || !opened) return status;
  if (!skipped && logs != nullptr) status = CountLogs(settings, &skipped, logs);
  if (status.ok() && !skipped)
    status = Save(data_file, &list_, &claim, logs ? Positions(*logs) : nullptr, HistoryToSave(), &skipped, &pick_,
                  &picked_);
  // A save would drop the entries that found no memory, and deleting
  // QDX.STA would lose the downloads that were not counted.
  if (status.ok() && skipped) status = LogMessage(kOutOfMemoryNotSavedMessage);
  status = EndClaim(&claim, status);
  *committed = claim.Committed;
  return status;
}

// Recover, load, count what dead runs left, count QDX.STA, count the logs,
// save.
Status CountAndSave(const ShortText& data_file, const StatisticsInput& settings) {
  Leftovers leftovers;
  Status status = FinishEarlierSave(data_file, &leftovers);
  if (!status.ok()) return status;
  bool loaded = false;
  status = LoadOrCreate(data_file, &loaded);
  if (!status.ok() || !loaded) return status;
  if (settings.MeccaOnly) return Status();
  bool go = true;
  status = StartHistory(data_file, settings, &go);
  if (!status.ok() || !go) return status;

  Logs logs;
  status = StartLogs(data_file, settings, &logs);
  if (!status.ok()) return status;
  if (!settings.DeleteUpdate) return CountInPlace(data_file, settings, &logs);
  if (leftovers.Blocked) return Status();
  for (const LeftoverClaim& claim : leftovers.Claims) {
    status = LogMessage("* Counting " + claim.Shown + " that an earlier run left");
    bool committed = false;
    if (status.ok()) status = CountClaimAndSave(data_file, settings, claim, nullptr, &committed);
    // One that could not be saved is back as QDX.STA, or waits; the list
    // holds its counts, so nothing more is counted into it.
    if (!status.ok() || !committed) return status;
  }
  bool claimed = false, committed = false;
  status = ClaimUpdateFile(data_file, &claimed, !settings.DownloadLogs.empty());
  if (!status.ok()) return status;
  if (!claimed) return logs.Active ? SaveWithoutClaim(data_file, settings, &logs, false) : status;
  return CountClaimAndSave(data_file, settings, LeftoverClaim{ClaimFileName(data_file), 0, true, kUpdateFile}, &logs,
                           &committed);
}

// DAYS: the ranking becomes the window's counts, a list of its own in name
// order as the data file's is. The history is the one the pass committed,
// or the one on disk (a /M run, a control file without HISTORYDAYS).
Status RankWindow(const StatisticsInput& input, const DownloadEntry** ranking) {
  History read;
  const History* history = &history_.Held;
  bool found = history_.Found;
  const std::string name = HistoryFile(input.DataFile);
  if (!history_active_) {
    std::string unreadable;
    Status status = history_unreadable_ ? Status() : ReadHistory(name, &read, &found, &unreadable);
    if (!status.ok()) return status;
    if (history_unreadable_ || !unreadable.empty()) {
      // What the last days hold is not known: the display files stay.
      ranking_unknown_ = true;
      return history_unreadable_ ? Status() : LogMessage("! Unable to read " + name + ": " + unreadable);
    }
    history = &read;
  }
  int held = 0;
  std::vector<NameCount> counts = WindowCounts(*history, found, input.Today, input.Days, &held);
  Status status;
  if (held < input.Days)
    status = LogMessage("! The history holds " + std::to_string(held) + " of the last " + std::to_string(input.Days) +
                        " days: ranking those");
  if (!status.ok()) return status;
  DownloadEntry* head = nullptr;
  DownloadEntry** link = &head;
  for (const NameCount& count : counts) {
    // A count past what an entry holds is held at the top, as the data
    // file's are.
    const std::int32_t shown = count.Count > 2147483647u ? 2147483647 : static_cast<std::int32_t>(count.Count);
    DownloadEntry* entry = NewEntry(count.Name, shown);
    if (entry == nullptr) return OutOfMemoryStatus("the ranking of the last days");
    entry->Next = nullptr;
    *link = entry;
    link = &entry->Next;
  }
  *ranking = head;
  return Status();
}

}  // namespace

StatisticsInput StatisticsInputOf(const ShortText& data_file, const RunSettings& settings) {
  StatisticsInput input;
  input.DataFile = data_file;
  input.MeccaOnly = settings.MeccaOnly;
  input.DeleteUpdate = settings.DeleteUpdate;
  input.FromStart = settings.FromStart;
  input.DownloadLogs = settings.DownloadLogs;
  input.OwnFiles = OwnFiles(data_file, settings);
  input.HistoryDays = settings.HistoryDays;
  input.Days = settings.Days;
  input.Today = Today();
  if (settings.Days == 0 && settings.Excludes.empty() && settings.TopArea.empty() && settings.TopCount > 0 &&
      settings.TopCount <= kTopPickMax)
    input.TopRanks = settings.TopCount;
  return input;
}

Status UpdateStatistics(const StatisticsInput& input, StatisticsResult* result) {
  ReleaseStatistics();
  ResolveNamesWith(input.Board);
  pick_.Ranks = input.TopRanks;
  Status status = input.DataFile.empty() ? Status() : CountAndSave(input.DataFile, input);
  // Counting adds names, and a name at the front moves the head.
  SettleList(&list_);
  result->List = list_.Head;
  if (status.ok() && input.Days > 0 && !input.DataFile.empty() && !ranking_unknown_)
    status = RankWindow(input, &result->List);
  result->RankingUnknown = ranking_unknown_;
  if (status.ok() && picked_ && input.TopRanks > 0 && input.Days == 0 && result->List == list_.Head)
    result->Top = &pick_;
  return status;
}

void ReleaseStatistics() {
  ResetHeldCounts();
  ResolveNamesWith(nullptr);
  ClearList(&list_);
  ranking_unknown_ = false;
  history_ = HistoryUpdate();
  history_active_ = false;
  history_unreadable_ = false;
  pick_ = TopPick();
  picked_ = false;
}

}  // namespace qdx
