// The board's own files: its file areas (FILEAREA, AREANAME), the files in
// each with their sizes and descriptions (FILES.BBS, DESCRIPT.ION), and the
// names the logs give them resolved to the one name each file is counted
// under. Read at every run as the files stand then; nothing of it is stored.
// EXCLUDE's patterns are matched here too. Reading goes through the platform
// layer; a directory or description file that cannot be read is a "!" line
// for the caller to give, and the run goes on without it.
#ifndef QDXTOP_STATS_AREAS_H_
#define QDXTOP_STATS_AREAS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "util/settings.h"

namespace qdx {

struct AreaFile {
  std::string Name;
  std::uint64_t Size = 0;
  bool Sized = false;        // a regular file; a link's size is not looked at
  std::string Description;   // empty: none
};

struct FileArea {
  std::string Name;       // AREANAME's, or the directory's last part
  std::string Directory;
  std::vector<AreaFile> Files;  // in name order
  int Descriptions = 0;         // files that have one
};

// A file by its place: Areas[Area].Files[File].
struct FileRef {
  std::uint32_t Area = 0;
  std::uint32_t File = 0;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using NameIndex = std::unordered_map<std::string, FileRef, NameHash, std::equal_to<>>;

struct BoardFiles {
  std::vector<FileArea> Areas;  // in the control file's order
  // Each name's first file in the areas' order, by the name itself, by the
  // name in lower case, and by the name as vsftpd writes it. A key that
  // two different names share is marked by an Area past the areas.
  NameIndex Exact;
  NameIndex Folded;
  NameIndex Rewritten;
};

// Reads the areas of the FILEAREA lines. *problems gets the "!" lines of
// what could not be read (that area or description is left out); a non-ok
// Status is no memory or an interruption.
[[nodiscard]] Status ReadBoardFiles(const std::vector<FileAreaLine>& lines, BoardFiles* board,
                                    std::vector<std::string>* problems);

// The name a download is counted under: the name itself when a file of
// that name exists; else the one file whose name differs only in case;
// else the one file that vsftpd's writing of names (`_` for a blank, `?`
// for each byte outside printable ASCII) turns into the name; else, and
// when two files could be meant, the name as it came. The view holds
// while the board does.
std::string_view ResolveName(const BoardFiles& board, std::string_view name, std::string* scratch);

// The file a counted name stands for (resolved as above; the first area
// that holds it), or nullptr; *area is its area.
const AreaFile* FindBoardFile(const BoardFiles& board, std::string_view name, const FileArea** area,
                              std::string* scratch);

// Whether a name matches one of EXCLUDE's patterns: `*` any run of
// characters, `?` any one, letters in any case, the whole name.
bool IsExcluded(const std::vector<ShortText>& patterns, std::string_view name);

// How vsftpd writes a file name in its logs.
std::string VsftpdName(std::string_view name);

// A description file's lines, each as the reader gives it (no line end),
// into the area's files. FILES.BBS: the name (quoted, or the most words
// that name a file of the area), blanks, the description, and lines that
// begin with a blank or `|` go on the description before them.
// DESCRIPT.ION: a name or a quoted name, a blank, the description (up to a
// 0x04 byte, where other programs' data begins). A name that is no file of
// the area, in any case, is passed over; a file keeps the first description
// it gets.
void AddFilesBbsLines(const std::vector<std::string>& lines, FileArea* area);
void AddDescriptIonLines(const std::vector<std::string>& lines, FileArea* area);

}  // namespace qdx

#endif  // QDXTOP_STATS_AREAS_H_
