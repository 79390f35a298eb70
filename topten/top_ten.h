// The display pass: picks the N most-downloaded entries of the run's list
// and writes the board's display file, byte for byte in its fixed layout,
// and each further form that is named (topten/forms.h) from the same
// selection. A display file that cannot be written is fatal and ends the
// pass, leaving the later forms unwritten.
#ifndef QDXTOP_TOPTEN_TOP_TEN_H_
#define QDXTOP_TOPTEN_TOP_TEN_H_

#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"
#include "stats/areas.h"
#include "stats/data_file.h"
#include "stats/download_list.h"
#include "topten/forms.h"
#include "util/settings.h"
#include "util/text.h"

namespace qdx {

constexpr int kMaxRanks = 100;

// Slot r (1..kMaxRanks) holds the entry shown at rank r, or nullptr; slot 0 is unused.
using TopSlots = std::array<const DownloadEntry*, kMaxRanks + 1>;

// Which names the display ranks: none that EXCLUDE names, and with TOPAREA
// only those whose area (the first that holds a file of the name) it is.
struct RankFilter {
  const BoardFiles* Board = nullptr;
  const std::vector<ShortText>* Excludes = nullptr;
  ShortText TopArea;  // empty: every area, and names in none
};
bool IsRanked(const RankFilter& filter, const DownloadEntry* entry);
// Whether the board has an area of that name (in any case).
bool HasArea(const BoardFiles& board, std::string_view name);

// Fills slots 1..count from the list, passing each entry down the slots and
// exchanging it with every slot that is empty or holds a smaller count;
// with a filter, only the entries it ranks.
void SelectTop(const DownloadEntry* list, int count, TopSlots* slots, const RankFilter* filter = nullptr);

// The four-byte colour command of the display format.
std::string AttributeCommand(unsigned char colour);

// The ANSI colour of a colour byte: "ESC[0;", "1;" when bit 3 is set, then
// "3F;4Bm" with F from bits 0-2 and B from bits 4-6; bit 7 is ignored.
std::string AnsiColour(unsigned char colour);

// The whole display file for the chosen slots; with the program's title and
// credit and every rank, its fixed layout byte for byte.
std::string DisplayFileText(const TopSlots& slots, int count, const DisplayText& text = DisplayText());

// The ANSI form of the same display: every colour command as AnsiColour, the
// first line's clear-screen byte as "ESC[2J ESC[H", the date code as `date`,
// the last line's pause and clear-screen bytes left out, and "ESC[0m" after
// the last line end.
std::string AnsiDisplayFileText(const TopSlots& slots, int count, const ShortText& date);

// The program's credit line: 8 blanks and 62 characters that name the program.
std::string_view CreditLine();
// The credit's text without its blanks, as the web page and the data give
// it; empty when the control file leaves the credit out.
std::string CreditText(const DisplayText& text);

// The whole file of a form for the chosen slots, with the run's date: the
// terminal forms are the display file spelt by the form's rule.
std::string FormText(DisplayForm form, const TopSlots& slots, int count, const RunDate& date,
                     const DisplayText& text = DisplayText());

// The name of each display file, in the order of kDisplayFiles; an empty
// one is not written.
using DisplayFileNames = std::array<ShortText, std::size(kDisplayFiles)>;
DisplayFileNames DisplayNames(const RunSettings& settings);

// What the display pass takes from the run.
struct TopTenRequest {
  const DownloadEntry* List = nullptr;  // the ranking, as the statistics pass left it
  bool RankingKnown = true;             // false: the data file could not be read
  int Ranks = 10;                       // 1..kMaxRanks
  DisplayFileNames Names;
  int Days = 0;                         // the ranking is of the last Days days (DAYS); 0: of all time
  DisplayText Text;                     // the title, the credit, the empty ranks (its Days is the request's)
  const BoardFiles* Board = nullptr;    // FILEAREA's files: each rank's area and description
  std::vector<ShortText> Excludes;      // EXCLUDE: never ranked
  ShortText TopArea;                    // TOPAREA: only that area's files are ranked
  // The ranks chosen from List by the save's walk (stats/data_file.h), as
  // SelectTop would choose them unfiltered; nullptr: SelectTop chooses.
  // Taken only for a ranking of all time, unfiltered, of as many ranks.
  const TopPick* Picked = nullptr;
};

// Reports the scan, then the creation of each display file that is named
// (in the order of kDisplayFiles) and writes it; any failure is fatal and
// ends the pass, leaving the later forms unwritten. With no name, or a
// ranking that is not known, it writes and says nothing; with a TOPAREA
// that names no area, one "!" line and nothing written.
[[nodiscard]] Status WriteTopTen(const TopTenRequest& request);

// ---- How the run writes a display file, for --check to ask --------------

// What the run does with a display file, by what stands under its name and
// under its replacement's.
enum class DisplayWrite {
  kCreated,   // nothing there: written as the replacement, which is renamed to the name
  kReplaced,  // a regular file: the same, renamed over it (owner and permissions kept)
  kInPlace,   // a pipe or device: written into where it stands
  kRefused,   // one "!" line, the file stays as it is, and the run goes on: a link
              // under the name, or anything but a regular file under the replacement's
  kFails,     // fatal: a directory under the name, a file that cannot be written,
              // a directory where it cannot be created, a name that cannot be looked at
};

struct DisplayOutcome {
  DisplayWrite Write = DisplayWrite::kCreated;
  std::string Subject;                  // the name that is refused or fails: the file's or its replacement's
  FileKind Found = FileKind::kMissing;  // what stands under Subject
  Status Reason;                        // kRefused, kFails: what the run would meet
};

// The name the display file is written under before it is renamed over it.
std::string ReplacementName(const std::string& name);

// What tonight's run would do with the display file `name`, found by looking
// only: nothing is created, changed, or opened but to see that a regular
// file may be written. An interruption or memory that could not be had
// comes back as a kFails whose Reason says so.
DisplayOutcome LookAtDisplayFile(const std::string& name);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_TOP_TEN_H_
