#include "util/text.h"

#include <charconv>
#include <cstring>

#include "util/arena.h"

namespace qdx {

namespace {

bool IsHexDigit(char c, unsigned* digit) {
  if (c >= '0' && c <= '9') *digit = static_cast<unsigned>(c - '0');
  else if (c >= 'A' && c <= 'F') *digit = static_cast<unsigned>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f') *digit = static_cast<unsigned>(c - 'a' + 10);
  else return false;
  return true;
}
}  // namespace

ShortText Cap(std::string_view text) { return ShortText(text.substr(0, kShortTextMax)); }

ShortText TrimLeading(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return Cap(text.substr(i));
}

ShortText FirstWord(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return Cap(text.substr(begin, end - begin));
}

ShortText SplitFirstWord(ShortText* text) {
  // Trim, take the word, trim what follows it: done in place, since every
  // line of the data file goes through here.
  std::string_view view(*text);
  std::size_t begin = 0;
  while (begin < view.size() && IsBlank(view[begin])) ++begin;
  std::size_t end = begin;
  while (end < view.size() && !IsBlank(view[end])) ++end;
  ShortText word(view.substr(begin, end - begin));
  while (end < view.size() && IsBlank(view[end])) ++end;
  text->erase(0, end);
  return word;
}

ShortText UpperCase(std::string_view text) {
  ShortText result = Cap(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return result;
}

ShortText PadRight(std::string_view text, int width) {
  ShortText result = Cap(text);
  if (width > static_cast<int>(result.size())) result.append(static_cast<std::size_t>(width) - result.size(), ' ');
  return Cap(result);
}

ShortText ZeroPad(std::int32_t value, int width) {
  ShortText digits = std::to_string(value);
  if (width > static_cast<int>(digits.size())) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return Cap(digits);
}

void AppendNumber(ShortText* text, std::int32_t value) {
  char digits[12];
  text->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

ShortText RepeatChar(char c, int count) {
  if (count <= 0) return ShortText();
  return ShortText(static_cast<std::size_t>(count) > kShortTextMax ? kShortTextMax : static_cast<std::size_t>(count), c);
}

ShortText StripPath(std::string_view text) {
  std::size_t slash = text.find_last_of("\\/");
  if (slash == std::string_view::npos) return Cap(text);
  return Cap(text.substr(slash + 1));
}

bool ContainsText(std::string_view needle, std::string_view haystack) {
  if (needle.empty()) return false;
  return haystack.find(needle) != std::string_view::npos;
}

bool ParseNumber(std::string_view text, std::int32_t* value) {
  *value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  std::uint32_t bits;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
      unsigned digit;
      if (!IsHexDigit(text[i], &digit)) return false;
      magnitude = magnitude * 16 + digit;
      if (magnitude > 0xFFFFFFFFu) return false;
    }
    bits = static_cast<std::uint32_t>(magnitude);
    // Negation happens within 32 bits, so -$80000000 stays -2147483648.
    if (negative) bits = 0u - bits;
  } else {
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (text[i] < '0' || text[i] > '9') return false;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
      if (magnitude > limit) return false;
    }
    bits = negative ? 0u - static_cast<std::uint32_t>(magnitude) : static_cast<std::uint32_t>(magnitude);
  }
  *value = static_cast<std::int32_t>(bits);
  return true;
}

bool ParseCount(std::string_view text, std::int32_t* value, bool* held) {
  if (ParseNumber(text, value)) return true;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    unsigned digit;
    if (hex ? !IsHexDigit(text[i], &digit) : (text[i] < '0' || text[i] > '9')) return false;
  }
  // Well formed, so above the top.
  *value = kCountTop;
  *held = true;
  return true;
}

std::int32_t NumberOrZero(std::string_view text) {
  std::int32_t value;
  ParseNumber(text, &value);
  return value;
}

const unsigned char* StoreText(unsigned char* storage, std::string_view text) {
  text = text.substr(0, kShortTextMax);
  storage[0] = static_cast<unsigned char>(text.size());
  if (!text.empty()) std::memcpy(storage + 1, text.data(), text.size());
  return storage;
}

const unsigned char* HeapCopy(std::string_view text) {
  auto* stored = static_cast<unsigned char*>(ArenaAllocate(StoredSize(text), 1));
  if (stored == nullptr) return nullptr;
  return StoreText(stored, text);
}

}  // namespace qdx
