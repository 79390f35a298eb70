// The control file: keyword lines QDXSTATFILE, LOGFILE, LOGLEVEL, TOP,
// DOWNLOADLOG, the board's file areas (FILEAREA, AREANAME, EXCLUDE, TOPAREA),
// the display files' keywords (TOPTEN, TOPTENANSI and the
// others of kDisplayFiles) and what the display says (TITLE, CREDIT,
// EMPTYRANKS) that fill RunSettings. A line whose first word
// begins with ";" is a comment. Unknown lines and refused values are skipped
// without a message by a run; --check reports them from the outcome of each
// line. A control file that cannot be opened ends a run after the console
// says so; a failure while reading it is fatal.
#ifndef QDXTOP_APP_CONTROL_FILE_H_
#define QDXTOP_APP_CONTROL_FILE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "platform/status.h"
#include "util/settings.h"

namespace qdx {

// One keyword of this program. The control file is shared with the download
// counter, whose own keywords stand in it too: every word that is none of
// these is such a keyword, or a mistake, and sets nothing.
struct ControlKeyword {
  const char* Name;  // upper case
  // Takes the rest of the line after the keyword and its blanks; false when
  // the value is refused and the setting stays as it was.
  bool (*Apply)(const ShortText& rest, RunSettings* settings);
  // The setting as it stands, for --check; empty when none is set.
  ShortText (*Show)(const RunSettings& settings);
  // The values it takes, for --check's report of a refused one; nullptr
  // for a file name, which is never refused.
  const char* Takes;
  // Each line adds one more (DOWNLOADLOG); --check shows it only when given.
  bool Repeats = false;
  // --check shows it only when a line set it (Show empty until then), so
  // that the report of a board that never names it reads as before.
  bool ShownWhenSet = false;
};

// Every keyword of this program, in the order --check shows them.
std::span<const ControlKeyword> ControlKeywords();
// The keyword of that name (upper case), or nullptr.
const ControlKeyword* FindControlKeyword(const ShortText& name);

enum class LineEffect {
  kBlank,    // nothing but blanks and tabs
  kSet,      // a keyword of this program, its value taken
  kRefused,  // a keyword of this program whose value is refused
  kOther,    // a first word that is no keyword of this program
  kComment,  // a first word that begins with ";"
};

// What one line did; Word is its first word as written, Rest the first word
// after it.
struct LineOutcome {
  LineEffect Effect = LineEffect::kBlank;
  const ControlKeyword* Keyword = nullptr;  // kSet, kRefused
  ShortText Word;
  ShortText Rest;
  std::uint32_t Number = 0;  // the line's number in the file, from 1
};

// Applies one control line to the settings.
LineOutcome ApplyControlLine(ShortText line, RunSettings* settings);

// Reads the file named by settings->ControlFile (standard input for an empty
// name) into the settings. *opening is the failure to open it, when it could
// not be (nothing else happens then, and nothing is shown); read and close
// failures are returned. The lines that set nothing go to *unset when given.
[[nodiscard]] Status ReadControlLines(RunSettings* settings, Status* opening,
                                      std::vector<LineOutcome>* unset = nullptr);

// ReadControlLines for a run: when the file cannot be opened, *opened is
// false and the console has said so; read and close failures are fatal.
[[nodiscard]] Status ReadControlFile(RunSettings* settings, bool* opened);

}  // namespace qdx

#endif  // QDXTOP_APP_CONTROL_FILE_H_
