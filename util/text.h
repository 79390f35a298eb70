// Text helpers shared by every module. A ShortText holds at most 255 bytes;
// building a longer one keeps its first 255. Blank and tab are the only word
// separators anywhere in the system.
#ifndef QDXTOP_UTIL_TEXT_H_
#define QDXTOP_UTIL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdx {

using ShortText = std::string;
constexpr std::size_t kShortTextMax = 255;

// The first 255 bytes of a text.
ShortText Cap(std::string_view text);

// The text without its leading blanks and tabs.
ShortText TrimLeading(std::string_view text);
// The first word of the trimmed text; empty when there is none.
ShortText FirstWord(std::string_view text);
// Takes the first word off *text, leaving the rest without its leading
// blanks and tabs (trailing ones stay), and returns the word.
ShortText SplitFirstWord(ShortText* text);
// The blank and the tab, the only word separators.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// text without its leading and trailing blanks and tabs. Inline: QDX.STA's
// every line asks.
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsBlank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}
// a..z become A..Z; every other byte stays.
ShortText UpperCase(std::string_view text);
// A..Z become a..z; every other byte stays (the whole text, uncut).
std::string LowerCase(std::string_view text);
// The text followed by blanks up to width; never cut.
ShortText PadRight(std::string_view text, int width);
// Decimal text of value, with zeros put before it (and before its minus sign)
// up to width characters.
ShortText ZeroPad(std::int32_t value, int width);
// Appends value in plain decimal (ZeroPad with width 0) to *text, with no
// text of its own in between: a line per file of a large board needs one.
void AppendNumber(ShortText* text, std::int32_t value);
// count copies of c; empty for a count of 0 or below.
ShortText RepeatChar(char c, int count);
// The part after the last backslash or slash: a name without its
// directories, written either way.
ShortText StripPath(std::string_view text);
// Whether `needle` occurs in `haystack`; an empty needle never does.
bool ContainsText(std::string_view needle, std::string_view haystack);

// The one number syntax of the system: leading blanks, one optional sign,
// then decimal digits within the signed 32-bit range or `$` and at most 32
// significant hex bits read as two's complement, running to the end of the
// text. On a malformed text returns false and stores 0.
bool ParseNumber(std::string_view text, std::int32_t* value);
// ParseNumber's value, or 0 when the text is malformed.
std::int32_t NumberOrZero(std::string_view text);
// A download count: ParseNumber, but a positive number above the top of
// the range (in decimal, or `$` and more than 32 significant bits) is held
// at 2147483647, and *held is set.
bool ParseCount(std::string_view text, std::int32_t* value, bool* held);
constexpr std::int32_t kCountTop = 2147483647;

// A copy of the text in list memory: one length byte and the characters,
// exactly length + 1 bytes. nullptr when the arena has no room.
// What HeapCopy stores for text in storage of StoredSize(text) bytes: the
// length byte, then the characters (the first kShortTextMax of them).
inline std::size_t StoredSize(std::string_view text) {
  return (text.size() < kShortTextMax ? text.size() : kShortTextMax) + 1;
}
const unsigned char* StoreText(unsigned char* storage, std::string_view text);
const unsigned char* HeapCopy(std::string_view text);
// The text that HeapCopy stored.
inline std::string_view StoredText(const unsigned char* stored) {
  return std::string_view(reinterpret_cast<const char*>(stored + 1), stored[0]);
}

}  // namespace qdx

#endif  // QDXTOP_UTIL_TEXT_H_
