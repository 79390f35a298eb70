// The control file reader against the keyword rules applied to the model's
// lines: the settings it fills are exactly the ones the lines give, and always
// within their ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/control_file.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool PlainName(const std::string& name) {
  return name.size() <= 255 && name.find_first_of(std::string_view(" \t\r\n\x1A", 5)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  fuzz::ScratchDirectory scratch;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile("QDX.CTL", bytes);

  RunSettings settings;
  bool opened = false;
  FUZZ_CHECK(ReadControlFile(&settings, &opened).ok());
  FUZZ_CHECK(opened);

  RunSettings expected;
  for (const std::string& line : fuzz::ModelLines(bytes)) {
    std::vector<std::string> words = fuzz::ModelWords(line);
    if (words.empty()) continue;
    std::string keyword = Upper(words[0]);
    std::string value = words.size() > 1 ? words[1] : std::string();
    std::optional<std::int32_t> number = fuzz::ModelNumber(value);
    if (keyword == "QDXSTATFILE") expected.DataFile = value;
    else if (keyword == "TOPTEN") expected.DisplayFile = value;
    else if (keyword == "LOGFILE") expected.LogFile = value;
    else if (keyword == "LOGLEVEL" && number && *number >= 1 && *number <= 32767)
      expected.LogLevel = static_cast<std::int16_t>(*number);
    else if (keyword == "TOP" && number && *number >= 1 && *number <= 100)
      expected.TopCount = static_cast<std::int16_t>(*number);
  }
  FUZZ_CHECK(settings.DataFile == expected.DataFile);
  FUZZ_CHECK(settings.DisplayFile == expected.DisplayFile);
  FUZZ_CHECK(settings.LogFile == expected.LogFile);
  FUZZ_CHECK(settings.LogLevel == expected.LogLevel);
  FUZZ_CHECK(settings.TopCount == expected.TopCount);
  FUZZ_CHECK(settings.TopCount >= 1 && settings.TopCount <= 100);
  FUZZ_CHECK(settings.LogLevel >= 1);
  FUZZ_CHECK(PlainName(settings.DataFile) && PlainName(settings.DisplayFile) && PlainName(settings.LogFile));
  FUZZ_CHECK(!settings.MeccaOnly && settings.DeleteUpdate && settings.ControlFile == "QDX.CTL");
  return 0;
}
