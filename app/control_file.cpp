#include "app/control_file.h"

#include "util/text_file.h"

namespace qdx {

namespace {
constexpr std::size_t kBufferSize = 128;

void SetNumber(const ShortText& rest, std::int32_t low, std::int32_t high, std::int16_t* field) {
  std::int32_t value;
  if (ParseNumber(FirstWord(rest), &value) && value >= low && value <= high) *field = static_cast<std::int16_t>(value);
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
}

Status ReadControlFile(RunSettings* settings, bool* opened) {
  *opened = false;
  TextReader reader;
  if (!OpenTextReaderFollowing(settings->ControlFile, kBufferSize, &reader).ok()) {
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
