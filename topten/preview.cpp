#include "topten/preview.h"

#include <array>
#include <cstdint>

#include "topten/top_ten.h"

namespace qdx {

namespace {

// Code points of code page 437 where it differs from ASCII: the glyphs of the
// control range (0x00 as a blank) and the whole upper half.
constexpr std::uint16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr std::uint16_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
constexpr std::uint16_t kHouse = 0x2302;  // 0x7F

std::string Utf8(std::uint16_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

const std::array<std::string, 256>& GlyphTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> built;
    for (int b = 0; b < 256; ++b) {
      std::uint16_t code = b < 0x20 ? kLowGlyphs[b] : b == 0x7F ? kHouse : b >= 0x80 ? kHighGlyphs[b - 0x80] : b;
      built[static_cast<std::size_t>(b)] = Utf8(code);
    }
    return built;
  }();
  return table;
}

constexpr std::string_view kReset = "\x1B[0m";

// Length of the ANSI colour sequence (ESC [ digits and semicolons m) at the
// start of text, or 0 when none stands there.
std::size_t ColourSequence(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1B' || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    if (c == 'm') return i + 1;
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return 0;
}

// Length of any other control sequence (ESC [, parameter bytes, intermediate
// bytes, one final byte) at the start of text, or 0.
std::size_t OtherSequence(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1B' || text[1] != '[') return 0;
  std::size_t i = 2;
  while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3F) ++i;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
  if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
  return 0;
}

}  // namespace

std::string_view Cp437Glyph(unsigned char byte) { return GlyphTable()[byte]; }

std::string PreviewText(std::string_view file, std::string_view date) {
  // The end-of-file mark ends the file also where it would complete a command.
  file = file.substr(0, file.find('\x1A'));
  std::string out;
  out.reserve(file.size() * 2);
  std::size_t i = 0;
  while (i < file.size()) {
    unsigned char byte = static_cast<unsigned char>(file[i]);
    std::string_view rest = file.substr(i);
    if (byte == 0x16 && rest.size() >= 4 && rest[1] == '\x01' && rest[2] == '\x10') {
      out += AnsiColour(static_cast<unsigned char>(rest[3]));
      i += 4;
    } else if (byte == 0x06 && rest.size() >= 2 && rest[1] == '\x04') {
      out += date;
      i += 2;
    } else if (byte == 0x0D || byte == 0x0A) {
      out += '\n';
      i += byte == 0x0D && rest.size() >= 2 && rest[1] == '\x0A' ? 2 : 1;
    } else if (std::size_t n = ColourSequence(rest); n > 0) {
      out += rest.substr(0, n);
      i += n;
    } else if (std::size_t m = OtherSequence(rest); m > 0) {
      // Clearing the screen or moving the cursor would spoil the terminal
      // that the preview is shown on.
      i += m;
    } else if (byte == 0x01 || byte == 0x0C || byte == 0x07) {
      ++i;  // the pause, the clear-screen byte and the bell do nothing visible
    } else if (byte == 0x09) {
      out += '\t';
      ++i;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Also a lone ESC and the byte 0x9B: shown as glyphs, so that no
      // control reaches the terminal that the file did not spell out.
      out += Cp437Glyph(byte);
      ++i;
    } else {
      out += static_cast<char>(byte);
      ++i;
    }
  }
  if (!out.ends_with(kReset)) out += kReset;
  return out;
}

}  // namespace qdx
