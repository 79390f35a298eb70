// What the fuzz targets share: a scratch directory that each process works
// in, and plain models of the text file and number rules against which the
// program's own code is checked. A property that does not hold stops the
// fuzzer at once (FUZZ_CHECK), with the input that broke it.
#ifndef QDXTOP_FUZZ_FUZZ_SUPPORT_H_
#define QDXTOP_FUZZ_FUZZ_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdx::fuzz {

// Stops the fuzzer with a message: a property of the program does not hold.
#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// Works in a directory of the process's own while it lives, so that the
// fixed name QDX.STA and every file a run leaves belong to this process; the
// directory is made on first use. The working directory comes back after
// each input, for the fuzzer's own relative paths.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    static std::string path;
    if (path.empty()) {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qdxtop-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0 || ::chdir(path.c_str()) != 0) std::abort();
  }
  ~ScratchDirectory() {
    if (::fchdir(saved_) != 0) std::abort();
    ::close(saved_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

 private:
  int saved_ = -1;
};

inline void WriteFile(const std::string& name, std::string_view bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

inline std::optional<std::string> ReadFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

inline std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) std::abort();
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The text file rules, byte by byte: a byte-order mark at the start is
// skipped; a line ends at CR LF, a lone CR or a lone LF; `limit` characters
// of a line count; the physical end ends the file, and a line end just
// before the end gives no further empty line. In the control file 0x1A ends
// the file; in the data file and QDX.STA (`end_mark_ends_line`) it ends the
// line it follows, like a lone LF, and one at the start of a line is skipped.
inline std::vector<std::string> ModelLines(std::string_view bytes, std::size_t limit = 255,
                                           bool end_mark_ends_line = false) {
  std::vector<std::string> lines;
  std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    if (end_mark_ends_line)
      while (i < bytes.size() && bytes[i] == '\x1A') ++i;
    if (i >= bytes.size() || bytes[i] == '\x1A') break;
    std::string line;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\x1A') {
      if (line.size() < limit) line += bytes[i];
      ++i;
    }
    lines.push_back(line);
    if (i >= bytes.size()) break;
    if (bytes[i] == '\x1A') {
      if (!end_mark_ends_line) break;
      ++i;
      continue;
    }
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    ++i;
  }
  return lines;
}

// The number syntax, written out from its rules rather than from the
// program's code: blanks, a sign, then decimal digits in the signed 32-bit
// range or "$" and at most 32 significant hex bits, to the end of the text.
inline std::optional<std::int32_t> ModelNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return std::nullopt;
  }
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  if (digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t magnitude = std::strtoull(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
  if (hex) {
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = ~bits + 1u;
    return static_cast<std::int32_t>(bits);
  }
  std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// A download count: the number syntax, but a positive well-formed number
// above the range (decimal, or "$" and more than 32 significant bits) is
// held at the top.
inline std::optional<std::int32_t> ModelCount(std::string_view text) {
  if (std::optional<std::int32_t> value = ModelNumber(text)) return value;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i >= text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return std::nullopt;
  }
  return INT32_MAX;
}

inline bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// The words of a line: runs of bytes other than blank and tab.
inline std::vector<std::string> ModelWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !IsSeparator(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

using ModelList = std::vector<std::pair<std::string, std::int32_t>>;

// The blanks and tabs around a text taken off.
inline std::string ModelTrim(std::string_view text) {
  while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSeparator(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// One data file line (up to 267 characters): three or more words with a
// number last are a name with blanks, all before the last word (cut at 255,
// without blanks at its end); any other line is its first word (cut at 255)
// and the number of its second.
inline std::pair<std::string, std::int32_t> ModelDataLine(const std::string& line) {
  std::vector<std::string> words = ModelWords(line);
  if (words.size() >= 3) {
    if (std::optional<std::int32_t> count = ModelCount(words.back())) {
      std::string trimmed = ModelTrim(line);
      std::string name = ModelTrim(trimmed.substr(0, trimmed.size() - words.back().size()));
      return {ModelTrim(name.substr(0, 255)), *count};
    }
  }
  std::string name = words.empty() ? std::string() : words[0].substr(0, 255);
  return {name, words.size() > 1 ? ModelCount(words[1]).value_or(0) : 0};
}

// A data file as loaded: a name and a count per line, in ascending bytewise
// order of the names, of equal names the later line first.
inline ModelList ModelLoad(std::string_view bytes) {
  struct Line {
    std::string Name;
    std::int32_t Count;
    std::size_t Index;
  };
  std::vector<Line> lines;
  for (const std::string& line : ModelLines(bytes, 255 + 1 + 11, true)) {
    auto [name, count] = ModelDataLine(line);
    lines.push_back({name, count, lines.size()});
  }
  // std::string orders its bytes as unsigned values.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Index > b.Index;
  });
  ModelList list;
  for (Line& line : lines) list.emplace_back(std::move(line.Name), line.Count);
  return list;
}

// The data file as the program writes it.
inline std::string ModelSave(const ModelList& list) {
  std::string bytes;
  for (const auto& [name, count] : list) bytes += name + " " + std::to_string(count) + "\r\n";
  return bytes;
}

}  // namespace qdx::fuzz

#endif  // QDXTOP_FUZZ_FUZZ_SUPPORT_H_
