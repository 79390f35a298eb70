/*
 * Turns the record of how far each log was counted into text and back. FormatPositions writes a
 * version line, a LOG line for each spec with its FILE lines after it, and END; ParsePositions
 * takes the same fields in the same order, so the two must change together. A text without the
 * version line is read in the earlier format. Parsing is all or nothing: one refused line leaves
 * the positions empty and gives a reason. ReadLogPositions loads the file and passes its text
 * through that parser.
 */
#include "stats/logs/positions.h"

#include <charconv>

#include "platform/files.h"

namespace qdx {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kVersionLine = "QDXTOP LOG POSITIONS 2";
constexpr std::string_view kEndLine = "END";
// Larger than any positions file a board needs: a garbled name of many
// gigabytes is refused rather than read into memory.
constexpr std::uint64_t kPositionsMax = std::uint64_t{1} << 31;

// Goes from the top four bits down, so leading zeros are kept and the result is 16 digits long, as
// ReadHash demands: 255 gives fourteen zeros, then ff.
void AppendHex(std::uint64_t value, std::string* out) {
  for (int shift = 60; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 0xF]);
}

// A name as the text keeps it: a control byte, DEL and '%' as %XX, so that
// a name with a line end in it stays one field of one line.
void AppendEscaped(std::string_view name, std::string* out) {
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative: it would pass as a control byte
    // below, and the shift would index outside kUpper.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      static constexpr char kUpper[] = "0123456789ABCDEF";
      out->push_back('%');
      out->push_back(kUpper[byte >> 4]);
      out->push_back(kUpper[byte & 15]);
    } else {
      out->push_back(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes AppendEscaped. A raw control byte or DEL is refused, since the writer escapes them, and
// so is an empty name.
bool Unescape(std::string_view text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (text[i] != '%') {
      name->push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%41" has its last one at i + 2 = 2, within its size of 3, while
    // "%4" is refused.
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    name->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return !name->empty();
}

// Cuts off the text up to the next blank and moves *rest past it. Without a blank the whole rest
// is the field; two blanks in a row give an empty field, which the readers of numbers, hashes and
// prefixes refuse.
std::string_view NextField(std::string_view* rest) {
  std::size_t blank = rest->find(' ');
  std::string_view field = rest->substr(0, blank);
  *rest = blank == std::string_view::npos ? std::string_view() : rest->substr(blank + 1);
  return field;
}

template <typename T>
bool ReadNumber(std::string_view field, int base, T* value) {
  if (field.empty()) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value, base);
  // from_chars stops quietly at the first byte that is no digit, so the end is compared too: "12x"
  // is refused, as is a number too large for T.
  return error == std::errc() && end == field.data() + field.size();
}

bool ReadHash(std::string_view field, std::uint64_t* value) { return field.size() == 16 && ReadNumber(field, 16, value); }

bool ReadPrefixes(std::string_view field, std::vector<LinePrefix>* prefixes) {
  prefixes->clear();
  if (field == "-") return true;
  while (!field.empty()) {
    std::size_t comma = field.find(',');
    std::string_view one = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    std::size_t colon = one.find(':');
    if (colon == std::string_view::npos) return false;
    LinePrefix prefix;
    if (!ReadNumber(one.substr(0, colon), 10, &prefix.Length) || !ReadHash(one.substr(colon + 1), &prefix.Hash) ||
        prefix.Length == 0 || prefix.Length >= kFingerprintBytes || prefixes->size() == kMaxPrefixes)
      return false;
    // Lengths must strictly rise, so 120 then 300 is taken, but 300 then 120, or 120 twice, is
    // refused.
    if (!prefixes->empty() && prefixes->back().Length >= prefix.Length) return false;
    prefixes->push_back(prefix);
    // A comma at the very end leaves nothing to read, and the loop would otherwise end as if the
    // list were whole.
    if (comma != std::string_view::npos && field.empty()) return false;
  }
  return !prefixes->empty();
}

bool ReadFileLine(std::string_view rest, LogFileState* file) {
  std::string_view kinds;
  // || runs from left to right, so each NextField takes the next field in the order
  // FormatPositions wrote them.
  if (!ReadNumber(NextField(&rest), 10, &file->Device) || !ReadNumber(NextField(&rest), 10, &file->Inode) ||
      !ReadNumber(NextField(&rest), 10, &file->Size) || !ReadNumber(NextField(&rest), 10, &file->Offset) ||
      !ReadHash(NextField(&rest), &file->Head) || !ReadHash(NextField(&rest), &file->Tail))
    return false;
  kinds = NextField(&rest);
  // Checked before the casts, so that Role and Kind hold only values their enums name: "11" is a
  // rotated gzip file, "03" is refused.
  if (kinds.size() != 2 || kinds[0] < '0' || kinds[0] > '1' || kinds[1] < '0' || kinds[1] > '2') return false;
  file->Role = static_cast<LogRole>(kinds[0] - '0');
  file->Kind = static_cast<LogKind>(kinds[1] - '0');
  // The path is all that is left, not one more field: blanks are not escaped, and a name may hold
  // them.
  return ReadPrefixes(NextField(&rest), &file->Prefixes) && Unescape(rest, &file->Path);
}

// The version before: FILE DEV INO OFFSET HEAD TAIL R PATH, names raw. Its
// role 2 was a file only known, neither read nor fingerprinted: it is
// known by its identity and size from now on.
bool ReadEarlierFileLine(std::string_view rest, LogFileState* file) {
  int role = 0;
  if (!ReadNumber(NextField(&rest), 10, &file->Device) || !ReadNumber(NextField(&rest), 10, &file->Inode) ||
      !ReadNumber(NextField(&rest), 10, &file->Offset) || !ReadNumber(NextField(&rest), 16, &file->Head) ||
      !ReadNumber(NextField(&rest), 16, &file->Tail) || !ReadNumber(NextField(&rest), 10, &role) || role < 0 ||
      role > 2 || rest.empty())
    return false;
  file->Role = role == 0 ? LogRole::kFollowed : LogRole::kRotated;
  file->Kind = role == 2 ? LogKind::kUnread : LogKind::kPlain;
  // This format has no size field, so the offset stands in for it.
  file->Size = file->Offset;
  file->Path = std::string(rest);
  return true;
}

bool Refuse(std::size_t line, std::string* why) {
  *why = "line " + std::to_string(line) + " is not as a run writes it";
  return false;
}

bool ParseWhole(std::string_view text, LogPositions* positions, std::string* why) {
  *positions = LogPositions();
  why->clear();
  if (text.empty()) {
    *why = "it is empty";
    return false;
  }
  // The version line counts only with its CR LF. With any other first line the text is taken as
  // the earlier format, where that line must itself be a LOG line.
  const bool earlier = !text.starts_with(std::string(kVersionLine) + "\r\n");
  bool ended = false;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find("\r\n");
    // Every line a run writes ends in CR LF: one without is cut short.
    if (end == std::string_view::npos || ended) return Refuse(number, why);
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (!earlier && number == 1) continue;
    if (!earlier && line == kEndLine) {
      ended = true;
      continue;
    }
    std::string_view rest = line;
    std::string_view word = NextField(&rest);
    if (word == "LOG") {
      LogSpecState spec;
      bool read = earlier ? !rest.empty() : Unescape(rest, &spec.Key);
      if (!read) return Refuse(number, why);
      if (earlier) spec.Key = std::string(rest);
      positions->Specs.push_back(std::move(spec));
    } else if (word == "FILE" && !positions->Specs.empty()) {
      // A FILE line belongs to the last LOG line read; one before any LOG line is refused, as
      // back() needs an entry.
      LogFileState file;
      if (!(earlier ? ReadEarlierFileLine(rest, &file) : ReadFileLine(rest, &file))) return Refuse(number, why);
      positions->Specs.back().Files.push_back(std::move(file));
    } else {
      return Refuse(number, why);
    }
  }
  // A text cut exactly between two lines has only whole lines left; the missing END is what gives
  // it away.
  if (!earlier && !ended) {
    *positions = LogPositions();
    *why = "it is cut short";
    return false;
  }
  return true;
}

}  // namespace

bool ParsePositions(std::string_view text, LogPositions* positions, std::string* why) {
  // ParseWhole fills *positions as it goes, so a refusal at a later line would leave the earlier
  // entries behind.
  if (ParseWhole(text, positions, why)) return true;
  *positions = LogPositions();
  return false;
}

std::string FormatPositions(const LogPositions& positions) {
  std::string text(kVersionLine);
  text += "\r\n";
  for (const LogSpecState& spec : positions.Specs) {
    text += "LOG ";
    AppendEscaped(spec.Key, &text);
    text += "\r\n";
    for (const LogFileState& file : spec.Files) {
      text += "FILE " + std::to_string(file.Device) + " " + std::to_string(file.Inode) + " " +
              std::to_string(file.Size) + " " + std::to_string(file.Offset) + " ";
      AppendHex(file.Head, &text);
      text += ' ';
      AppendHex(file.Tail, &text);
      text += ' ';
      text += static_cast<char>('0' + static_cast<int>(file.Role));
      text += static_cast<char>('0' + static_cast<int>(file.Kind));
      text += ' ';
      // An empty field would be refused by ReadPrefixes, so no prefixes are written as "-".
      if (file.Prefixes.empty()) text += '-';
      for (std::size_t i = 0; i < file.Prefixes.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(file.Prefixes[i].Length) + ":";
        AppendHex(file.Prefixes[i].Hash, &text);
      }
      text += ' ';
      AppendEscaped(file.Path, &text);
      text += "\r\n";
    }
  }
  text += kEndLine;
  text += "\r\n";
  return text;
}

// Folds the bytes in from first to last, so no bytes give kHashStart itself. The results are
// stored between runs: with another start or step, the hashes already on disk would no longer
// match the same bytes.
std::uint64_t HashBytes(std::string_view bytes) {
  // FNV-1a: a mismatch only has to be told, by no adversary. What an
  // adversary could forge is a name, and names are escaped.
  std::uint64_t hash = kHashStart;
  for (char c : bytes) hash = HashMore(hash, static_cast<unsigned char>(c));
  return hash;
}

std::string LogPositionsFile(const std::string& data_file) { return data_file + ".logs"; }

Status ReadLogPositions(const std::string& name, LogPositions* positions, bool* found, std::string* unreadable) {
  *positions = LogPositions();
  std::string text;
  Status status = ReadStoredFile(name, kPositionsMax, &text, found, unreadable);
  // The result can be dropped: a refusal leaves its reason in *unreadable and the positions empty,
  // and a success leaves the reason empty.
  if (status.ok() && *found && unreadable->empty()) ParsePositions(text, positions, unreadable);
  return status;
}

}  // namespace qdx
