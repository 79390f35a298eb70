#include "topten/preview.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "topten/top_ten.h"
#include "util/text.h"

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

bool HasUpperHalf(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Applies the Ctrl-A code `op` to the attribute; whether it is a colour code
// (Synchronet's foreground letters and background digits in ANSI order, any
// case, H bright, I blink, N normal).
bool ApplyCtrlA(char op, unsigned char* attribute) {
  constexpr std::string_view kLetters = "KRGYBMCW";
  constexpr unsigned char kPcOrder[] = {0, 4, 2, 6, 1, 5, 3, 7};
  char upper = op >= 'a' && op <= 'z' ? static_cast<char>(op - 'a' + 'A') : op;
  if (std::size_t at = kLetters.find(upper); at != std::string_view::npos) {
    *attribute = static_cast<unsigned char>((*attribute & 0xF8u) | kPcOrder[at]);
  } else if (upper >= '0' && upper <= '7') {
    *attribute = static_cast<unsigned char>((*attribute & 0x8Fu) | (kPcOrder[upper - '0'] << 4));
  } else if (upper == 'H') {
    *attribute |= 0x08u;
  } else if (upper == 'I') {
    *attribute |= 0x80u;
  } else if (upper == 'N') {
    *attribute = 0x07;
  } else {
    return false;
  }
  return true;
}

// Length of the pipe code at the start of text ('|' and 00-15, a foreground
// in PC order, or 16-23, a background), applied to the attribute; or 0.
std::size_t PipeCode(std::string_view text, unsigned char* attribute) {
  if (text.size() < 3 || text[0] != '|' || text[1] < '0' || text[1] > '9' || text[2] < '0' || text[2] > '9') return 0;
  int value = (text[1] - '0') * 10 + (text[2] - '0');
  if (value > 23) return 0;
  if (value < 16) *attribute = static_cast<unsigned char>((*attribute & 0xF0u) | value);
  else *attribute = static_cast<unsigned char>((*attribute & 0x8Fu) | ((value - 16) << 4));
  return 3;
}

// Length of the @X code at the start of text ("@X" and two upper-case hex
// digits, the attribute itself), applied to the attribute; or 0.
std::size_t PcbCode(std::string_view text, unsigned char* attribute) {
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  if (text.size() < 4 || text[0] != '@' || text[1] != 'X' || hex(text[2]) < 0 || hex(text[3]) < 0) return 0;
  *attribute = static_cast<unsigned char>(hex(text[2]) * 16 + hex(text[3]));
  return 4;
}

}  // namespace

std::string_view Cp437Glyph(unsigned char byte) { return GlyphTable()[byte]; }

std::string PreviewText(std::string_view file, std::string_view date) {
  // The end-of-file mark ends the file also where it would complete a command.
  file = file.substr(0, file.find('\x1A'));
  const DisplayForm form = RecognisedForm(file);
  const bool board_codes = form != DisplayForm::kCtrlA && form != DisplayForm::kPipe && form != DisplayForm::kPcb;
  const bool utf8 = HasUpperHalf(file) && IsValidUtf8(file);
  std::string out;
  out.reserve(file.size() * 2);
  // The codes of Ctrl-A, pipe and @X files change the colour a part at a
  // time: the colour is sent once, before what it colours.
  unsigned char attribute = 0x07;
  bool pending = false;
  auto flush = [&] {
    if (pending) out += AnsiColour(attribute);
    pending = false;
  };
  std::size_t i = 0;
  while (i < file.size()) {
    unsigned char byte = static_cast<unsigned char>(file[i]);
    std::string_view rest = file.substr(i);
    std::size_t n = 0;
    if (board_codes && byte == 0x16 && rest.size() >= 4 && rest[1] == '\x01' && rest[2] == '\x10') {
      out += AnsiColour(static_cast<unsigned char>(rest[3]));
      i += 4;
    } else if (board_codes && byte == 0x06 && rest.size() >= 2 && rest[1] == '\x04') {
      out += date;
      i += 2;
    } else if (form == DisplayForm::kCtrlA && byte == 0x01 && rest.size() >= 2) {
      if (rest[1] == 'Z' || rest[1] == 'z') break;  // the end of what Synchronet shows
      pending |= ApplyCtrlA(rest[1], &attribute);
      i += 2;
    } else if (form == DisplayForm::kPipe && (n = PipeCode(rest, &attribute)) > 0) {
      pending = true;
      i += n;
    } else if (form == DisplayForm::kPcb && (n = PcbCode(rest, &attribute)) > 0) {
      pending = true;
      i += n;
    } else if ((form == DisplayForm::kPipe && rest.starts_with("|CL")) ||
               (form == DisplayForm::kPcb && rest.starts_with("@CLS@"))) {
      i += form == DisplayForm::kPipe ? 3 : 5;  // their clear screen
    } else if (byte == 0x0D || byte == 0x0A) {
      flush();
      out += '\n';
      i += byte == 0x0D && rest.size() >= 2 && rest[1] == '\x0A' ? 2 : 1;
    } else if ((n = ColourSequence(rest)) > 0) {
      flush();
      out += rest.substr(0, n);
      i += n;
    } else if ((n = OtherSequence(rest)) > 0) {
      // Clearing the screen or moving the cursor would spoil the terminal
      // that the preview is shown on.
      i += n;
    } else if (byte == 0x01 || byte == 0x0C || byte == 0x07) {
      ++i;  // the pause, the clear-screen byte and the bell do nothing visible
    } else if (byte == 0x09) {
      flush();
      out += '\t';
      ++i;
    } else if (char32_t code = 0; utf8 && byte >= 0x80 && (n = Utf8Sequence(rest, &code)) > 0) {
      flush();
      // A C1 control would be a command to a terminal that takes them.
      if (code <= 0x9F) out += '?';
      else out += rest.substr(0, n);
      i += n;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Also a lone ESC and the byte 0x9B: shown as glyphs, so that no
      // control reaches the terminal that the file did not spell out.
      flush();
      out += Cp437Glyph(byte);
      ++i;
    } else {
      flush();
      out += static_cast<char>(byte);
      ++i;
    }
  }
  if (!out.ends_with(kReset)) out += kReset;
  return out;
}

DisplayForm RecognisedForm(std::string_view file) {
  file = file.substr(0, file.find('\x1A'));
  std::string_view content = file.starts_with("\xEF\xBB\xBF") ? file.substr(3) : file;
  const std::size_t first = content.find_first_not_of(" \t\r\n");
  const std::size_t last = content.find_last_not_of(" \t\r\n");
  if (first != std::string_view::npos) {
    std::string_view start = content.substr(first, 15);
    const std::string lower = LowerCase(start);
    if (lower.starts_with("<!doctype html") || lower.starts_with("<html")) return DisplayForm::kHtml;
    if ((content[first] == '{' && content[last] == '}') || (content[first] == '[' && content[last] == ']'))
      return DisplayForm::kJson;
  }
  int avatar = 0, ansi = 0, ctrl_a = 0, pipe = 0, pcb = 0;
  unsigned char ignored = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    std::string_view rest = file.substr(i);
    if (rest.starts_with("\x16\x01\x10") && rest.size() >= 4) ++avatar;
    else if (rest.starts_with("\x06\x04")) ++avatar;
    else if (ColourSequence(rest) > 0) ++ansi;
    else if (rest[0] == '\x01' && rest.size() >= 2 && ApplyCtrlA(rest[1], &ignored)) ++ctrl_a;
    else if (PipeCode(rest, &ignored) > 0) ++pipe;
    else if (PcbCode(rest, &ignored) > 0) ++pcb;
  }
  // One stray pair of bytes is no file's colouring.
  const int board = avatar + ansi;
  const int most = std::max({ctrl_a, pipe, pcb});
  if (most < 2 || most <= board) return ansi > avatar ? DisplayForm::kAnsi : avatar > 0 ? DisplayForm::kAvatar
                                                                                            : DisplayForm::kAscii;
  return most == ctrl_a ? DisplayForm::kCtrlA : most == pipe ? DisplayForm::kPipe : DisplayForm::kPcb;
}

}  // namespace qdx
