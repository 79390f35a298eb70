#include "app/control_file.h"

#include "platform/console.h"
#include "platform/files.h"
#include "topten/forms.h"
#include "util/text_file.h"

namespace qdx {

namespace {
constexpr std::size_t kBufferSize = 128;

ShortText Name(const ShortText& rest) { return NativeFileName(FirstWord(rest)); }

template <ShortText RunSettings::*Field>
bool SetName(const ShortText& rest, RunSettings* settings) {
  settings->*Field = Name(rest);
  return true;
}
template <ShortText RunSettings::*Field>
ShortText ShowName(const RunSettings& settings) {
  return settings.*Field;
}

template <std::int16_t RunSettings::*Field, std::int32_t kLow, std::int32_t kHigh>
bool SetNumber(const ShortText& rest, RunSettings* settings) {
  std::int32_t value;
  if (!ParseNumber(FirstWord(rest), &value) || value < kLow || value > kHigh) return false;
  settings->*Field = static_cast<std::int16_t>(value);
  return true;
}
template <std::int16_t RunSettings::*Field>
ShortText ShowNumber(const RunSettings& settings) {
  return ZeroPad(settings.*Field, 0);
}
// A number that is 0 until a line sets it: --check shows none then.
template <std::int16_t RunSettings::*Field>
ShortText ShowSetNumber(const RunSettings& settings) {
  return settings.*Field == 0 ? ShortText() : ZeroPad(settings.*Field, 0);
}

// DOWNLOADLOG FORMAT PATH: the path is the rest of the line, so that it may
// hold blanks. A template holds blanks itself: there the path is the last
// word, or the last part in double quotes. The format is judged when the
// logs are read, where a message can say what is wrong with it.
bool AddDownloadLog(const ShortText& line, RunSettings* settings) {
  std::string_view rest = TrimBlanks(line);
  std::string_view format, path;
  bool quoted = rest.size() >= 2 && rest.back() == '"';
  std::size_t cut = quoted ? rest.rfind('"', rest.size() - 2) : std::string_view::npos;
  if (UpperCase(rest.substr(0, 9)) == "TEMPLATE:") {
    if (!quoted) {
      cut = rest.size();
      while (cut > 0 && !IsBlank(rest[cut - 1])) --cut;
    }
    if (cut == std::string_view::npos || cut == 0) return false;
    format = TrimBlanks(rest.substr(0, cut));
    path = rest.substr(cut);
  } else {
    std::size_t blank = 0;
    while (blank < rest.size() && !IsBlank(rest[blank])) ++blank;
    format = rest.substr(0, blank);
    path = TrimBlanks(rest.substr(blank));
  }
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (format.empty() || path.empty()) return false;
  settings->DownloadLogs.push_back(DownloadLogLine{ShortText(format), NativeFileName(std::string(path))});
  return true;
}
ShortText ShowDownloadLogs(const RunSettings& settings) {
  ShortText shown;
  for (const DownloadLogLine& log : settings.DownloadLogs)
    shown = Cap(shown + (shown.empty() ? "" : ", ") + log.Format + " " + log.Path);
  return shown;
}

// TITLE and CREDIT take the rest of the line, blanks within it included;
// blanks at its end are none of the sysop's text. TITLE alone gives the
// program's title back, CREDIT alone leaves the credit line out.
bool SetTitle(const ShortText& rest, RunSettings* settings) {
  settings->Title = ShortText(TrimBlanks(rest));
  return true;
}
ShortText ShowTitle(const RunSettings& settings) { return PrintableName(settings.Title); }
bool SetCredit(const ShortText& rest, RunSettings* settings) {
  settings->CreditGiven = true;
  settings->Credit = ShortText(TrimBlanks(rest));
  return true;
}
ShortText ShowCredit(const RunSettings& settings) {
  if (!settings.CreditGiven) return ShortText();
  return settings.Credit.empty() ? ShortText("(none)") : PrintableName(settings.Credit);
}
bool SetEmptyRanks(const ShortText& rest, RunSettings* settings) {
  const ShortText word = UpperCase(FirstWord(rest));
  if (word != "YES" && word != "NO") return false;
  settings->EmptyRanks = word == "YES";
  return true;
}
ShortText ShowEmptyRanks(const RunSettings& settings) { return settings.EmptyRanks ? ShortText() : ShortText("NO"); }

// FILEAREA DIRECTORY: the rest of the line, so that it may hold blanks (in
// double quotes or not). AREANAME NAME names the areas of the FILEAREA line
// before it; without one it is refused. EXCLUDE adds a pattern; TOPAREA
// names the one area the display ranks.
ShortText Unquoted(const ShortText& rest) {
  std::string_view text = TrimBlanks(rest);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return ShortText(text);
}
bool AddFileArea(const ShortText& rest, RunSettings* settings) {
  const ShortText directory = Unquoted(rest);
  if (directory.empty()) return false;
  settings->FileAreas.push_back(FileAreaLine{NativeFileName(directory), ShortText()});
  return true;
}
ShortText ShowFileAreas(const RunSettings& settings) {
  ShortText shown;
  for (const FileAreaLine& area : settings.FileAreas)
    shown = Cap(shown + (shown.empty() ? "" : ", ") + PrintableName(area.Directory));
  return shown;
}
bool SetAreaName(const ShortText& rest, RunSettings* settings) {
  const ShortText name(TrimBlanks(rest));
  if (name.empty() || settings->FileAreas.empty()) return false;
  settings->FileAreas.back().Name = name;
  return true;
}
ShortText ShowAreaNames(const RunSettings& settings) {
  ShortText shown;
  for (const FileAreaLine& area : settings.FileAreas)
    if (!area.Name.empty()) shown = Cap(shown + (shown.empty() ? "" : ", ") + PrintableName(area.Name));
  return shown;
}
bool AddExclude(const ShortText& rest, RunSettings* settings) {
  const ShortText pattern = FirstWord(rest);
  if (pattern.empty()) return false;
  settings->Excludes.push_back(pattern);
  return true;
}
ShortText ShowExcludes(const RunSettings& settings) {
  ShortText shown;
  for (const ShortText& pattern : settings.Excludes) shown = Cap(shown + (shown.empty() ? "" : ", ") + PrintableName(pattern));
  return shown;
}
bool SetTopArea(const ShortText& rest, RunSettings* settings) {
  settings->TopArea = ShortText(TrimBlanks(rest));
  return true;
}
ShortText ShowTopArea(const RunSettings& settings) { return PrintableName(settings.TopArea); }

// One row per keyword: a new setting of the control file is a row here.
constexpr ControlKeyword kKeywords[] = {
    {"QDXSTATFILE", SetName<&RunSettings::DataFile>, ShowName<&RunSettings::DataFile>, nullptr},
    {"TOPTEN", SetName<&RunSettings::DisplayFile>, ShowName<&RunSettings::DisplayFile>, nullptr},
    {"TOPTENANSI", SetName<&RunSettings::AnsiFile>, ShowName<&RunSettings::AnsiFile>, nullptr},
    {"TOPTENUTF8", SetName<&RunSettings::Utf8File>, ShowName<&RunSettings::Utf8File>, nullptr},
    {"TOPTENCTRLA", SetName<&RunSettings::CtrlAFile>, ShowName<&RunSettings::CtrlAFile>, nullptr},
    {"TOPTENPIPE", SetName<&RunSettings::PipeFile>, ShowName<&RunSettings::PipeFile>, nullptr},
    {"TOPTENPCB", SetName<&RunSettings::PcbFile>, ShowName<&RunSettings::PcbFile>, nullptr},
    {"TOPTENASCII", SetName<&RunSettings::AsciiFile>, ShowName<&RunSettings::AsciiFile>, nullptr},
    {"TOPTENHTML", SetName<&RunSettings::HtmlFile>, ShowName<&RunSettings::HtmlFile>, nullptr},
    {"TOPTENJSON", SetName<&RunSettings::JsonFile>, ShowName<&RunSettings::JsonFile>, nullptr},
    {"LOGFILE", SetName<&RunSettings::LogFile>, ShowName<&RunSettings::LogFile>, nullptr},
    {"LOGLEVEL", SetNumber<&RunSettings::LogLevel, 1, 32767>, ShowNumber<&RunSettings::LogLevel>,
     "a number from 1 to 32767"},
    {"TOP", SetNumber<&RunSettings::TopCount, 1, 100>, ShowNumber<&RunSettings::TopCount>,
     "a number from 1 to 100"},
    {"TITLE", SetTitle, ShowTitle, nullptr, false, true},
    {"CREDIT", SetCredit, ShowCredit, nullptr, false, true},
    {"EMPTYRANKS", SetEmptyRanks, ShowEmptyRanks, "YES or NO", false, true},
    {"DOWNLOADLOG", AddDownloadLog, ShowDownloadLogs, "a log format and the log's path", true},
    {"HISTORYDAYS", SetNumber<&RunSettings::HistoryDays, 1, 3660>, ShowSetNumber<&RunSettings::HistoryDays>,
     "a number from 1 to 3660", false, true},
    {"DAYS", SetNumber<&RunSettings::Days, 1, 3660>, ShowSetNumber<&RunSettings::Days>, "a number from 1 to 3660",
     false, true},
    {"FILEAREA", AddFileArea, ShowFileAreas, "the directory of a file area", true},
    {"AREANAME", SetAreaName, ShowAreaNames, "a name, after a FILEAREA line", true},
    {"EXCLUDE", AddExclude, ShowExcludes, "a file name or a pattern of one", true},
    {"TOPAREA", SetTopArea, ShowTopArea, nullptr, false, true},
};
}  // namespace

std::span<const ControlKeyword> ControlKeywords() { return kKeywords; }

const ControlKeyword* FindControlKeyword(const ShortText& name) {
  for (const ControlKeyword& keyword : kKeywords)
    if (name == keyword.Name) return &keyword;
  return nullptr;
}

LineOutcome ApplyControlLine(ShortText line, RunSettings* settings) {
  LineOutcome outcome;
  outcome.Word = SplitFirstWord(&line);
  outcome.Rest = FirstWord(line);
  if (outcome.Word.empty()) return outcome;
  // No keyword begins with ";", so a line can be turned off by one.
  if (outcome.Word[0] == ';') {
    outcome.Effect = LineEffect::kComment;
    return outcome;
  }
  outcome.Keyword = FindControlKeyword(UpperCase(outcome.Word));
  if (outcome.Keyword == nullptr) outcome.Effect = LineEffect::kOther;
  else outcome.Effect = outcome.Keyword->Apply(line, settings) ? LineEffect::kSet : LineEffect::kRefused;
  return outcome;
}

Status ReadControlLines(RunSettings* settings, Status* opening, std::vector<LineOutcome>* unset) {
  *opening = Status();
  TextReader reader;
  *opening = OpenTextReaderFollowing(settings->ControlFile, kBufferSize, &reader);
  if (!opening->ok()) return Status();
  ShortText line;
  bool got = true;
  Status status;
  for (std::uint32_t number = 1; status.ok(); ++number) {
    status = ReadLine(&reader, &line, &got);
    if (!status.ok() || !got) break;
    LineOutcome outcome = ApplyControlLine(line, settings);
    outcome.Number = number;
    if (unset != nullptr && (outcome.Effect == LineEffect::kRefused || outcome.Effect == LineEffect::kOther))
      unset->push_back(outcome);
  }
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  return closed;
}

Status ReadControlFile(RunSettings* settings, bool* opened) {
  *opened = false;
  Status opening;
  Status status = ReadControlLines(settings, &opening, nullptr);
  if (!status.ok()) return status;
  if (opening.Interrupted) return opening;
  if (!opening.ok()) {
    status = ConsoleLine("! Unable to open " + settings->ControlFile);
    // The empty line only sets the message apart from the banner, which a
    // quiet run does not show.
    if (status.ok() && !settings->Quiet) status = ConsoleLine("");
    return status;
  }
  *opened = true;
  return Status();
}

}  // namespace qdx
