#include "stats/areas.h"

#include <algorithm>

#include "platform/dir.h"
#include "platform/files.h"
#include "stats/logs/files.h"
#include "util/text_file.h"

namespace qdx {

namespace {

constexpr std::size_t kBufferSize = 8192;
// Marks an index key that two different names share.
constexpr std::uint32_t kAmbiguous = 0xFFFFFFFFu;

bool IsPrintableAscii(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

std::string LowerText(std::string_view text) { return LowerCase(text); }

const AreaFile& FileAt(const BoardFiles& board, FileRef ref) { return board.Areas[ref.Area].Files[ref.File]; }

// Adds a name's file under `key`; a second, different name under the same
// key makes it ambiguous.
void AddKey(const BoardFiles& board, NameIndex* index, std::string key, FileRef ref) {
  auto [at, added] = index->try_emplace(std::move(key), ref);
  if (added || at->second.Area == kAmbiguous) return;
  if (FileAt(board, at->second).Name != FileAt(board, ref).Name) at->second.Area = kAmbiguous;
}

void BuildIndex(BoardFiles* board) {
  for (std::uint32_t a = 0; a < board->Areas.size(); ++a) {
    const FileArea& area = board->Areas[a];
    for (std::uint32_t f = 0; f < area.Files.size(); ++f) {
      const std::string& name = area.Files[f].Name;
      const FileRef ref{a, f};
      board->Exact.try_emplace(name, ref);
      AddKey(*board, &board->Folded, LowerText(name), ref);
      std::string rewritten = VsftpdName(name);
      if (rewritten != name) AddKey(*board, &board->Rewritten, std::move(rewritten), ref);
    }
  }
}

const NameIndex::mapped_type* Find(const NameIndex& index, std::string_view key) {
  auto at = index.find(key);
  return at == index.end() ? nullptr : &at->second;
}

// An area's files by name, exactly and in lower case (the first of those
// that differ only in case), for its description files.
struct AreaNames {
  std::unordered_map<std::string_view, AreaFile*> Exact;
  std::unordered_map<std::string, AreaFile*> Folded;
  explicit AreaNames(FileArea* area) {
    for (AreaFile& file : area->Files) {
      Exact.try_emplace(file.Name, &file);
      Folded.try_emplace(LowerText(file.Name), &file);
    }
  }
  // The area's file of that name, exactly or else in any case; nullptr when
  // it holds none.
  AreaFile* Named(std::string_view name) const {
    auto exact = Exact.find(name);
    if (exact != Exact.end()) return exact->second;
    auto folded = Folded.find(LowerText(name));
    return folded == Folded.end() ? nullptr : folded->second;
  }
};

// The file a FILES.BBS line describes, and where its name ends: a quoted
// name, or else the most words from the line's start that name a file of
// the area (one, but for a name with blanks as today's files have them);
// nullptr, ending at the first word, when none does.
AreaFile* LineFile(const AreaNames& names, std::string_view line, std::size_t* end) {
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    if (close != std::string_view::npos) {
      *end = close + 1;
      return names.Named(line.substr(1, close - 1));
    }
  }
  std::size_t word = 0;
  while (word < line.size() && !IsBlank(line[word])) ++word;
  *end = word;
  AreaFile* found = nullptr;
  constexpr std::size_t kLongestName = 255;
  while (word <= kLongestName) {
    if (AreaFile* file = names.Named(line.substr(0, word))) {
      found = file;
      *end = word;
    }
    while (word < line.size() && IsBlank(line[word])) ++word;
    if (word >= line.size()) break;
    while (word < line.size() && !IsBlank(line[word])) ++word;
  }
  return found;
}

void Describe(AreaFile* file, std::string_view text, FileArea* area) {
  text = TrimBlanks(text);
  if (file == nullptr || !file->Description.empty() || text.empty()) return;
  // Cut to what a text holds, without a blank where the cut falls.
  file->Description = ShortText(TrimBlanks(Cap(text)));
  ++area->Descriptions;
}

bool IsDescriptionFile(const std::string& name, const char* which) { return UpperCase(name) == which; }

// The lines of a description file, as the text reader gives them.
Status ReadLines(const std::string& path, std::vector<std::string>* lines, std::vector<std::string>* problems) {
  TextReader reader;
  Status status = OpenTextReader(path, kBufferSize, &reader);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    problems->push_back("! Unable to read " + path + ": " + FailureReason(status));
    return Status();
  }
  ShortText line;
  bool got = true;
  while (status.ok()) {
    status = ReadLine(&reader, &line, &got);
    if (!status.ok() || !got) break;
    lines->push_back(line);
  }
  Status closed = CloseTextReader(&reader);
  if (status.ok()) status = closed;
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    // What was read before the failure still describes its files.
    problems->push_back("! Unable to read " + path + ": " + FailureReason(status));
  }
  return Status();
}

// One area: its files, then what its description files say of them.
Status ReadArea(FileArea* area, std::vector<std::string>* problems) {
  std::vector<DirEntry> entries;
  Status status = ListDirectory(area->Directory, &entries);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    problems->push_back("! Unable to read file area " + area->Directory + ": " + FailureReason(status));
    return Status();
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  const std::string separator = area->Directory.find('\\') != std::string::npos ? "\\" : "/";
  const std::string prefix =
      area->Directory.empty() || area->Directory.back() == '/' || area->Directory.back() == '\\'
          ? area->Directory
          : area->Directory + separator;
  std::string files_bbs, descript_ion;
  for (const DirEntry& entry : entries) {
    const bool regular = entry.Info.Kind == FileKind::kRegular;
    if (!regular && entry.Info.Kind != FileKind::kLink) continue;
    area->Files.push_back(AreaFile{entry.Name, entry.Info.Size, regular, std::string()});
    if (regular && files_bbs.empty() && IsDescriptionFile(entry.Name, "FILES.BBS")) files_bbs = entry.Name;
    if (regular && descript_ion.empty() && IsDescriptionFile(entry.Name, "DESCRIPT.ION")) descript_ion = entry.Name;
  }
  if (!files_bbs.empty()) {
    std::vector<std::string> lines;
    status = ReadLines(prefix + files_bbs, &lines, problems);
    if (!status.ok()) return status;
    AddFilesBbsLines(lines, area);
  }
  if (!descript_ion.empty()) {
    std::vector<std::string> lines;
    status = ReadLines(prefix + descript_ion, &lines, problems);
    if (!status.ok()) return status;
    AddDescriptIonLines(lines, area);
  }
  return Status();
}

// A directory's last part, without a separator at its end.
std::string LastPart(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return StripPath(path);
}

// The areas of one FILEAREA line: its directory, or each directory its
// glob matches, in name order.
Status AreasOf(const FileAreaLine& line, std::vector<FileArea>* areas, std::vector<std::string>* problems) {
  const LogPattern pattern = SplitPattern(line.Directory);
  if (!pattern.Glob) {
    areas->push_back(FileArea{line.Name.empty() ? LastPart(line.Directory) : line.Name, line.Directory, {}, 0});
    return Status();
  }
  std::vector<DirEntry> entries;
  Status status = ListDirectory(pattern.Dir, &entries);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    problems->push_back("! Unable to read file area " + line.Directory + ": " + FailureReason(status));
    return Status();
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  for (const DirEntry& entry : entries)
    if (entry.Info.Kind == FileKind::kDirectory && MatchesPattern(pattern, entry.Name))
      areas->push_back(FileArea{line.Name.empty() ? entry.Name : line.Name, PathIn(pattern, entry.Name), {}, 0});
  return Status();
}

bool GlobMatchFolded(std::string_view pattern, std::string_view name) {
  return GlobMatch(LowerText(pattern), LowerText(name));
}

}  // namespace

std::string VsftpdName(std::string_view name) {
  std::string written(name);
  for (char& c : written) {
    if (c == ' ') c = '_';
    else if (!IsPrintableAscii(static_cast<unsigned char>(c))) c = '?';
  }
  return written;
}

void AddFilesBbsLines(const std::vector<std::string>& lines, FileArea* area) {
  const AreaNames names(area);
  AreaFile* last = nullptr;
  bool last_new = false;  // the description before is the one its file took from this file
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (IsBlank(line[0]) || line[0] == '|') {
      std::string_view more = TrimBlanks(line);
      while (!more.empty() && more.front() == '|') more = TrimBlanks(more.substr(1));
      if (last != nullptr && last_new && !more.empty())
        last->Description = ShortText(TrimBlanks(Cap(last->Description + " " + std::string(more))));
      continue;
    }
    std::size_t end = 0;
    last = LineFile(names, line, &end);
    const int before = area->Descriptions;
    Describe(last, std::string_view(line).substr(end), area);
    last_new = area->Descriptions > before;
  }
}

void AddDescriptIonLines(const std::vector<std::string>& lines, FileArea* area) {
  const AreaNames names(area);
  for (const std::string& line : lines) {
    std::string_view text = line;
    std::string_view name;
    if (!text.empty() && text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      if (close == std::string_view::npos) continue;
      name = text.substr(1, close - 1);
      text = text.substr(close + 1);
    } else {
      std::size_t blank = 0;
      while (blank < text.size() && !IsBlank(text[blank])) ++blank;
      name = text.substr(0, blank);
      text = text.substr(blank);
    }
    if (name.empty() || text.empty() || !IsBlank(text.front())) continue;
    text = text.substr(0, text.find('\x04'));
    Describe(names.Named(name), text, area);
  }
}

Status ReadBoardFiles(const std::vector<FileAreaLine>& lines, BoardFiles* board, std::vector<std::string>* problems) {
  *board = BoardFiles();
  for (const FileAreaLine& line : lines) {
    Status status = AreasOf(line, &board->Areas, problems);
    if (!status.ok()) return status;
  }
  for (FileArea& area : board->Areas) {
    Status status = ReadArea(&area, problems);
    if (!status.ok()) return status;
  }
  BuildIndex(board);
  return Status();
}

std::string_view ResolveName(const BoardFiles& board, std::string_view name, std::string* scratch) {
  if (board.Exact.empty() || board.Exact.find(name) != board.Exact.end()) return name;
  *scratch = LowerText(name);
  const FileRef* found = Find(board.Folded, *scratch);
  if (found == nullptr && name.find_first_of("_?") != std::string_view::npos) found = Find(board.Rewritten, name);
  if (found == nullptr || found->Area == kAmbiguous) return name;
  return FileAt(board, *found).Name;
}

const AreaFile* FindBoardFile(const BoardFiles& board, std::string_view name, const FileArea** area,
                              std::string* scratch) {
  const FileRef* found = Find(board.Exact, ResolveName(board, name, scratch));
  if (found == nullptr) return nullptr;
  *area = &board.Areas[found->Area];
  return &FileAt(board, *found);
}

bool IsExcluded(const std::vector<ShortText>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [name](const ShortText& pattern) { return GlobMatchFolded(pattern, name); });
}

}  // namespace qdx
