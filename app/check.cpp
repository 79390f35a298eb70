#include "app/check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/control_file.h"
#include "platform/console.h"
#include "platform/dir.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "stats/areas.h"
#include "stats/claim.h"
#include "stats/commit.h"
#include "stats/data_file.h"
#include "stats/history.h"
#include "stats/logs/follow.h"
#include "stats/logs/formats.h"
#include "stats/logs/positions.h"
#include "stats/statistics.h"
#include "topten/top_ten.h"
#include "util/text.h"
#include "util/text_file.h"

namespace qdx {

namespace {

// The run's fixed name, the update file; the names of what a run that
// stopped in the middle leaves are the statistics pass's (stats/claim.h).
constexpr char kUpdateFile[] = "QDX.STA";
constexpr std::size_t kBufferSize = 65536;
// What the check says of each file of a save that a run left half done.
constexpr char kStoppedSave[] = "left by a run that stopped; the run finishes or undoes that save first";

// What the run does with a file of the table below.
enum class FileRole {
  kData,     // read, then replaced through NAME.new
  kUpdate,   // counted: claimed (renamed), then deleted with the save
  kDisplay,  // a display form: created or replaced whole
  kLog,      // appended to, or created
};

// The files a run touches, one row each: a new display form or a new input
// of the run is a row here. Keyword names the control line that names the
// file (nullptr: the fixed name QDX.STA).
struct CheckedFile {
  const char* Label;
  const char* Keyword;
  FileRole Role;
  bool Optional = false;  // listed only when named
};

constexpr CheckedFile kFiles[] = {
    {"data file", "QDXSTATFILE", FileRole::kData},
    {"update file", nullptr, FileRole::kUpdate},
    {"display file", "TOPTEN", FileRole::kDisplay},
    {"ANSI file", "TOPTENANSI", FileRole::kDisplay},
    {"UTF-8 file", "TOPTENUTF8", FileRole::kDisplay, true},
    {"Ctrl-A file", "TOPTENCTRLA", FileRole::kDisplay, true},
    {"pipe-code file", "TOPTENPIPE", FileRole::kDisplay, true},
    {"@X file", "TOPTENPCB", FileRole::kDisplay, true},
    {"ASCII file", "TOPTENASCII", FileRole::kDisplay, true},
    {"web page", "TOPTENHTML", FileRole::kDisplay, true},
    {"JSON file", "TOPTENJSON", FileRole::kDisplay, true},
    {"log file", "LOGFILE", FileRole::kLog},
};

struct Report {
  std::string Text;
  bool WholeJob = true;
  Status Failed;  // an interruption or no memory: the report stops

  void Line(const std::string& line) { Text += line + "\n"; }
  void Fine(const std::string& line) { Line("  " + line); }
  void Wrong(const std::string& line) {
    Line("! " + line);
    WholeJob = false;
  }
  // A failure that is no finding of the check but ends it.
  bool Ends(const Status& status) {
    if (status.Interrupted || IsOutOfMemory(status)) Failed = status;
    return !Failed.ok();
  }
};

ShortText NameOf(const CheckedFile& file, const RunSettings& settings) {
  if (file.Keyword == nullptr) return kUpdateFile;
  const ControlKeyword* keyword = FindControlKeyword(file.Keyword);
  return keyword == nullptr ? ShortText() : keyword->Show(settings);
}

// In the words of the run's own "!" lines.
std::string Reason(const Status& status) { return FailureReason(status); }

std::string Lines(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

// The lines a merge would count (from byte `start` on): blanks around a
// name are no part of it, and a line of none is no download.
Status CountLines(const std::string& name, std::uint64_t* lines, std::uint64_t start = 0) {
  *lines = 0;
  TextReader reader;
  Status status = OpenTextReader(name, kBufferSize, &reader);
  if (!status.ok()) return status;
  if (start > 0) StartTextReaderAt(&reader, start);
  ShortText scratch;
  std::string_view line;
  bool got = true;
  while ((status = ReadLineView(&reader, &scratch, &line, &got)).ok() && got)
    if (!TrimBlanks(line).empty()) ++*lines;
  Status closed = CloseTextReader(&reader);
  return status.ok() ? closed : status;
}

// What stands under a name that is not a regular file, in the words of the
// run's own messages.
std::string OtherKind(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kLink:
      return FailureReason(NotRegularStatus(NodeKind::kLink, std::string()));
    default:
      return "not a regular file (a pipe, a device or a socket)";
  }
}

std::string OtherKind(const FileInfo& info) { return OtherKind(info.Kind); }

// ---- The control file ---------------------------------------------------

// The length of the longest keyword that the word begins with and that is
// followed by no letter there ("TOPTEN=TOPTEN.BBS", "TOP50"); 0 for none.
std::size_t GluedKeyword(const ShortText& upper) {
  std::size_t longest = 0;
  for (const ControlKeyword& keyword : ControlKeywords()) {
    std::string_view name = keyword.Name;
    if (upper.size() <= name.size() || !upper.starts_with(name)) continue;
    char next = upper[name.size()];
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')) continue;
    longest = std::max(longest, name.size());
  }
  return longest;
}

// Letters to change, add, drop or swap to make one word of the other.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> before(b.size() + 1), row(b.size() + 1), last(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    last = before;
    before = row;
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({before[j] + 1, row[j - 1] + 1, before[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], last[j - 2] + 1);
    }
  }
  return row[b.size()];
}

// A keyword of this program one or two letters away from the word.
const char* NearKeyword(const ShortText& upper) {
  const char* nearest = nullptr;
  std::size_t best = 3;
  for (const ControlKeyword& keyword : ControlKeywords()) {
    std::size_t d = Distance(upper, keyword.Name);
    // A short keyword is close to too many words to guess at.
    if (d < best && d * 3 < std::string_view(keyword.Name).size()) {
      best = d;
      nearest = keyword.Name;
    }
  }
  return nearest;
}

void ReportLine(const LineOutcome& line, Report* report) {
  std::string head = "line " + std::to_string(line.Number) + " sets nothing: ";
  if (line.Effect == LineEffect::kRefused) {
    std::string value = line.Rest.empty() ? ", and the line has none" : ", not \"" + line.Rest + "\"";
    report->Wrong(head + line.Keyword->Name + " takes " + line.Keyword->Takes + value);
    return;
  }
  // The download counter's keywords share the file: a word that is none of
  // this program's is no mistake of itself, so only a hint is given.
  ShortText upper = UpperCase(line.Word);
  std::string what = head + "\"" + line.Word + "\" is not a keyword of this program";
  if (std::size_t glued = GluedKeyword(upper)) {
    std::string keyword = upper.substr(0, glued);
    report->Fine(what + "; if " + keyword + " is meant, put a blank between it and its value");
  } else if (const char* near = NearKeyword(upper)) {
    report->Fine(what + " (did you mean " + near + "?)");
  } else if (!(upper[0] >= 'A' && upper[0] <= 'Z')) {
    report->Fine(what);
  } else {
    report->Fine(what + " (perhaps one of the download counter's)");
  }
}

// A keyword of a file that is listed only when named (the further display
// forms), so that a board that names none reads as before.
bool IsOptional(std::string_view keyword) {
  for (const CheckedFile& row : kFiles)
    if (row.Keyword != nullptr && keyword == row.Keyword) return row.Optional;
  return false;
}

void ReportSettings(const RunSettings& settings, Report* report) {
  report->Line("Settings as read:");
  for (const ControlKeyword& keyword : ControlKeywords()) {
    ShortText value = keyword.Show(settings);
    if (value.empty() && (keyword.Repeats || keyword.ShownWhenSet || IsOptional(keyword.Name))) continue;
    report->Fine(PadRight(keyword.Name, 12) + (value.empty() ? "(none)" : value));
  }
  std::string switches;
  if (settings.MeccaOnly) switches += " /M";
  if (!settings.DeleteUpdate) switches += " /ND";
  if (settings.FromStart) switches += " --from-start";
  if (!switches.empty()) report->Fine(PadRight("switches", 11) + switches);
}

// ---- The files ----------------------------------------------------------

void CheckData(const std::string& label, const std::string& name, const RunSettings& settings, const FileInfo& info,
               Report* report) {
  const std::string what = label + " " + name + ": ";
  const std::string kept = "; the run would leave QDX.STA and the display files as they are";
  if (info.Kind == FileKind::kMissing) {
    Status status = CheckCreatable(name);
    if (report->Ends(status)) return;
    if (status.ok()) report->Fine(what + "missing, will be created: the ranking starts empty");
    else report->Wrong(what + "missing, and cannot be created: " + Reason(status));
    return;
  }
  if (info.Kind != FileKind::kRegular) {
    report->Wrong(what + OtherKind(info) + ", which the run cannot read" + kept);
    return;
  }
  FileHandle file;
  Status status = OpenRead(name, &file);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong(what + "cannot be read: " + Reason(status) + kept);
    return;
  }
  // Opened only to see that it can be: nothing was read or written.
  IgnoreStatus(Close(&file));
  if (settings.MeccaOnly) {
    report->Fine(what + "read, not replaced (/M)");
    return;
  }
  // A save writes NAME.new beside it, created where nothing of that name
  // stands, and renames it over the data file.
  const std::string fresh = name + ".new";
  const std::string unsaved = "read, but cannot be replaced: ";
  const std::string after = "; QDX.STA would be kept for a later run";
  FileInfo beside;
  status = CheckWritable(name);
  if (status.ok()) status = Lookup(fresh, &beside);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong(what + unsaved + Reason(status) + after);
  } else if (beside.Kind != FileKind::kMissing && beside.Kind != FileKind::kRegular) {
    report->Wrong(what + unsaved + fresh + " stands in the way, " + OtherKind(beside) + after);
  } else if (!(status = CheckCreatable(fresh)).ok()) {
    if (report->Ends(status)) return;
    report->Wrong(what + unsaved + "no room to create " + fresh + " beside it: " + Reason(status) + after);
  } else {
    report->Fine(what + "read, then replaced through " + fresh);
    if (beside.Kind == FileKind::kRegular)
      report->Fine(fresh + ": " + kStoppedSave);
  }
}

void CheckUpdate(const std::string& label, const std::string& name, const RunSettings& settings,
                 const FileInfo& info, Report* report) {
  const std::string what = label + " " + name + ": ";
  if (settings.DataFile.empty()) {
    report->Fine(what + "not read, since no data file is named");
    return;
  }
  if (settings.MeccaOnly) {
    report->Fine(what + "not read (/M)");
    return;
  }
  if (info.Kind == FileKind::kMissing) {
    // A board that counts its own logs may have no counter writing QDX.STA.
    if (!settings.DownloadLogs.empty()) report->Fine(what + "missing, not needed: the download logs are counted");
    else report->Fine(what + "missing: no downloads to count yet");
    return;
  }
  if (info.Kind != FileKind::kRegular) {
    report->Wrong(what + OtherKind(info) + ", which the run cannot read");
    return;
  }
  std::uint64_t lines = 0;
  Status status = CountLines(name, &lines);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong(what + "cannot be read: " + Reason(status) + "; the run would leave it as it is");
    return;
  }
  std::string counted = what + Lines(lines) + " to count";
  if (!settings.DeleteUpdate) {
    report->Fine(counted + "; read in place and kept (/ND)");
    return;
  }
  // The claim renames it in its directory, the current one.
  status = CheckCreatable(ClaimFileName(settings.DataFile));
  if (report->Ends(status)) return;
  if (status.ok()) report->Fine(counted + "; claimed, then deleted once the counts are saved");
  else report->Wrong(counted + ", but it cannot be claimed: " + Reason(status));
}

// A display form, as the display pass's own rule finds it.
void CheckDisplay(const CheckedFile& row, const std::string& name, Report* report) {
  const std::string what = std::string(row.Label) + " " + name + ": ";
  const DisplayOutcome outcome = LookAtDisplayFile(name);
  if (report->Ends(outcome.Reason)) return;
  const bool beside = outcome.Subject != name;
  const std::string reason = Reason(outcome.Reason);
  switch (outcome.Write) {
    case DisplayWrite::kCreated:
      report->Fine(what + "created");
      return;
    case DisplayWrite::kReplaced:
      report->Fine(what + "replaced");
      return;
    case DisplayWrite::kInPlace:
      report->Fine(what + OtherKind(outcome.Found) + "; written where it leads");
      return;
    case DisplayWrite::kRefused:
      if (beside)
        report->Wrong(what + "cannot be replaced: " + outcome.Subject + " stands in the way, " +
                      OtherKind(outcome.Found) + "; the run leaves " + name + " as it is");
      else
        report->Wrong(what + OtherKind(outcome.Found) + ", which the run will not write");
      return;
    case DisplayWrite::kFails:
      break;
  }
  if (beside && outcome.Found == FileKind::kOther)
    report->Wrong(what + "cannot be replaced: " + outcome.Subject + " cannot be looked at: " + reason);
  else if (beside)
    report->Wrong(what + "cannot be replaced: no room to create " + outcome.Subject + " beside it: " + reason);
  else if (outcome.Found == FileKind::kMissing)
    report->Wrong(what + "missing, and cannot be created: " + reason);
  else if (outcome.Found == FileKind::kDirectory)
    report->Wrong(what + "a directory, which the run cannot write");
  else if (outcome.Found == FileKind::kRegular)
    report->Wrong(what + "cannot be written: " + reason);
  else
    report->Wrong(what + "cannot be looked at: " + reason);
}

// The log: appended to, or created; one that is no regular file is left
// alone while the run logs to the console only.
void CheckLog(const CheckedFile& row, const std::string& name, const FileInfo& info, Report* report) {
  const std::string what = std::string(row.Label) + " " + name + ": ";
  Status status;
  if (info.Kind == FileKind::kMissing) {
    status = CheckCreatable(name);
    if (report->Ends(status)) return;
    if (status.ok()) report->Fine(what + "created");
    else report->Wrong(what + "missing, and cannot be created: " + Reason(status));
    return;
  }
  if (info.Kind == FileKind::kDirectory) {
    report->Wrong(what + "a directory, which the run cannot write");
    return;
  }
  if (info.Kind != FileKind::kRegular) {
    report->Wrong(what + OtherKind(info) + ", which the run will not write");
    return;
  }
  status = CheckWritable(name);
  if (report->Ends(status)) return;
  if (status.ok()) report->Fine(what + "appended to");
  else report->Wrong(what + "cannot be written: " + Reason(status));
}

void CheckFile(const CheckedFile& row, const RunSettings& settings, Report* report) {
  const std::string name = NameOf(row, settings);
  if (name.empty() && row.Optional) return;
  if (name.empty()) {
    std::string named = std::string(row.Label) + ": none is named (" + row.Keyword + ")";
    if (row.Role == FileRole::kData) report->Wrong(named + "; the run keeps no counts");
    else if (row.Role == FileRole::kLog) report->Fine(named + "; messages go to the console only");
    else report->Fine(named);
    return;
  }
  FileInfo info;
  Status status = Lookup(name, &info);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong(std::string(row.Label) + " " + name + ": cannot be looked at: " + Reason(status));
    return;
  }
  switch (row.Role) {
    case FileRole::kData:
      CheckData(row.Label, name, settings, info, report);
      break;
    case FileRole::kUpdate:
      CheckUpdate(row.Label, name, settings, info, report);
      break;
    case FileRole::kDisplay:
      CheckDisplay(row, name, report);
      break;
    case FileRole::kLog:
      CheckLog(row, name, info, report);
      break;
  }
}

// What a run that stopped in the middle left: the next run deals with it
// before anything else. Only looked at and read.
// What the run would do with what a stopped run left, as the commit's own
// table says.
void CheckLeftovers(const RunSettings& settings, Report* report) {
  if (settings.DataFile.empty()) return;
  std::vector<LeftoverLook> found;
  Status status = LookAtLeftovers(settings.DataFile, &found);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong("the board directory: cannot be looked at: " + Reason(status));
    return;
  }
  for (const LeftoverLook& look : found) {
    const std::string& name = look.Name;
    std::uint64_t lines = 0;
    switch (look.Fate) {
      case LeftoverFate::kOtherDataFile:
        report->Fine(name + ": left for the control file that names " + look.Other + "; the run leaves it alone");
        break;
      case LeftoverFate::kNotRegular:
        report->Fine(name + ": " + OtherKind(look.Info) + "; the run leaves it alone");
        break;
      case LeftoverFate::kDeleteCounted:
        report->Fine(name + ": counted; the run deletes it once QDX no longer holds it open");
        break;
      case LeftoverFate::kFinishSave:
        report->Fine(name + ": " + kStoppedSave);
        break;
      case LeftoverFate::kForTheSysop:
        report->Wrong(name + ": left by an earlier version, which names no data file; the run leaves it, to be"
                             " removed once every control file of this board has run");
        break;
      case LeftoverFate::kCountClaim:
      case LeftoverFate::kCountRest:
        status = CountLines(name, &lines, look.From);
        if (report->Ends(status)) return;
        if (!status.ok()) report->Wrong(name + ": cannot be read: " + Reason(status));
        else if (look.Fate == LeftoverFate::kCountClaim)
          report->Fine(name + ": " + Lines(lines) + " that a run which stopped claimed; counted first");
        else
          report->Fine(name + ": " + Lines(lines) + " past the " + std::to_string(look.From) +
                       " bytes counted; counted first");
        break;
    }
    if (!report->Failed.ok()) return;
  }
}

// ---- The download logs --------------------------------------------------

// The characters of a format word, for the words tried in NearFormat.
constexpr std::string_view kFormatLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
// A longer word is no slip of the keys over a format word, and the words two
// letters away from one grow with the square of its length.
constexpr std::size_t kFormatWordMax = 20;

// Calls is_near on each word one letter changed, added, dropped or swapped
// away from word, until it says yes; true when it did.
template <typename IsNear>
bool AnyWordAway(const std::string& word, const IsNear& is_near) {
  for (std::size_t i = 0; i <= word.size(); ++i) {
    for (char letter : kFormatLetters) {
      std::string added = word;
      added.insert(i, 1, letter);
      if (is_near(added)) return true;
      if (i == word.size() || letter == word[i]) continue;
      std::string changed = word;
      changed[i] = letter;
      if (is_near(changed)) return true;
    }
    if (i == word.size()) break;
    std::string dropped = word;
    dropped.erase(i, 1);
    if (is_near(dropped)) return true;
    if (i + 1 == word.size()) continue;
    std::string swapped = word;
    std::swap(swapped[i], swapped[i + 1]);
    if (is_near(swapped)) return true;
  }
  return false;
}

// The format word one or two letters away from a refused one, in lower
// case as the lines are written, or "" for none. The format words are the
// log reader's own: the words near this one are put to ParseLogFormat,
// closest first, and kept by NearKeyword's rule.
std::string NearFormat(std::string_view word) {
  const ShortText upper = UpperCase(word);
  if (upper.size() > kFormatWordMax || upper.starts_with("TEMPLATE:")) return "";
  std::string near, why;
  LogFormat format;
  auto is_format = [&](const std::string& edit, std::size_t away) {
    if (edit.size() <= away * 3 || !ParseLogFormat(edit, &format, &why) || format.Kind == LogFormatKind::kTemplate)
      return false;
    near = LowerCase(edit);
    return true;
  };
  if (AnyWordAway(upper, [&](const std::string& edit) { return is_format(edit, 1); }) ||
      AnyWordAway(upper, [&](const std::string& once) {
        return AnyWordAway(once, [&](const std::string& edit) { return is_format(edit, 2); });
      }))
    return near;
  return "";
}

std::string Downloads(std::uint64_t n) {
  return n == 1 ? std::string("1 of them a download") : std::to_string(n) + " of them downloads";
}

// What the run would read of one file, and from where.
std::string FileLine(const LogLineSurvey& line, const LogFileSurvey& file, bool from_start) {
  const std::string what = "download log " + file.Path + ": ";
  if (file.AtEnd) return what + (line.Known ? "" : "first night: ") + "counting starts at its end";
  std::string from = file.From > 0 ? "from byte " + std::to_string(file.From)
                     : !line.Known && from_start ? std::string("from its start (--from-start)")
                                                 : std::string("from its start");
  if (file.Lines == 0) return what + "no complete line to count " + from;
  return what + Lines(file.Lines) + " to count " + from + ", " + Downloads(file.Downloads);
}

// The logs as the run would read them tonight, through the run's own pass
// over them: the same files from the same positions, with the run's own
// "!" lines.
void CheckDownloadLogs(const RunSettings& settings, Report* report) {
  if (settings.DownloadLogs.empty()) return;
  report->Line("Download logs:");
  auto named = [](const DownloadLogLine& line) { return "DOWNLOADLOG " + line.Format + " " + line.Path; };
  if (settings.DataFile.empty() || settings.MeccaOnly) {
    const char* why = settings.MeccaOnly ? ": not read (/M)" : ": not read, since no data file is named";
    for (const DownloadLogLine& line : settings.DownloadLogs) report->Fine(named(line) + why);
    return;
  }
  const std::string name = LogPositionsFile(settings.DataFile);
  LogPositions positions;
  bool found = false;
  std::string unreadable;
  Status status = ReadLogPositions(name, &positions, &found, &unreadable);
  if (report->Ends(status)) return;
  if (!unreadable.empty()) {
    // In the run's words: the open refuses a link or a directory itself.
    report->Wrong("positions file " + name + ": cannot be read: " + unreadable +
                  "; the run would count no download log");
    return;
  }
  report->Fine("positions file " + name + (found ? ": read"
                                                 : ": missing, will be created with the data file"));
  std::vector<LogLineSurvey> survey;
  LogPassInput input;
  input.Lines = &settings.DownloadLogs;
  input.FromStart = settings.FromStart;
  input.OwnFiles = OwnFiles(settings.DataFile, settings);
  // The areas tell a web download cut off from a whole one, as in the run
  // (their own lines are the areas' part of the report).
  BoardFiles board;
  std::vector<std::string> unread;
  status = ReadBoardFiles(settings.FileAreas, &board, &unread);
  if (report->Ends(status)) return;
  input.Board = &board;
  LogPositions after;
  std::uint64_t downloads = 0;
  status = FollowDownloadLogs(input, positions, SurveySink(&survey), &after, &downloads);
  if (report->Ends(status)) return;
  if (!status.ok()) {
    report->Wrong("download logs: cannot be read: " + Reason(status) + "; the run would stop there");
    return;
  }
  for (std::size_t i = 0; i < survey.size(); ++i) {
    const DownloadLogLine& line = settings.DownloadLogs[i];
    const LogLineSurvey& seen = survey[i];
    std::size_t said = 0;
    auto say_until = [&](std::size_t until) {
      for (; said < until; ++said) report->Wrong(seen.Problems[said].substr(2));
    };
    if (!seen.FormatRead) {
      // The refused word is said first; a near miss gets a keyword's hint.
      const std::string near = NearFormat(line.Format);
      if (!near.empty() && !seen.Problems.empty())
        report->Wrong(seen.Problems[said++].substr(2) + " (did you mean " + near + "?)");
      say_until(seen.Problems.size());
      continue;
    }
    std::string format = "read by its template";
    if (seen.Kind != LogFormatKind::kTemplate) {
      format = "read in the " + LowerCase(line.Format) + " format";
    }
    if (seen.Repeated) {
      report->Fine(named(line) + ": " + format + ", the same logs as an earlier line: read there");
      continue;
    }
    report->Fine(named(line) + ": " + format);
    for (const LogFileSurvey& file : seen.Files) {
      say_until(file.After);
      report->Fine(FileLine(seen, file, settings.FromStart));
    }
    say_until(seen.Problems.size());
    if (!seen.Files.empty() || !seen.Problems.empty()) continue;
    if (seen.Missing) report->Fine("download log " + line.Path + ": missing: nothing to count");
    else if (seen.Elsewhere > 0) report->Fine("download log " + line.Path + ": its files are read for an earlier line");
    else report->Fine("download log " + line.Path + ": no file matches: nothing to count");
  }
}

// The file areas as tonight's run reads them: each with its files and
// descriptions, the run's "!" lines, and the names of the data file's top
// that no area's file is (counted as they come, without area or
// description).
void CheckFileAreas(const RunSettings& settings, Report* report) {
  if (settings.FileAreas.empty() && settings.TopArea.empty()) return;
  report->Line("File areas:");
  BoardFiles board;
  std::vector<std::string> problems;
  Status status = ReadBoardFiles(settings.FileAreas, &board, &problems);
  if (report->Ends(status)) return;
  for (const std::string& problem : problems) report->Wrong(problem.substr(2));
  for (const FileArea& area : board.Areas) {
    const std::size_t files = area.Files.size();
    report->Fine("area " + PrintableName(area.Name) + ": " + PrintableName(area.Directory) + ": " +
                 std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(area.Descriptions) +
                 (area.Descriptions == 1 ? " description" : " descriptions"));
  }
  if (!settings.TopArea.empty() && !HasArea(board, settings.TopArea))
    report->Wrong("TOPAREA names no file area: " + PrintableName(settings.TopArea) +
                  "; the run would leave the display files as they are");
  if (settings.DataFile.empty() || board.Areas.empty()) return;
  TextReader reader;
  status = OpenTextReader(settings.DataFile, kDataBufferSize, &reader, kDataLineMax);
  if (report->Ends(status) || !status.ok()) return;
  DownloadList list;
  bool skipped = false;
  status = LoadDataFile(&reader, &list, &skipped);
  IgnoreStatus(CloseTextReader(&reader));
  if (!report->Ends(status) && status.ok()) {
    TopSlots slots;
    const RankFilter filter{&board, &settings.Excludes, ShortText()};
    SelectTop(list.Head, settings.TopCount, &slots, &filter);
    std::string missing;
    std::string scratch;
    for (int r = 1; r <= settings.TopCount; ++r) {
      const DownloadEntry* entry = slots[static_cast<std::size_t>(r)];
      const FileArea* area = nullptr;
      if (entry == nullptr || FindBoardFile(board, StripPath(EntryName(entry)), &area, &scratch) != nullptr) continue;
      missing = Cap(missing + (missing.empty() ? "" : ", ") + PrintableName(StripPath(EntryName(entry))));
    }
    if (!missing.empty()) report->Fine("in the top but in no file area: " + missing);
  }
  ClearList(&list);
}

}  // namespace

// The history as it stands (the days it covers, the first of them) and what
// DAYS would rank from it tonight, in the run's words where the run says
// something.
void CheckHistory(const RunSettings& settings, Report* report) {
  if ((settings.HistoryDays <= 0 && settings.Days <= 0) || settings.DataFile.empty()) return;
  const std::string name = HistoryFile(settings.DataFile);
  History history;
  bool found = false;
  std::string unreadable;
  Status status = ReadHistory(name, &history, &found, &unreadable);
  if (report->Ends(status)) return;
  const bool counted = settings.HistoryDays > 0 && !settings.MeccaOnly;
  if (!unreadable.empty()) {
    report->Wrong("history file " + name + ": cannot be read: " + unreadable +
                  (counted ? "; the run would count nothing" : "; the run would leave the display files as they are"));
    return;
  }
  const std::int32_t today = Today();
  if (!found) {
    report->Fine("history file " + name + (counted ? ": missing, will be created with the data file"
                                                   : ": missing: no day is held"));
  } else {
    const std::int32_t days = std::max(0, today - history.From + 1);
    report->Fine("history file " + name + ": read: " + std::to_string(days) + (days == 1 ? " day" : " days") +
                 " held, from " + DayText(history.From) + ", " + std::to_string(history.Days.size()) +
                 " of them with downloads" +
                 (counted ? "; keeps the last " + std::to_string(settings.HistoryDays) : std::string()));
  }
  if (settings.Days <= 0) return;
  int held = 0;
  const std::vector<NameCount> window = WindowCounts(history, found, today, settings.Days, &held);
  std::uint64_t downloads = 0;
  for (const NameCount& count : window) downloads += count.Count;
  report->Fine("DAYS " + std::to_string(settings.Days) + ": the display ranks " + DayText(today - settings.Days + 1) +
               " to " + DayText(today) + ": " + std::to_string(window.size()) +
               (window.size() == 1 ? " file, " : " files, ") + std::to_string(downloads) +
               (downloads == 1 ? " download" : " downloads") + " so far");
  if (held < settings.Days)
    report->Wrong("The history holds " + std::to_string(held) + " of the last " + std::to_string(settings.Days) +
                  " days: ranking those");
}

std::string CheckReport(RunSettings settings, bool* whole_job, Status* failed) {
  Report report;
  const std::string control = settings.ControlFile.empty() ? std::string("standard input") : settings.ControlFile;
  report.Line("Checking the board with " + control + "; nothing is changed.");
  Status opening;
  std::vector<LineOutcome> unset;
  Status status = ReadControlLines(&settings, &opening, &unset);
  if (!report.Ends(opening) && !report.Ends(status)) {
    if (!opening.ok()) {
      report.Wrong("control file " + control + ": cannot be opened: " + Reason(opening) + "; the run would stop there");
    } else if (!status.ok()) {
      report.Wrong("control file " + control + ": cannot be read: " + Reason(status));
    } else {
      ReportSettings(settings, &report);
      if (!unset.empty()) report.Line("Lines that set nothing:");
      for (const LineOutcome& line : unset) ReportLine(line, &report);
      report.Line("Files:");
      for (const CheckedFile& row : kFiles) {
        CheckFile(row, settings, &report);
        if (!report.Failed.ok()) break;
      }
      bool displayed = false;
      for (const CheckedFile& row : kFiles)
        if (row.Role == FileRole::kDisplay && !NameOf(row, settings).empty()) displayed = true;
      if (!displayed) {
        std::string keywords;
        for (const CheckedFile& row : kFiles)
          if (row.Role == FileRole::kDisplay && !row.Optional) keywords += (keywords.empty() ? "" : ", ") + std::string(row.Keyword);
        report.Wrong("no display file is named (" + keywords + "); the run writes none");
      }
      if (report.Failed.ok()) CheckLeftovers(settings, &report);
      if (report.Failed.ok()) CheckHistory(settings, &report);
      if (report.Failed.ok()) CheckFileAreas(settings, &report);
      if (report.Failed.ok()) CheckDownloadLogs(settings, &report);
    }
  }
  *failed = report.Failed;
  *whole_job = report.WholeJob && report.Failed.ok();
  if (!report.Failed.ok()) return report.Text;
  report.Line(report.WholeJob ? "Tonight's run would do its whole job."
                              : "Tonight's run would not do its whole job: see the lines that begin with \"!\".");
  return report.Text;
}

Status CheckBoard(const RunSettings& settings, bool* whole_job) {
  Status failed;
  std::string report = CheckReport(settings, whole_job, &failed);
  if (!failed.ok()) return failed;
  return OutputWrite(report);
}

}  // namespace qdx
