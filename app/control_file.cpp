#include "app/control_file.h"

#include "util/text_file.h"

namespace qdx {

namespace {
constexpr std::size_t kBufferSize = 128;

void SetNumber(const ShortText& rest, std::int32_t low, std::int32_t high, std::int16_t* field) {
  std::int32_t value;
  if (ParseNumber(FirstWord(rest), &value) && value >= low && value <= high) *field = static_cast<std::int16_t>(value);
}
// "FORMAT PATH": the path is the rest of the line, so that it may hold
// blanks. A template holds blanks itself: there the path is the last word,
// or the last part in double quotes.
void AddDownloadLog(std::string_view rest, RunSettings* settings) {
  rest = TrimBlanks(rest);
  std::string_view format, path;
  bool quoted = rest.size() >= 2 && rest.back() == '"';
  std::size_t cut = quoted ? rest.rfind('"', rest.size() - 2) : std::string_view::npos;
  if (UpperCase(rest.substr(0, 9)) == "TEMPLATE:") {
    if (!quoted) {
      cut = rest.size();
      while (cut > 0 && !IsBlank(rest[cut - 1])) --cut;
    }
    if (cut == std::string_view::npos || cut == 0) return;
    format = TrimBlanks(rest.substr(0, cut));
    path = rest.substr(cut);
  } else {
    std::size_t blank = 0;
    while (blank < rest.size() && !IsBlank(rest[blank])) ++blank;
    format = rest.substr(0, blank);
    path = TrimBlanks(rest.substr(blank));
  }
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (format.empty() || path.empty()) return;
  settings->DownloadLogs.push_back(DownloadLogLine{ShortText(format), NativeFileName(std::string(path))});
}
}  // namespace

void ApplyControlLine(ShortText line, RunSettings* settings) {
  ShortText keyword = UpperCase(SplitFirstWord(&line));
  if (keyword == "QDXSTATFILE") settings->DataFile = NativeFileName(FirstWord(line));
  else if (keyword == "TOPTEN") settings->DisplayFile = NativeFileName(FirstWord(line));
  else if (keyword == "TOPTENANSI") settings->AnsiFile = NativeFileName(FirstWord(line));
  else if (keyword == "LOGFILE") settings->LogFile = NativeFileName(FirstWord(line));
  else if (keyword == "LOGLEVEL") SetNumber(line, 1, 32767, &settings->LogLevel);
  else if (keyword == "TOP") SetNumber(line, 1, 25, &settings->TopCount);
  else if (keyword == "DOWNLOADLOG") AddDownloadLog(line, settings);
}

Status ReadControlFile(RunSettings* settings, bool* opened) {
  *opened = false;
  TextReader reader;
  if (!OpenTextReader(settings->ControlFile, kBufferSize, &reader).ok()) {
    Status status = ConsoleLine("! Unable to open " + settings->ControlFile);
    if (status.ok()) status = ConsoleLine("");
    return status;
  }
  ShortText line;
  bool got = true;
  Status status;
  while (status.ok()) {
    status = ReadLine(&reader, &line, &got);
    if (!status.ok() || !got) break;
    ApplyControlLine(line, settings);
  }
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  *opened = true;
  return Status();
}

}  // namespace qdx
