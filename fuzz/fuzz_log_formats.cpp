// One line of a download log in each format, and a template made from the
// input: whatever the bytes, every name found is a part of what the line
// could give (no blanks around it, no control byte, at most 255 bytes, no
// directory separator), the views stay inside the line or the scratch, and
// a line with names holds its format's key and does not end in its ending
// of no download.
//
// Input: one byte choosing the format (the last choice reads the template
// from the bytes up to the first LF), then the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stats/logs/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  if (size < 1) return 0;
  static const char* const kWords[] = {"synchronet", "mystic",  "wwiv", "icyboard",       "maximus",
                                       "enigma",     "xferlog", "clf",  "synchronet-ftp", "vsftpd"};
  constexpr std::size_t kChoices = sizeof kWords / sizeof kWords[0] + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string word;
  if (data[0] % kChoices < kChoices - 1) {
    word = kWords[data[0] % kChoices];
  } else {
    std::size_t lf = rest.find('\n');
    word = "template:" + std::string(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  LogFormat format;
  std::string why;
  if (!ParseLogFormat(word, &format, &why)) return 0;
  std::string line(rest);
  std::string scratch;
  std::vector<std::string_view> names;
  std::int64_t sent = 0;
  FindDownloads(format, line, &scratch, &names, &sent);
  if (sent >= 0 && names.size() > 1) std::abort();
  // A line passed over unread (no key, or the ending of no download) would
  // lose its names.
  if (!names.empty()) {
    std::string_view text = line;
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::string_view ending = NoDownloadEnding(format);
    if (text.find(DownloadKey(format)) == std::string_view::npos || (!ending.empty() && text.ends_with(ending)))
      std::abort();
  }
  if (sent < -1 || (sent >= 0 && format.Kind != LogFormatKind::kClf)) std::abort();
  for (std::string_view name : names) {
    bool inside = (name.data() >= line.data() && name.data() + name.size() <= line.data() + line.size()) ||
                  (name.data() >= scratch.data() && name.data() + name.size() <= scratch.data() + scratch.size());
    if (!inside || name.empty() || name.size() > 255 || name.front() == ' ' || name.back() == ' ' ||
        name.front() == '\t' || name.back() == '\t' || name.find_first_of("/\\") != std::string_view::npos)
      std::abort();
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
