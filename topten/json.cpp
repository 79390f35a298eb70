#include "topten/json.h"

namespace qdx {

std::string JsonString(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonText(const TopSlots& slots, int count, const RunDate& date, const DisplayText& shown) {
  const std::string ranks = ZeroPad(count, 0);
  // The date has a field of its own: the program's title leaves it out.
  const std::string days = DaysText(shown.Days);
  const std::string title =
      FilledTitle(shown.Title.empty() ? UndatedTitleOf(shown) : std::string_view(shown.Title), Utf8Name, ranks,
                  date.Text, days);
  std::string text = "{\"title\": " + JsonString(title) + ", \"date\": " + JsonString(date.Iso) + ", \"top\": " + ranks +
                     ", \"generator\": \"QDXTOP " QDXTOP_VERSION "\", \"credit\": " + JsonString(Utf8Name(CreditText(shown))) +
                     ", \"days\": " + (days.empty() ? std::string("null") : days) + ", \"ranks\": [";
  for (int r = 1; r <= count; ++r) {
    const DownloadEntry* entry = slots[static_cast<std::size_t>(r)];
    if (entry == nullptr) break;
    if (r > 1) text += ", ";
    text += "{\"rank\": " + ZeroPad(r, 0) + ", \"name\": " + JsonString(Utf8Name(StripPath(EntryName(entry)))) +
            ", \"file\": " + JsonString(Utf8Name(EntryName(entry))) + ", \"count\": " + ZeroPad(entry->Count, 0);
    // What the board's file areas know of the file; null where they do not.
    const RankNote* note = shown.Notes != nullptr ? &shown.Notes[r] : nullptr;
    const bool known = note != nullptr && note->Known;
    text += ", \"area\": " + (known ? JsonString(Utf8Name(note->Area)) : std::string("null"));
    text += ", \"description\": " +
            (known && !note->Description.empty() ? JsonString(Utf8Name(note->Description)) : std::string("null")) + "}";
  }
  return text + "]}\r\n";
}

}  // namespace qdx
