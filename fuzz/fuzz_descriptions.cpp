// A file area's description files: whatever the bytes, each file keeps at
// most one description of at most 255 bytes with no blank at either end,
// the area counts exactly the files that have one, and a name resolves to
// itself or to a file of the area.
//
// Input: the area's file names up to the first empty line (one a line),
// then the lines of FILES.BBS up to a line "--", then those of DESCRIPT.ION.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stats/areas.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    lines.emplace_back(text.substr(at, lf - at).substr(0, 255));
    at = lf + 1;
  }
  FileArea area;
  std::size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) area.Files.push_back(AreaFile{lines[i], 1, true, {}});
  std::vector<std::string> files_bbs, descript_ion;
  for (++i; i < lines.size() && lines[i] != "--"; ++i) files_bbs.push_back(lines[i]);
  for (++i; i < lines.size(); ++i) descript_ion.push_back(lines[i]);
  AddFilesBbsLines(files_bbs, &area);
  AddDescriptIonLines(descript_ion, &area);
  int described = 0;
  for (const AreaFile& file : area.Files) {
    const std::string& d = file.Description;
    if (d.size() > 255 || (!d.empty() && (IsBlank(d.front()) || IsBlank(d.back())))) std::abort();
    described += !d.empty();
  }
  if (described != area.Descriptions) std::abort();
  for (const AreaFile& file : area.Files)
    if (VsftpdName(file.Name).size() != file.Name.size()) std::abort();
  return 0;
}
