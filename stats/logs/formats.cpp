#include "stats/logs/formats.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "util/text.h"

namespace qdx {

namespace {

struct FormatName {
  const char* Word;
  LogFormatKind Kind;
};
constexpr FormatName kFormats[] = {
    {"SYNCHRONET", LogFormatKind::kSynchronet}, {"MYSTIC", LogFormatKind::kMystic},
    {"WWIV", LogFormatKind::kWwiv},             {"ICYBOARD", LogFormatKind::kIcyboard},
    {"MAXIMUS", LogFormatKind::kMaximus},       {"ENIGMA", LogFormatKind::kEnigma},
    {"XFERLOG", LogFormatKind::kXferlog},       {"CLF", LogFormatKind::kClf},
    {"SYNCHRONET-FTP", LogFormatKind::kSynchronetFtp}, {"VSFTPD", LogFormatKind::kVsftpd},
};
constexpr std::string_view kTemplatePrefix = "TEMPLATE:";
constexpr std::string_view kNamePlace = "{name}";

// Asked of nearly every line of a log: a loop that stops at the first byte
// that differs, where most lines differ, rather than a call of memcmp.
bool SameBytes(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameBytes(text.data(), prefix.data(), prefix.size());
}
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameBytes(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}
std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the last `lead`, digits and `follow` in text begins; npos when
// there is none. A count that ends a line's text stands after a name that
// may hold anything, the same words included.
std::size_t LastCount(std::string_view text, std::string_view lead, std::string_view follow) {
  for (std::size_t at = text.rfind(lead); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : text.rfind(lead, at - 1)) {
    std::size_t i = at + lead.size();
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i > at + lead.size() && StartsWith(text.substr(i), follow)) return at;
  }
  return std::string_view::npos;
}

// The next word from *at on (blank-separated); empty at the end.
std::string_view NextWord(std::string_view line, std::size_t* at) {
  std::size_t i = *at;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::size_t begin = i;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  *at = i;
  return line.substr(begin, i - begin);
}

// Every name goes into the list as QDX.STA's lines do: without its
// directories and surrounding blanks, and cut to 255 bytes. A control byte
// would end or break a data file line; it becomes `_`, as FTP servers write
// such bytes. A UTF-8 byte-order mark at its start is no part of a name
// anyone means (the data file drops one at its start when it is read back,
// which would move the count to another name): it goes.
void AddName(std::string_view path, std::string* scratch, std::vector<std::string_view>* names) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = TrimBlanks(slash == std::string_view::npos ? path : path.substr(slash + 1));
  while (name.starts_with("\xEF\xBB\xBF")) name = TrimBlanks(name.substr(3));
  name = TrimBlanks(name.substr(0, kShortTextMax));
  if (name.empty()) return;
  bool clean = true;
  for (char c : name) clean &= static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (!clean) {
    std::size_t begin = scratch->size();
    for (char c : name) scratch->push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '_');
    name = std::string_view(*scratch).substr(begin);
  }
  names->push_back(name);
}

// ---- Synchronet's terminal server. A download from a file area names
// the area, in whichever layout the board's version writes:
//   D- downloaded NAME (N bytes) from AREA           (since 2024)
//   D- downloaded from AREA: PATH (N bytes)          (since 2018)
//   D- downloaded NAME from AREA                     (2018 to 2024)
//   D- ALIAS downloaded NAME from AREA               (before 2018)
// The other `D-` lines (a mail attachment, a QWK packet, a file a script
// or door sends, an SFTP send from outside every area) name no area and
// are no download from the file base.

// Whether text[at..] is " (N bytes)" (N digits with commas); *end set past it.
bool BytesPartAt(std::string_view text, std::size_t at, std::size_t* end) {
  if (text.substr(at, 2) != " (") return false;
  std::size_t i = at + 2;
  while (i < text.size() && (IsDigit(text[i]) || text[i] == ',')) ++i;
  if (i == at + 2 || !StartsWith(text.substr(i), " bytes)")) return false;
  *end = i + 7;
  return true;
}

void Synchronet(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  std::string_view text = TrimBlanks(line);
  if (!StartsWith(text, "D- ")) return;
  text = TrimLeft(text.substr(3));
  bool alias = !StartsWith(text, "downloaded ");
  if (alias) {
    std::size_t verb = text.find(" downloaded ");
    if (verb == std::string_view::npos) return;
    text = text.substr(verb + 1);
  }
  text = text.substr(11);
  for (std::string_view other : {"attachment: ", "attached file: ", "file: ", "QWK packet"})
    if (StartsWith(text, other)) return;
  std::size_t end = 0;
  if (!alias && StartsWith(text, "from ")) {
    std::size_t colon = text.find(": ");
    std::size_t size_at = text.rfind(" (");
    if (colon != std::string_view::npos && size_at != std::string_view::npos && size_at > colon &&
        BytesPartAt(text, size_at, &end) && end == text.size()) {
      return AddName(text.substr(colon + 2, size_at - colon - 2), scratch, names);
    }
  }
  // A byte count that ends the line follows a path outside every area.
  std::size_t last = text.rfind(" (");
  if (last != std::string_view::npos && BytesPartAt(text, last, &end) && end == text.size()) return;
  if (!alias) {
    for (std::size_t at = text.find(" ("); at != std::string_view::npos; at = text.find(" (", at + 1)) {
      if (BytesPartAt(text, at, &end) && StartsWith(text.substr(end), " from ") && end + 6 < text.size())
        return AddName(text.substr(0, at), scratch, names);
    }
  }
  // Without a byte count the name ends at the first " from ": an area's
  // name may hold one, and a name rarely does.
  std::size_t from = text.find(" from ");
  if (from == std::string_view::npos || from + 6 >= text.size()) return;
  AddName(text.substr(0, from), scratch, names);
}

// ---- Synchronet's FTP server, through its log output (its console, or
// syslog), so found anywhere in the line:
//   0042 <ALIAS> DATA downloaded: PATH (3 times total, 2 files in 1.2M bytes today)
// A file in no file base ends in "(not found in filebase!)" instead: no
// download from the file base.
void SynchronetFtp(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  constexpr std::string_view kVerb = "DATA downloaded: ";
  std::size_t verb = line.find(kVerb);
  if (verb == std::string_view::npos) return;
  std::string_view text = TrimBlanks(line.substr(verb + kVerb.size()));
  if (!EndsWith(text, ")")) return;
  std::size_t count = LastCount(text, " (", " time");
  if (count != std::string_view::npos) AddName(text.substr(0, count), scratch, names);
}

// ---- Mystic: "Mon DD YYYY HH:MM Downloaded: NAME" or "... Download: NAME";
// a failed one ends in " FAILED".
// Whether the line begins with the stamp as the board writes it, "Mon DD
// YYYY HH:MM" and a blank or the end: its four words, read at once.
bool MysticStampAtStart(std::string_view line) {
  constexpr std::string_view kLayout = "... .. .... .....";  // '.' a word's byte, ' ' a blank
  if (line.size() < kLayout.size() || (line.size() > kLayout.size() && !IsBlank(line[kLayout.size()]))) return false;
  for (std::size_t i = 0; i < kLayout.size(); ++i)
    if (IsBlank(line[i]) != (kLayout[i] == ' ')) return false;
  return line[14] == ':';
}

void Mystic(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  std::size_t at = 17;
  bool stamped = MysticStampAtStart(line);
  if (!stamped) {
    at = 0;
    NextWord(line, &at);
    NextWord(line, &at);
    std::string_view year = NextWord(line, &at);
    std::string_view time = NextWord(line, &at);
    stamped = year.size() == 4 && time.size() == 5 && time[2] == ':';
  }
  std::string_view text = TrimLeft(stamped ? line.substr(at) : line);
  std::string_view name;
  if (StartsWith(text, "Downloaded: ")) name = text.substr(12);
  else if (StartsWith(text, "Download: ")) name = text.substr(10);
  else return;
  name = TrimBlanks(name);
  if (name == "FAILED" || EndsWith(name, " FAILED")) return;
  AddName(name, scratch, names);
}

// ---- WWIV, in the layouts of its versions:
//   Downloaded "GAME    .ZIP" (2345 cps)    (before 2016, and batches later)
//   Downloaded 'GAME    .ZIP' (2345 cps).   (2016 to 2022)
//   Downloaded 'game.zip' (2345 cps).       (today)
// each with or without the cps part. The board keeps its files as upper-
// case 8.3 names, so every layout gives that one name: the padding before
// the dot dropped (and the dot of a name without an extension), in upper
// case.
void Wwiv(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  std::string_view text = TrimBlanks(line);
  if (!StartsWith(text, "Downloaded ") || text.size() < 12) return;
  char quote = text[11];
  if (quote != '\'' && quote != '"') return;
  text = text.substr(12);
  std::size_t close = text.rfind(quote);
  if (close == std::string_view::npos) return;
  std::string_view tail = text.substr(close + 1);
  if (EndsWith(tail, ".")) tail.remove_suffix(1);
  if (!tail.empty() && !(StartsWith(tail, " (") && EndsWith(tail, " cps)"))) return;
  std::string_view name = TrimBlanks(text.substr(0, close));
  std::size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  std::size_t begin = scratch->size();
  for (char c : base) scratch->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (!extension.empty()) scratch->push_back('.');
  for (char c : extension) scratch->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  AddName(std::string_view(*scratch).substr(begin), scratch, names);
}

// ---- Icy Board and PCBoard: "(D),USER,MM-DD-YYYY,HH:MM,NAME,PROTOCOL,ERRORS,CPS".
void Icyboard(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  std::string_view field[5];
  std::size_t begin = 0;
  for (int i = 0; i < 5; ++i) {
    if (begin > line.size()) return;
    std::size_t comma = line.find(',', begin);
    std::size_t end = comma == std::string_view::npos ? line.size() : comma;
    field[i] = line.substr(begin, end - begin);
    begin = end + 1;
    // Most lines are no download: they end at their first field.
    if (i == 0 && TrimBlanks(field[0]) != "(D)") return;
  }
  AddName(field[4], scratch, names);
}

// ---- Maximus: "= 23 Nov 14:20:00 MAX  DL-Z /var/max/file/games/GAME.ZIP".
void Maximus(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  // Priority, day, month, time and tag; the protocol's word follows them.
  // A line without the protocol word's start is passed over at the speed
  // of a search for it.
  if (line.find("DL-") == std::string_view::npos) return;
  std::size_t at = 0;
  for (int word = 0; word < 5; ++word) NextWord(line, &at);
  std::string_view protocol = NextWord(line, &at);
  if (protocol.size() == 4 && StartsWith(protocol, "DL-")) AddName(line.substr(at), scratch, names);
}

// ---- ENiGMA½: one JSON object per line; each string of its "sentFiles"
// array is the path of one download. Just enough JSON to find that key at
// the top level of the object: strings with their escapes, and every other
// value skipped by its brackets. A line that is not such an object yields
// nothing.
struct Json {
  std::string_view Text;
  std::size_t At = 0;
  bool Broken = false;

  void Space() {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\n' || Text[At] == '\r')) ++At;
  }
  bool Take(char c) {
    Space();
    if (At < Text.size() && Text[At] == c) {
      ++At;
      return true;
    }
    return false;
  }
  char Peek() {
    Space();
    return At < Text.size() ? Text[At] : '\0';
  }
};

void AppendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool Hex4(std::string_view text, std::size_t at, std::uint32_t* value) {
  if (at + 4 > text.size()) return false;
  *value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

// A string at the cursor (its opening quote next), decoded onto *out when
// out is given. Every escape of JSON is read; a \u of half a surrogate pair
// stands for U+FFFD, which is what it shows as.
bool JsonString(Json* json, std::string* out) {
  if (!json->Take('"')) return false;
  std::string_view text = json->Text;
  std::size_t i = json->At;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      json->At = i + 1;
      return true;
    }
    if (c != '\\') {
      if (out != nullptr) out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    char e = text[i + 1];
    i += 2;
    char plain = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
    if (e == 'u') {
      std::uint32_t code = 0;
      if (!Hex4(text, i, &code)) break;
      i += 4;
      std::uint32_t low = 0;
      if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
          Hex4(text, i + 2, &low) && low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else if (code >= 0xD800 && code < 0xE000) {
        code = 0xFFFD;
      }
      if (out != nullptr) AppendUtf8(code, out);
    } else if (e == '"' || e == '\\' || e == '/' || plain != e) {
      if (out != nullptr) out->push_back(plain);
    } else {
      break;
    }
  }
  json->Broken = true;
  return false;
}

// Skips any value: a string, or everything up to the bracket that closes
// the one it opens, or a number or literal up to the next delimiter.
bool SkipJsonValue(Json* json) {
  char c = json->Peek();
  if (c == '"') return JsonString(json, nullptr);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (json->At < json->Text.size()) {
      char d = json->Peek();
      if (d == '"') {
        if (!JsonString(json, nullptr)) return false;
        continue;
      }
      ++json->At;
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return true;
    }
    return false;
  }
  std::size_t begin = json->At;
  while (json->At < json->Text.size() && std::string_view(",}] \t\r\n").find(json->Text[json->At]) == std::string_view::npos)
    ++json->At;
  return json->At > begin;
}

void Enigma(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  // Most lines of the log are no download: passed over at the speed of a
  // search for the key, which skips ahead by its length where a search for
  // its first byte would stop at every quote of the line.
  static const std::string_view kKey = "\"sentFiles\"";
  static const std::boyer_moore_horspool_searcher kSearch(kKey.begin(), kKey.end());
  if (std::search(line.begin(), line.end(), kSearch) == line.end()) return;
  Json json{line};
  if (!json.Take('{') || json.Peek() == '}') return;
  std::string key;
  // Only a whole object counts: a line cut short, or one that is no JSON
  // after all, names nothing.
  for (;;) {
    key.clear();
    if (!JsonString(&json, &key) || !json.Take(':')) break;
    if (key == "sentFiles" && json.Peek() == '[') {
      json.Take('[');
      bool closed = json.Take(']');
      while (!closed) {
        std::size_t begin = scratch->size();
        if (json.Peek() != '"' || !JsonString(&json, scratch)) break;
        AddName(std::string_view(*scratch).substr(begin), scratch, names);
        closed = json.Take(']');
        if (!closed && !json.Take(',')) break;
      }
      if (!closed) break;
    } else if (!SkipJsonValue(&json)) {
      break;
    }
    if (json.Take('}')) {
      json.Space();
      if (json.At == json.Text.size()) return;
      break;
    }
    if (!json.Take(',')) break;
  }
  names->clear();
}

// ---- xferlog: the time in five words, then transfer time, host, size,
// name, type, action, direction, access mode, user, service, method, user
// id and completion status. The user name of an anonymous login is its
// password, written as it came, blanks included: the status is the last
// word, never counted from the front.
void Xferlog(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.back() != 'c') return;
  std::size_t at = 0;
  std::string_view name, direction, last;
  int count = 0;
  for (;;) {
    std::string_view word = NextWord(line, &at);
    if (word.empty()) break;
    if (count == 8) name = word;
    if (count == 11) direction = word;
    last = word;
    ++count;
  }
  if (count < 18 || direction != "o" || last != "c") return;
  AddName(name, scratch, names);
}

// ---- vsftpd's own log (not its xferlog):
//   DATE [pid N] [USER] OK DOWNLOAD: Client "IP", "PATH", 1234 bytes, 56.78Kbyte/sec
// A failed one says FAIL. The path is quoted as it is, quotes and all: it
// ends at the last `", N bytes` of the line.
void Vsftpd(std::string_view line, std::string* scratch, std::vector<std::string_view>* names) {
  constexpr std::string_view kVerb = "] OK DOWNLOAD: Client \"";
  std::size_t verb = line.find(kVerb);
  if (verb == std::string_view::npos) return;
  std::string_view text = line.substr(verb + kVerb.size());
  std::size_t open = text.find("\", \"");
  if (open == std::string_view::npos) return;
  text = text.substr(open + 4);
  std::size_t count = LastCount(text, "\", ", " bytes");
  if (count != std::string_view::npos) AddName(text.substr(0, count), scratch, names);
}

// ---- Common and Combined Log Format: `HOST IDENT USER [TIME] "REQUEST"
// STATUS SIZE ...`. The request is written with \xhh, \" and \\ escapes;
// the URL keeps its %hh escapes.
// The size field is the bytes of the body sent, into *sent: "-" is the
// Common Log Format's none (0); anything but a number is not known (-1).
void Clf(std::string_view line, std::string* scratch, std::vector<std::string_view>* names, std::int64_t* sent) {
  std::size_t open = line.find('"');
  if (open == std::string_view::npos) return;
  std::size_t begin = scratch->size();
  std::size_t i = open + 1;
  for (;; ++i) {
    if (i >= line.size()) return;
    char c = line[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[i + 1];
      if (e == 'x' && i + 3 < line.size() && HexValue(line[i + 2]) >= 0 && HexValue(line[i + 3]) >= 0) {
        scratch->push_back(static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3])));
        i += 3;
        continue;
      }
      if (e == '"' || e == '\\') {
        scratch->push_back(e);
        ++i;
        continue;
      }
    }
    scratch->push_back(c);
  }
  std::size_t after = i + 1;
  if (NextWord(line, &after) != "200") return;
  const std::string_view size = NextWord(line, &after);
  *sent = size == "-" ? 0 : -1;
  if (!size.empty() && size.size() <= 18 && size.find_first_not_of("0123456789") == std::string_view::npos) {
    *sent = 0;
    for (char c : size) *sent = *sent * 10 + (c - '0');
  }
  std::string_view request = std::string_view(*scratch).substr(begin);
  std::size_t at = 0;
  if (NextWord(request, &at) != "GET") return;
  std::string_view url = NextWord(request, &at);
  url = url.substr(0, url.find_first_of("?#"));
  std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    std::size_t path = url.find('/', scheme + 3);
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  std::size_t slash = url.rfind('/');
  std::string_view part = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::size_t decoded = scratch->size();
  for (std::size_t j = 0; j < part.size(); ++j) {
    if (part[j] == '%' && j + 2 < part.size() && HexValue(part[j + 1]) >= 0 && HexValue(part[j + 2]) >= 0) {
      scratch->push_back(static_cast<char>(HexValue(part[j + 1]) * 16 + HexValue(part[j + 2])));
      j += 2;
    } else {
      scratch->push_back(part[j]);
    }
  }
  AddName(std::string_view(*scratch).substr(decoded), scratch, names);
}

// ---- A template. Each wildcard reaches as far as the first place where
// the text after it follows (the last one takes the rest of the line,
// unless text ends the template, which then has to end the line), so a
// line matches when any reading of the template matches it, and the name
// is the shortest one that lets the rest match.
void Template(const LogTemplate& tpl, std::string_view line, std::string* scratch,
              std::vector<std::string_view>* names) {
  const std::vector<std::string>& literals = tpl.Literals;
  std::size_t wildcards = tpl.IsName.size();
  if (!StartsWith(line, literals[0])) return;
  std::size_t at = literals[0].size();
  const std::string& last = literals[wildcards];
  if (line.size() < at + last.size() || !EndsWith(line, last)) return;
  std::size_t end = line.size() - last.size();
  std::string_view name;
  for (std::size_t w = 0; w < wildcards; ++w) {
    // A name is never empty.
    std::size_t from = at + (tpl.IsName[w] ? 1 : 0);
    std::size_t found;
    if (w + 1 == wildcards) {
      found = end;
      if (found < from) return;
    } else {
      const std::string& next = literals[w + 1];
      found = line.substr(0, end).find(next, from);
      if (found == std::string_view::npos) return;
    }
    if (tpl.IsName[w]) name = line.substr(at, found - at);
    at = found + literals[w + 1].size();
  }
  AddName(name, scratch, names);
}

}  // namespace

bool ParseLogFormat(std::string_view word, LogFormat* format, std::string* why) {
  ShortText upper = UpperCase(word);
  for (const FormatName& known : kFormats) {
    if (upper == known.Word) {
      *format = LogFormat{known.Kind, {}};
      return true;
    }
  }
  if (!StartsWith(upper, kTemplatePrefix)) {
    *why = "Unknown download log format " + std::string(word);
    return false;
  }
  std::string_view text = word.substr(kTemplatePrefix.size());
  LogTemplate tpl;
  tpl.Literals.emplace_back();
  int places = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool place = StartsWith(text.substr(i), kNamePlace);
    if (text[i] == '*' || place) {
      tpl.IsName.push_back(place);
      tpl.Literals.emplace_back();
      if (place) {
        ++places;
        i += kNamePlace.size() - 1;
      }
    } else {
      tpl.Literals.back().push_back(text[i]);
    }
  }
  if (places != 1) {
    *why = "A log template needs one {name}";
    return false;
  }
  *format = LogFormat{LogFormatKind::kTemplate, std::move(tpl)};
  return true;
}

void FindDownloads(const LogFormat& format, std::string_view line, std::string* scratch,
                   std::vector<std::string_view>* names, std::int64_t* sent) {
  std::int64_t unused = -1;
  if (sent == nullptr) sent = &unused;
  *sent = -1;
  names->clear();
  scratch->clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Decoding never makes a text longer, and a name is copied at most twice
  // more: with this room no view into *scratch moves. Asked for once the
  // room runs short, not for every line.
  if (scratch->capacity() < 3 * line.size() + 16) scratch->reserve(3 * line.size() + 16);
  switch (format.Kind) {
    case LogFormatKind::kSynchronet: return Synchronet(line, scratch, names);
    case LogFormatKind::kSynchronetFtp: return SynchronetFtp(line, scratch, names);
    case LogFormatKind::kMystic: return Mystic(line, scratch, names);
    case LogFormatKind::kWwiv: return Wwiv(line, scratch, names);
    case LogFormatKind::kIcyboard: return Icyboard(line, scratch, names);
    case LogFormatKind::kMaximus: return Maximus(line, scratch, names);
    case LogFormatKind::kEnigma: return Enigma(line, scratch, names);
    case LogFormatKind::kXferlog: return Xferlog(line, scratch, names);
    case LogFormatKind::kVsftpd: return Vsftpd(line, scratch, names);
    case LogFormatKind::kClf: return Clf(line, scratch, names, sent);
    case LogFormatKind::kTemplate: return Template(format.Template, line, scratch, names);
  }
}

std::string_view DownloadKey(const LogFormat& format) {
  switch (format.Kind) {
    case LogFormatKind::kSynchronet: return "D- ";
    case LogFormatKind::kSynchronetFtp: return "DATA downloaded: ";
    case LogFormatKind::kWwiv: return "Downloaded ";
    case LogFormatKind::kIcyboard: return "(D)";
    case LogFormatKind::kMaximus: return "DL-";
    case LogFormatKind::kTemplate: {
      // The whole line matches the template, each of its texts included.
      std::string_view longest;
      for (const std::string& literal : format.Template.Literals)
        if (literal.size() > longest.size()) longest = literal;
      return longest;
    }
    case LogFormatKind::kVsftpd: return "] OK DOWNLOAD: Client \"";
    // Mystic's failed downloads hold its key too; they are many.
    case LogFormatKind::kMystic:
    case LogFormatKind::kEnigma:
    case LogFormatKind::kXferlog:
    case LogFormatKind::kClf: break;
  }
  return std::string_view();
}

std::string_view NoDownloadEnding(const LogFormat& format) {
  // A Mystic line whose text ends in the word is a failed download, or no
  // download at all, whatever comes before it.
  return format.Kind == LogFormatKind::kMystic ? std::string_view(" FAILED") : std::string_view();
}

}  // namespace qdx
