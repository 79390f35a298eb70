// The preview hands whatever a display file holds to the sysop's terminal:
// whatever the bytes, the terminal gets valid UTF-8, no control byte but
// line ends, tabs and colour sequences, and its colours reset at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "topten/preview.h"

namespace {

// Length of the colour sequence ESC [ (digits and semicolons) m at the start, or 0.
std::size_t ColourAt(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1B' || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] == 'm') return i + 1;
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return 0;
  }
  return 0;
}

// Length of the UTF-8 character at the start (shortest form, no surrogate,
// no C1 control, none past U+10FFFF; a file in UTF-8 is shown as it is), or 0.
std::size_t CharacterAt(std::string_view text) {
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : (lead & 0xF0) == 0xE0 ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  std::uint32_t code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < 0xA0 || (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::string shown = qdx::PreviewText(file, "22 Dec 2026");
  std::string_view rest = shown;
  while (!rest.empty()) {
    unsigned char c = static_cast<unsigned char>(rest[0]);
    std::size_t n = c == 0x1B ? ColourAt(rest) : c < 0x20 && c != '\n' && c != '\t' ? 0 : c == 0x7F ? 0 : CharacterAt(rest);
    FUZZ_CHECK(n > 0);
    rest.remove_prefix(n);
  }
  FUZZ_CHECK(std::string_view(shown).ends_with("\x1B[0m"));
  // Nothing comes from after the end-of-file mark.
  std::size_t end = file.find('\x1A');
  if (end != std::string_view::npos) FUZZ_CHECK(qdx::PreviewText(file.substr(0, end), "22 Dec 2026") == shown);
  return 0;
}
