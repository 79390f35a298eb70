#include "stats/log_positions.h"

#include <charconv>

namespace qdx {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::uint64_t value, std::string* out) {
  for (int shift = 60; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 0xF]);
}

std::string_view NextField(std::string_view* rest) {
  std::size_t blank = rest->find(' ');
  std::string_view field = rest->substr(0, blank);
  *rest = blank == std::string_view::npos ? std::string_view() : rest->substr(blank + 1);
  return field;
}

bool ReadNumber(std::string_view field, int base, std::uint64_t* value) {
  if (field.empty()) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value, base);
  return error == std::errc() && end == field.data() + field.size();
}

bool ReadFile(std::string_view rest, LogFileState* file) {
  std::uint64_t role = 0;
  if (!ReadNumber(NextField(&rest), 10, &file->Device) || !ReadNumber(NextField(&rest), 10, &file->Inode) ||
      !ReadNumber(NextField(&rest), 10, &file->Offset) || !ReadNumber(NextField(&rest), 16, &file->Head) ||
      !ReadNumber(NextField(&rest), 16, &file->Tail) || !ReadNumber(NextField(&rest), 10, &role) ||
      role > 2 || rest.empty())
    return false;
  file->Role = static_cast<LogRole>(role);
  file->Path = std::string(rest);
  return true;
}
}  // namespace

std::string FormatPositions(const LogPositions& positions) {
  std::string text;
  for (const LogSpecState& spec : positions.Specs) {
    text += "LOG " + spec.Key + "\r\n";
    for (const LogFileState& file : spec.Files) {
      text += "FILE " + std::to_string(file.Device) + " " + std::to_string(file.Inode) + " " +
              std::to_string(file.Offset) + " ";
      AppendHex(file.Head, &text);
      text += ' ';
      AppendHex(file.Tail, &text);
      text += ' ';
      text += static_cast<char>('0' + static_cast<int>(file.Role));
      text += ' ';
      text += file.Path + "\r\n";
    }
  }
  return text;
}

LogPositions ParsePositions(std::string_view text) {
  LogPositions positions;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view word = NextField(&rest);
    if (word == "LOG" && !rest.empty()) {
      positions.Specs.push_back(LogSpecState{std::string(rest), {}});
    } else if (word == "FILE" && !positions.Specs.empty()) {
      LogFileState file;
      if (ReadFile(rest, &file)) positions.Specs.back().Files.push_back(file);
    }
  }
  return positions;
}

std::uint64_t HashBytes(std::string_view bytes) {
  // FNV-1a: a mismatch only has to be told, by no adversary.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace qdx
