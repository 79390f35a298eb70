// The display's forms: every file the display pass can write, each named by a
// control-file keyword, and the rule by which each terminal form spells the
// board's display (its colour, clear-screen, date and line codes, and how a
// file name is made safe for it). Pure functions of their arguments; nothing
// here fails.
#ifndef QDXTOP_TOPTEN_FORMS_H_
#define QDXTOP_TOPTEN_FORMS_H_

#include <string>
#include <string_view>

#include "util/settings.h"
#include "util/text.h"

namespace qdx {

enum class DisplayForm {
  kAvatar,  // the board's display file: AVATAR colour commands, MECCA date and pause codes
  kAnsi,    // ANSI colours, code page 437
  kUtf8,    // ANSI colours, UTF-8
  kCtrlA,   // Ctrl-A codes
  kPipe,    // pipe codes
  kPcb,     // @X codes
  kAscii,   // plain 7-bit text
  kHtml,    // a web page
  kJson,    // data for scripts
};

// A display file that a run may write: its keyword, the RunSettings field
// that holds its name, and its form.
struct DisplayFile {
  const char* Keyword;
  ShortText RunSettings::*Name;
  DisplayForm Form;
};

// Every display file, in the order a run writes them.
inline constexpr DisplayFile kDisplayFiles[] = {
    {"TOPTEN", &RunSettings::DisplayFile, DisplayForm::kAvatar},
    {"TOPTENANSI", &RunSettings::AnsiFile, DisplayForm::kAnsi},
    {"TOPTENUTF8", &RunSettings::Utf8File, DisplayForm::kUtf8},
    {"TOPTENCTRLA", &RunSettings::CtrlAFile, DisplayForm::kCtrlA},
    {"TOPTENPIPE", &RunSettings::PipeFile, DisplayForm::kPipe},
    {"TOPTENPCB", &RunSettings::PcbFile, DisplayForm::kPcb},
    {"TOPTENASCII", &RunSettings::AsciiFile, DisplayForm::kAscii},
    {"TOPTENHTML", &RunSettings::HtmlFile, DisplayForm::kHtml},
    {"TOPTENJSON", &RunSettings::JsonFile, DisplayForm::kJson},
};

// Whether the settings name any display file.
bool AnyDisplayFile(const RunSettings& settings);

// The date of a run, as every form of it shows it.
struct RunDate {
  ShortText Text;  // "22 Dec 2026"
  ShortText Iso;   // "2026-12-22"
};

// What every form says besides its ranks, as the control file set it.
// A rank's file as the board's file areas know it (stats/areas.h).
struct RankNote {
  bool Known = false;     // an area holds the file
  ShortText Area;
  ShortText Description;  // empty: none
};

struct DisplayText {
  ShortText Title;           // TITLE, {N} {DATE} {DAYS} still to fill; empty: the program's title
  bool CreditGiven = false;  // CREDIT: Credit in place of the program's credit line
  ShortText Credit;          // empty with CreditGiven: no credit line
  bool EmptyRanks = true;    // the ranks no file fills are shown, numbered, with nothing in them
  int Days = 0;              // the days the ranking covers, for {DAYS}; 0: all time, {DAYS} is empty
  // Each rank's area and description, by rank (1..the ranks); nullptr: the
  // board names no file area.
  const RankNote* Notes = nullptr;
};

// The display text of the settings (Days 0: the display pass takes it from its request).
DisplayText DisplayTextOf(const RunSettings& settings);

// TITLE's text, or the program's own: "Top {N} downloads as of {DATE}"; of
// a DAYS ranking, "Top {N} downloads of the last {DAYS} days as of {DATE}"
// ("Top {N} downloads of {DATE}" for one day).
std::string_view TitleOf(const DisplayText& text);
// The program's title without its date, for a form that gives the date
// apart (the data for scripts); empty when TITLE is set.
std::string_view UndatedTitleOf(const DisplayText& text);
// A title with each {N}, {DATE} and {DAYS} as given, and the sysop's text
// around them through `own`, the form's rule for names: no code can hide in
// it. Any other brace is the sysop's text.
std::string FilledTitle(std::string_view title, std::string (*own)(std::string_view), std::string_view ranks,
                        std::string_view date, std::string_view days);
// What {DAYS} stands for: the number of days, or nothing for all time.
std::string DaysText(int days);

// How a terminal form spells what the board's form holds.
struct TerminalRule {
  // The colour command with colour byte c (only its low seven bits count).
  std::string (*Colour)(unsigned char c);
  std::string_view ClearScreen;  // in place of the first line's 0x0C
  bool DateCode;                 // keeps the date code 0x06 0x04; otherwise the run's date
  std::string_view RuleChar;     // in place of each 0xC4 of the rules
  bool Pause;                    // keeps the last line's pause and clear screen 0x01 0x0C
  bool DropsBareLastLine;        // leaves out the last line when nothing is left on it
  std::string_view End;          // after the last line end
  // The shown name as this form writes it: nothing in it reads as a code.
  // The title and the credit are written by the same rule.
  std::string (*Name)(std::string_view shown);
  bool BlankAfterLongName;  // a name of 24 columns or more gets one blank before its count
  // The columns a terminal gives the name as Name writes it; nullptr: a
  // column a byte, as in every code-page form.
  std::size_t (*Columns)(std::string_view written) = nullptr;
  // Shows a rank's description after its count, where the line has room.
  bool Describes = true;
};

bool IsTerminalForm(DisplayForm form);
// The rule of a terminal form (of the board's form for any other).
const TerminalRule& RuleOf(DisplayForm form);

// A name with its control bytes (below 0x20, and 0x7F) as '?'.
std::string PrintableName(std::string_view name);
// A name for a UTF-8 reader: PrintableName, then kept as it is when it is
// valid UTF-8 (but for C1 controls, U+0080 to U+009F, and the direction
// controls, U+202A to U+202E and U+2066 to U+2069, as '?'), or else with
// every byte of 0x80 and above as its code page 437 character.
std::string Utf8Name(std::string_view name);
// The columns a terminal gives valid UTF-8 text: none for a combining mark
// or a zero-width character, two for a wide (East Asian, emoji) character,
// one for any other.
std::size_t Utf8Columns(std::string_view text);
// Whether text is valid UTF-8 (no overlong form, no surrogate, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The length of the valid UTF-8 sequence at the start of text (not empty),
// its code point in *code; 0 when none stands there.
std::size_t Utf8Sequence(std::string_view text, char32_t* code);

// The colour commands of the terminal forms, for colour byte c.
std::string CtrlAColour(unsigned char c);
std::string PipeColour(unsigned char c);
std::string PcbColour(unsigned char c);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_FORMS_H_
