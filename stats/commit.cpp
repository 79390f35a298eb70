#include "stats/commit.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "stats/data_file.h"
#include "stats/merge.h"
#include "stats/messages.h"

namespace qdx {

namespace {

// A writer that opened QDX.STA before the claim can still append to the
// claim: it is read again after the new file is written, and the file is
// rewritten when that found lines. After the last pass, what still arrives
// goes back to QDX.STA (the claim's carry-back).
constexpr int kSavePasses = 3;
// The commit record: small, and read whole.
constexpr std::size_t kRecordMax = 16384;
const char kRecordHead[] = "QDXTOP COMMIT";
const char kRecordEnd[] = "END";

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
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

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

// ---- The files beside the new data file ---------------------------------

// What commits with the data file beside it: the download logs' new
// positions (P) and the new history (H), each written whole before the
// commit point and renamed right after the data file, in this order.
struct Beside {
  const LogPositions* Positions = nullptr;
  const std::string* HistoryText = nullptr;
};

// The (new name, name) pairs that a save writes.
std::vector<std::pair<std::string, std::string>> BesideNames(const ShortText& data_file, const Beside& beside) {
  std::vector<std::pair<std::string, std::string>> names;
  if (beside.Positions != nullptr) names.emplace_back(NewLogPositionsFile(data_file), LogPositionsFile(data_file));
  if (beside.HistoryText != nullptr) names.emplace_back(NewHistoryFile(data_file), HistoryFile(data_file));
  return names;
}

// Every file that may stand beside a dead run's new data file.
std::vector<std::pair<std::string, std::string>> AllBesideNames(const ShortText& data_file) {
  return {{NewLogPositionsFile(data_file), LogPositionsFile(data_file)},
          {NewHistoryFile(data_file), HistoryFile(data_file)}};
}

// Written whole before the commit point; *refused: something stands there
// ("! Unable to save new stats" said so). *written: those that stand now,
// which a save that stops here drops before its new data file.
Status WriteBeside(const ShortText& data_file, const Beside& beside, bool* refused, Beside* written) {
  *refused = false;
  *written = Beside();
  for (const auto& [fresh, name] : BesideNames(data_file, beside)) {
    const bool history = fresh == NewHistoryFile(data_file);
    FileHandle file;
    Status status = CreateNew(fresh, &file);
    if (IsOutOfMemory(status) || status.Interrupted) return status;
    if (!status.ok()) {
      *refused = true;
      return LogMessage(kStatsNotSavedMessage);
    }
    status = WriteWholeNewFile(&file, history ? *beside.HistoryText : FormatPositions(*beside.Positions));
    if (!status.ok()) return status;
    if (history) written->HistoryText = beside.HistoryText;
    else written->Positions = beside.Positions;
  }
  return Status();
}

// Each renamed in turn; the first failure is the result, and what stays
// unrenamed the next run puts in place.
Status PutBesideInPlace(const ShortText& data_file, const Beside& beside) {
  Status first;
  for (const auto& [fresh, name] : BesideNames(data_file, beside)) {
    Status status = Rename(fresh, name);
    if (first.ok()) first = status;
  }
  return first;
}

// A save that does not commit drops its new files, those beside first:
// alone, they would read as those of a data file in place. When one cannot
// go, the new data file stays for the next run's recovery, which drops
// them all.
void DropNewFiles(const ShortText& data_file, const std::string& temp, const Beside& beside) {
  bool gone = true;
  auto names = BesideNames(data_file, beside);
  for (auto at = names.rbegin(); at != names.rend(); ++at)
    if (gone) gone = Remove(at->first).ok();
  if (gone) IgnoreStatus(Remove(temp));
}

// What a dead run's new positions and history become: renamed into place
// right after its new data file (kPutInPlace), deleted right before it
// (kDeleted), and, found alone (kNone), renamed into place: they were
// written only once the new data file was whole, and are alone only once
// it went into place.
enum class NewDataFate { kNone, kPutInPlace, kDeleted };
Status FinishEarlierPositions(const ShortText& data_file, NewDataFate fate) {
  for (const auto& [fresh, name] : AllBesideNames(data_file)) {
    FileInfo info;
    Status status = Lookup(fresh, &info);
    // What is not a regular file there was not made by a run: it stays, and
    // refuses the next save of that file.
    if (!status.ok()) return status;
    if (info.Kind != FileKind::kRegular) continue;
    if (fate == NewDataFate::kDeleted) status = Remove(fresh);
    else if (fate == NewDataFate::kNone)
      status = LogMessage("* Finishing the save of " + name + " that an earlier run left");
    if (status.ok() && fate != NewDataFate::kDeleted) status = Rename(fresh, name);
    if (!status.ok()) return status;
  }
  return Status();
}

// ---- The commit ----------------------------------------------------------

// Puts the new data file in place and lets the claim go with it: the one
// commit of the statistics pass (the table in commit.h). The new positions
// and history follow the new data file right after its rename; where the
// commit is undone they go right before it.
Status Commit(const std::string& temp, const ShortText& data_file, Claim* claim, const Beside& beside) {
  if (claim == nullptr) {
    Status status = Rename(temp, data_file);
    if (!status.ok()) {
      DropNewFiles(data_file, temp, beside);
      return status;
    }
    return PutBesideInPlace(data_file, beside);
  }
  CommitRecord record;
  record.Claim = claim->Name;
  record.Length = TextReaderPosition(claim->Reader);
  const std::string record_name = RecordName(data_file);
  Status status = CurrentDirectory(&record.Board);
  // The commit point.
  if (status.ok()) status = WriteRecord(record_name, record);
  if (!status.ok()) {
    DropNewFiles(data_file, temp, beside);
    return status;
  }
  status = Rename(temp, data_file);
  if (!status.ok()) {
    // Undone while the record can go; otherwise the commit stands, and the
    // next run puts the new file in place (and the new positions with it).
    if (Remove(record_name).ok()) DropNewFiles(data_file, temp, beside);
    else claim->Committed = true;
    return status;
  }
  claim->Committed = true;
  // New positions or history that stay unrenamed are put in place by the
  // next run.
  Status placed = PutBesideInPlace(data_file, beside);
  std::string counted;
  status = MarkCounted(data_file, claim, record.Length, &counted);
  if (status.ok()) status = Remove(record_name);
  if (status.ok()) status = FinishCountedClaim(counted, claim, record.Length);
  return status.ok() ? placed : status;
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
  status = MarkRecordedClaim(data_file, record.Board, record.Claim, record.Length);
  return status.ok() ? Remove(record_name) : status;
}

}  // namespace

std::string CommitRecordName(const ShortText& data_file) { return RecordName(data_file); }
std::string NewLogPositionsFile(const std::string& data_file) { return LogPositionsFile(data_file) + ".new"; }
std::string NewHistoryFile(const std::string& data_file) { return HistoryFile(data_file) + ".new"; }

Status Save(const ShortText& data_file, DownloadList* list, Claim* claim, const LogPositions* positions,
            HistoryUpdate* history, bool* skipped, TopPick* pick, bool* picked) {
  if (picked != nullptr) *picked = false;
  std::string temp = NewDataFileName(data_file);
  for (int pass = 1;; ++pass) {
    bool refused = false;
    SettleList(list);
    Status status = WriteNewDataFile(data_file, temp, *list, &refused, pick);
    if (!status.ok() || refused) return status;
    if (claim == nullptr || pass == kSavePasses) break;
    std::uint64_t lines = 0;
    status = CountLateLines(claim, list, skipped, &lines);
    if (!status.ok() || *skipped || lines > 0) {
      Status removed = Remove(temp);
      if (!status.ok() || *skipped) return status;
      if (!removed.ok()) return removed;
      continue;
    }
    break;
  }
  // The history gains what the list counted since its last commit: what
  // this save's data file holds and the history on disk does not.
  History next;
  std::string history_text;
  Beside beside;
  beside.Positions = positions;
  if (history != nullptr) {
    next = history->Held;
    AddCounts(&next, history->Found, history->Today, CountedSince(*list, history->Before), history->Keep);
    history_text = FormatHistory(next);
    beside.HistoryText = &history_text;
  }
  bool refused = false;
  Beside written;
  Status status = WriteBeside(data_file, beside, &refused, &written);
  if (!status.ok() || refused) {
    DropNewFiles(data_file, temp, written);
    return status;
  }
  status = Commit(temp, data_file, claim, beside);
  // The last pass's walk was of the list as it stands and as committed.
  if (status.ok() && pick != nullptr && picked != nullptr) *picked = true;
  if (status.ok() && history != nullptr) {
    history->Held = std::move(next);
    history->Found = true;
    history->Before = CountsOf(*list);
  }
  return status;
}

Status LookAtLeftovers(const ShortText& data_file, std::vector<LeftoverLook>* found) {
  found->clear();
  const std::string temp = NewDataFileName(data_file);
  // The fixed names first (the new data file is the data file's own look's),
  // then the board's own listing for the names that carry a length or
  // another data file's.
  std::vector<std::string> names = {kClaimFile,         kCountedFile, ClaimFileName(data_file),
                                    CommitRecordName(data_file), NewLogPositionsFile(data_file),
                                    NewHistoryFile(data_file)};
  std::vector<std::string> listed;
  Status status = ListNames(".", &listed);
  if (!status.ok()) return status;
  std::sort(listed.begin(), listed.end());
  for (const std::string& name : listed) {
    std::uint64_t length = 0;
    std::string other;
    if (IsCountedFile(data_file, name, &length) || IsOtherDataFilesLeftover(data_file, name, &other))
      names.push_back(name);
  }
  FileInfo fresh, claim;
  status = Lookup(temp, &fresh);
  if (status.ok()) status = Lookup(ClaimFileName(data_file), &claim);
  if (!status.ok()) return status;
  for (const std::string& name : names) {
    LeftoverLook look;
    look.Name = name;
    if (IsOtherDataFilesLeftover(data_file, name, &look.Other)) {
      look.Fate = LeftoverFate::kOtherDataFile;
      found->push_back(std::move(look));
      continue;
    }
    status = Lookup(name, &look.Info);
    if (!status.ok()) return status;
    if (look.Info.Kind == FileKind::kMissing) continue;
    std::uint64_t length = 0;
    const bool counted = IsCountedFile(data_file, name, &length);
    if (look.Info.Kind != FileKind::kRegular) {
      look.Fate = LeftoverFate::kNotRegular;
    } else if (name == kClaimFile || name == ClaimFileName(data_file)) {
      look.Fate = LeftoverFate::kCountClaim;
    } else if (counted) {
      look.Fate = look.Info.Size > length ? LeftoverFate::kCountRest : LeftoverFate::kDeleteCounted;
      look.From = length;
    } else if (name == kCountedFile) {
      look.Fate = IsRegular(fresh) && !IsRegular(claim) ? LeftoverFate::kFinishSave : LeftoverFate::kForTheSysop;
    } else {
      look.Fate = LeftoverFate::kFinishSave;
    }
    found->push_back(std::move(look));
  }
  return Status();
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
  if (IsRegular(counted) && IsRegular(fresh) && !IsRegular(record) && !IsRegular(claim)) {
    // Left by an earlier version, which committed by renaming its claim to
    // this name before it renamed the new data file: finished as it would
    // have. (A claim of this version beside it would make the new data
    // file this version's, and uncommitted.)
    status = LogMessage("* Finishing the save of " + data_file + " that an earlier run left");
    if (status.ok()) status = Rename(temp, data_file);
    if (status.ok()) status = FinishEarlierPositions(data_file, NewDataFate::kPutInPlace);
    if (status.ok()) status = Remove(kCountedFile);
    if (!status.ok()) return status;
    fresh = FileInfo();
    counted = FileInfo();
  }
  if (IsRegular(record)) {
    status = FinishRecord(data_file, record_name, fresh);
    // The claim it names is a counted file now.
    if (status.ok()) status = Lookup(claim_name, &claim);
    if (status.ok()) status = Lookup(kClaimFile, &old_claim);
    if (status.ok()) status = Lookup(kCountedFile, &counted);
  } else if (IsRegular(fresh)) {
    // No record: never committed. The positions that belong to it go
    // first: alone, they would read as those of a data file in place.
    status = FinishEarlierPositions(data_file, NewDataFate::kDeleted);
    if (status.ok()) status = Remove(temp);
  }
  if (status.ok() && IsRegular(counted)) {
    // The earlier version's counted file alone: its data file's after its
    // rename, or another control file's before it (the name says not
    // whose, and taking it would lose that save): left for the sysop.
    status = LogMessage(std::string("! Remove ") + kCountedFile +
                        " once every control file of this board has run: an earlier version left it");
  }
  // Positions alone: their data file went into place.
  if (status.ok()) status = FinishEarlierPositions(data_file, NewDataFate::kNone);
  if (status.ok()) status = FinishCountedFiles(data_file, leftovers);
  if (!status.ok() || *blocked) return status;
  return TakeStandingClaims(data_file, claim, old_claim, leftovers);
}

}  // namespace qdx
