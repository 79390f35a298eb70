#include "stats/history.h"

#include <algorithm>
#include <map>

#include "platform/files.h"
#include "util/clock.h"

namespace qdx {

namespace {

const char kVersionLine[] = "QDXTOP DOWNLOAD HISTORY 1";
// Far larger than the history of 3,660 days of any board: a damaged name
// is refused rather than read into memory.
constexpr std::uint64_t kHistoryMax = std::uint64_t{1} << 32;
const char kEndLine[] = "END";

void AppendEscaped(std::string_view name, std::string* text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      *text += '%';
      *text += kHex[byte >> 4];
      *text += kHex[byte & 15];
    } else {
      *text += c;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only what AppendEscaped writes: every other spelling would be a second
// text for one name.
bool Unescape(std::string_view text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (text[i] != '%') {
      *name += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    const unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
    if (!(decoded < 0x20 || decoded == 0x7F || decoded == '%')) return false;
    *name += static_cast<char>(decoded);
    i += 2;
  }
  return !name->empty();
}

bool ParseCount(std::string_view text, std::uint64_t* count) {
  if (text.empty() || text.size() > 20 || text[0] == '0') return false;
  *count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (*count > (UINT64_MAX - digit) / 10) return false;
    *count = *count * 10 + digit;
  }
  return true;
}

bool ParseDay(std::string_view text, std::int32_t* day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, sizes[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = starts[p]; i < starts[p] + sizes[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  if (parts[0] < 1970 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > DaysInMonth(parts[1], parts[0]))
    return false;
  *day = DayNumber(parts[0], parts[1], parts[2]);
  return true;
}

bool ParseWhole(std::string_view text, History* history, std::string* why) {
  *why = "it does not read as a history file";
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      *why = "it is cut short";
      return false;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.empty()) {
    *why = "it is empty";
    return false;
  }
  if (lines.front() != kVersionLine) return false;
  if (lines.back() != kEndLine) {
    *why = "it is cut short";
    return false;
  }
  if (lines.size() < 3 || lines[1].substr(0, 5) != "FROM " || !ParseDay(lines[1].substr(5), &history->From))
    return false;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.substr(0, 4) == "DAY ") {
      std::int32_t day = 0;
      if (!ParseDay(line.substr(4), &day) || day < history->From) return false;
      if (!history->Days.empty() && (day <= history->Days.back().Day || history->Days.back().Names.empty()))
        return false;
      history->Days.push_back(DayCounts{day, {}});
      continue;
    }
    const std::size_t blank = line.find(' ');
    NameCount entry;
    if (history->Days.empty() || blank == std::string_view::npos || !ParseCount(line.substr(0, blank), &entry.Count) ||
        !Unescape(line.substr(blank + 1), &entry.Name))
      return false;
    std::vector<NameCount>& names = history->Days.back().Names;
    if (!names.empty() && !(names.back().Name < entry.Name)) return false;
    names.push_back(std::move(entry));
  }
  if (!history->Days.empty() && history->Days.back().Names.empty()) return false;
  return true;
}

}  // namespace

std::int32_t DayNumber(int year, int month, int day) {
  // Howard Hinnant's days_from_civil: March-based years put the leap day last.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string DayText(std::int32_t day) {
  const int z = day + 719468;
  const int era = z / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  const int y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[16];
  text[0] = static_cast<char>('0' + y / 1000 % 10);
  text[1] = static_cast<char>('0' + y / 100 % 10);
  text[2] = static_cast<char>('0' + y / 10 % 10);
  text[3] = static_cast<char>('0' + y % 10);
  text[4] = '-';
  text[5] = static_cast<char>('0' + m / 10);
  text[6] = static_cast<char>('0' + m % 10);
  text[7] = '-';
  text[8] = static_cast<char>('0' + d / 10);
  text[9] = static_cast<char>('0' + d % 10);
  return std::string(text, 10);
}

std::int32_t Today() {
  const CalendarTime now = CurrentTime();
  return DayNumber(now.Year, now.Month, now.Day);
}

std::string HistoryFile(const std::string& data_file) { return data_file + ".days"; }

std::string FormatHistory(const History& history) {
  std::string text = std::string(kVersionLine) + "\r\nFROM " + DayText(history.From) + "\r\n";
  for (const DayCounts& day : history.Days) {
    text += "DAY " + DayText(day.Day) + "\r\n";
    for (const NameCount& name : day.Names) {
      text += std::to_string(name.Count) + " ";
      AppendEscaped(name.Name, &text);
      text += "\r\n";
    }
  }
  return text + kEndLine + "\r\n";
}

bool ParseHistory(std::string_view text, History* history, std::string* why) {
  *history = History();
  if (ParseWhole(text, history, why)) {
    why->clear();
    return true;
  }
  *history = History();
  return false;
}

Status ReadHistory(const std::string& name, History* history, bool* found, std::string* unreadable) {
  *history = History();
  std::string text;
  Status status = ReadStoredFile(name, kHistoryMax, &text, found, unreadable);
  if (status.ok() && *found && unreadable->empty()) ParseHistory(text, history, unreadable);
  return status;
}

ListCounts CountsOf(const DownloadList& list) {
  ListCounts counts;
  counts.reserve(list.Size);
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next)
    counts.emplace_back(entry, entry->Count);
  return counts;
}

std::vector<NameCount> CountedSince(const DownloadList& list, const ListCounts& before) {
  // Both in chain order: an entry of `before` is met where it was, and one
  // that is not there is new since.
  std::map<std::string, std::uint64_t, std::less<>> added;
  std::size_t at = 0;
  for (const DownloadEntry* entry = list.Head; entry != nullptr; entry = entry->Next) {
    std::int64_t was = 0;
    if (at < before.size() && before[at].first == entry) was = before[at++].second;
    const std::int64_t more = static_cast<std::int64_t>(entry->Count) - was;
    if (more > 0) added[std::string(EntryName(entry))] += static_cast<std::uint64_t>(more);
  }
  std::vector<NameCount> counts;
  for (auto& [name, count] : added) counts.push_back(NameCount{name, count});
  return counts;
}

void AddCounts(History* history, bool found, std::int32_t today, const std::vector<NameCount>& counts, int keep) {
  if (!found) history->From = today;
  if (!counts.empty()) {
    // A clock set back: the day is still covered.
    history->From = std::min(history->From, today);
    auto day = std::find_if(history->Days.begin(), history->Days.end(),
                            [&](const DayCounts& held) { return held.Day >= today; });
    if (day == history->Days.end() || day->Day != today) day = history->Days.insert(day, DayCounts{today, {}});
    std::map<std::string, std::uint64_t, std::less<>> merged;
    for (const NameCount& name : day->Names) merged[name.Name] += name.Count;
    for (const NameCount& name : counts) merged[name.Name] += name.Count;
    day->Names.clear();
    for (auto& [name, count] : merged) day->Names.push_back(NameCount{name, count});
  }
  const std::int32_t first = today - keep + 1;
  history->From = std::max(history->From, first);
  std::erase_if(history->Days, [&](const DayCounts& held) { return held.Day < first; });
}

std::vector<NameCount> WindowCounts(const History& history, bool found, std::int32_t today, int days, int* held) {
  const std::int32_t first = today - days + 1;
  *held = found ? std::max(0, today - std::max(history.From, first) + 1) : 0;
  std::map<std::string, std::uint64_t, std::less<>> summed;
  for (const DayCounts& day : history.Days)
    if (day.Day >= first && day.Day <= today)
      for (const NameCount& name : day.Names) summed[name.Name] += name.Count;
  std::vector<NameCount> counts;
  for (auto& [name, count] : summed) counts.push_back(NameCount{name, count});
  return counts;
}

}  // namespace qdx
