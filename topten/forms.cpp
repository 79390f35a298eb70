#include "topten/forms.h"

#include <iterator>

#include "topten/preview.h"
#include "topten/top_ten.h"

namespace qdx {

namespace {

// PC colour p is ANSI colour kAnsiOrder[p]: Synchronet numbers its
// backgrounds in ANSI's order, as its foreground letters are.
constexpr char kAnsiOrder[] = "04261537";
constexpr char kCtrlALetters[] = "KBGCRMYW";  // PC order
constexpr char kHex[] = "0123456789ABCDEF";

std::string NoColour(unsigned char) { return std::string(); }

// PrintableName, and then each byte `from` as `to`.
std::string Replaced(std::string_view name, char from, char to) {
  std::string text = PrintableName(name);
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Synchronet reads @...@ in its display files as @-codes, as PCBoard-style
// boards read @X.. and @...@: a file name must not run one.
std::string CtrlAName(std::string_view name) { return Replaced(name, '@', '?'); }
std::string PipeName(std::string_view name) { return Replaced(name, '|', static_cast<char>(0xB3)); }
std::string PcbName(std::string_view name) { return Replaced(name, '@', '?'); }

std::string AsciiName(std::string_view name) {
  std::string text = PrintableName(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return text;
}

constexpr std::string_view kAnsiClear = "\x1B[2J\x1B[H";

// The board's own form keeps its fixed columns: a long name runs into its
// count there, as it always has. Every other form sets the two apart, so
// that a caller (or a screen reader) never reads "zip1".
const TerminalRule kAvatarRule{AttributeCommand, "\x0C", true, "\xC4", true, false, "", PrintableName, false,
                               nullptr, false};
const TerminalRule kAnsiRule{AnsiColour, kAnsiClear, false, "\xC4", false, false, "\x1B[0m", PrintableName, true};
const TerminalRule kUtf8Rule{AnsiColour, kAnsiClear, false, "\xE2\x94\x80", false, false, "\x1B[0m", Utf8Name, true,
                             Utf8Columns};
const TerminalRule kCtrlARule{CtrlAColour, "\x01L", false, "\xC4", false, false, "\x01N", CtrlAName, true};
const TerminalRule kPipeRule{PipeColour, "", false, "\xC4", false, false, "|07|16", PipeName, true};
const TerminalRule kPcbRule{PcbColour, "@CLS@", false, "\xC4", false, false, "@X07", PcbName, true};
const TerminalRule kAsciiRule{NoColour, "", false, "-", false, true, "", AsciiName, true};

}  // namespace

bool AnyDisplayFile(const RunSettings& settings) {
  for (const DisplayFile& file : kDisplayFiles)
    if (!(settings.*file.Name).empty()) return true;
  return false;
}

DisplayText DisplayTextOf(const RunSettings& settings) {
  return DisplayText{settings.Title, settings.CreditGiven, settings.Credit, settings.EmptyRanks, 0};
}

std::string_view TitleOf(const DisplayText& text) {
  if (!text.Title.empty()) return text.Title;
  if (text.Days == 1) return "Top {N} downloads of {DATE}";
  if (text.Days > 1) return "Top {N} downloads of the last {DAYS} days as of {DATE}";
  return "Top {N} downloads as of {DATE}";
}

std::string_view UndatedTitleOf(const DisplayText& text) {
  if (!text.Title.empty()) return std::string_view();
  if (text.Days == 1) return "Top {N} downloads of the day";
  if (text.Days > 1) return "Top {N} downloads of the last {DAYS} days";
  return "Top {N} downloads";
}

std::string FilledTitle(std::string_view title, std::string (*own)(std::string_view), std::string_view ranks,
                        std::string_view date, std::string_view days) {
  struct Field {
    std::string_view Name, Value;
  };
  const Field fields[] = {{"{N}", ranks}, {"{DATE}", date}, {"{DAYS}", days}};
  std::string text;
  std::size_t from = 0;
  for (std::size_t at = 0; at < title.size(); ++at) {
    for (const Field& field : fields) {
      if (title.substr(at, field.Name.size()) != field.Name) continue;
      text += own(title.substr(from, at - from));
      text += field.Value;
      at += field.Name.size() - 1;
      from = at + 1;
      break;
    }
  }
  return text + own(title.substr(from));
}

std::string DaysText(int days) { return days > 0 ? ZeroPad(days, 0) : std::string(); }

bool IsTerminalForm(DisplayForm form) { return form != DisplayForm::kHtml && form != DisplayForm::kJson; }

const TerminalRule& RuleOf(DisplayForm form) {
  switch (form) {
    case DisplayForm::kAnsi: return kAnsiRule;
    case DisplayForm::kUtf8: return kUtf8Rule;
    case DisplayForm::kCtrlA: return kCtrlARule;
    case DisplayForm::kPipe: return kPipeRule;
    case DisplayForm::kPcb: return kPcbRule;
    case DisplayForm::kAscii: return kAsciiRule;
    default: return kAvatarRule;
  }
}

std::string CtrlAColour(unsigned char c) {
  unsigned f = c & 0x0Fu, b = (c >> 4) & 0x07u;
  std::string text = "\x01N";
  if (f >= 8) text += "\x01H";
  text += '\x01';
  text += kCtrlALetters[f & 7u];
  if (b != 0) {
    text += '\x01';
    text += kAnsiOrder[b];
  }
  return text;
}

std::string PipeColour(unsigned char c) {
  // The foreground first: some boards reset the background on |00-|07.
  unsigned f = c & 0x0Fu, b = 16 + ((c >> 4) & 0x07u);
  const char code[] = {'|', static_cast<char>('0' + f / 10), static_cast<char>('0' + f % 10),
                       '|', static_cast<char>('0' + b / 10), static_cast<char>('0' + b % 10)};
  return std::string(code, sizeof code);
}

std::string PcbColour(unsigned char c) {
  const char code[] = {'@', 'X', kHex[(c >> 4) & 0x07u], kHex[c & 0x0Fu]};
  return std::string(code, sizeof code);
}

std::string PrintableName(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::size_t Utf8Sequence(std::string_view text, char32_t* code) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

namespace {

struct CodeRange {
  char32_t First, Last;
};

// The combining marks and zero-width characters a file name may hold.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};
// The characters a terminal draws two columns wide.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

bool InRanges(char32_t code, const CodeRange* first, const CodeRange* last) {
  for (; first != last; ++first)
    if (code >= first->First && code <= first->Last) return true;
  return false;
}

}  // namespace

std::size_t Utf8Columns(std::string_view text) {
  std::size_t columns = 0;
  char32_t code = 0;
  for (std::size_t at = 0, n; at < text.size(); at += n) {
    n = Utf8Sequence(text.substr(at), &code);
    if (n == 0) {
      // Not UTF-8 after all: a byte a column, as a code page shows it.
      ++columns;
      n = 1;
    } else if (InRanges(code, std::begin(kWide), std::end(kWide))) {
      columns += 2;
    } else if (!InRanges(code, std::begin(kZeroWidth), std::end(kZeroWidth))) {
      ++columns;
    }
  }
  return columns;
}

bool IsValidUtf8(std::string_view text) {
  char32_t code = 0;
  for (std::size_t at = 0, n; at < text.size(); at += n)
    if ((n = Utf8Sequence(text.substr(at), &code)) == 0) return false;
  return true;
}

std::string Utf8Name(std::string_view name) {
  std::string printable = PrintableName(name);
  std::string text;
  if (!IsValidUtf8(printable)) {
    for (char c : printable) text += Cp437Glyph(static_cast<unsigned char>(c));
    return text;
  }
  char32_t code = 0;
  for (std::size_t at = 0, n; at < printable.size(); at += n) {
    n = Utf8Sequence(std::string_view(printable).substr(at), &code);
    // A C1 control is a command to a terminal that takes them in UTF-8; a
    // direction control turns the text after it around (a name that shows
    // as "txt.exe" and is "exe.txt"), also the count and the rest of a line.
    if ((code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
      text += '?';
    else text.append(printable, at, n);
  }
  return text;
}

}  // namespace qdx
