// RunSettings: the run's settings, filled by the command line and the control
// file, then handed to the passes; a plain record that every layer may include.
// It holds values only; their checks are the control file's and the switches'.
#ifndef QDXTOP_UTIL_SETTINGS_H_
#define QDXTOP_UTIL_SETTINGS_H_

#include <cstdint>
#include <vector>

#include "util/text.h"

namespace qdx {

// A DOWNLOADLOG line: the log's format as written, and its file or glob.
struct DownloadLogLine {
  ShortText Format;
  ShortText Path;
};

// A FILEAREA line: the directory (its last part may be a glob, one area per
// directory it matches), and the name an AREANAME line after it gave.
struct FileAreaLine {
  ShortText Directory;
  ShortText Name;  // empty: each area is named by its directory's last part
};

struct RunSettings {
  bool MeccaOnly = false;        // "/M": load the data file and write the display file only
  bool DeleteUpdate = true;      // "/ND" clears it: keep QDX.STA after the merge
  std::int16_t TopCount = 10;    // TOP: ranks in the display file, 1..100
  std::int16_t LogLevel = 6;     // LOGLEVEL: 1..32767
  std::int16_t HistoryDays = 0;  // HISTORYDAYS: days of downloads kept by day, 1..3660; 0 none
  std::int16_t Days = 0;         // DAYS: rank the last 1..3660 days from the history; 0 all time
  ShortText LogFile;             // LOGFILE; empty: no log file
  ShortText DisplayFile;         // TOPTEN; empty: no display file
  ShortText AnsiFile;            // TOPTENANSI; empty: no ANSI form of the display file
  // The display's further forms (kDisplayFiles in topten/forms.h); empty: not written.
  ShortText Utf8File;            // TOPTENUTF8: ANSI for UTF-8 terminals
  ShortText CtrlAFile;           // TOPTENCTRLA: Ctrl-A codes
  ShortText PipeFile;            // TOPTENPIPE: pipe codes
  ShortText PcbFile;             // TOPTENPCB: @X codes
  ShortText AsciiFile;           // TOPTENASCII: plain 7-bit text
  ShortText HtmlFile;            // TOPTENHTML: a web page
  ShortText JsonFile;            // TOPTENJSON: data for scripts
  // What the display says besides its ranks.
  ShortText Title;               // TITLE, its {N} {DATE} {DAYS} still to fill; empty: the program's title
  bool CreditGiven = false;      // CREDIT: Credit stands in place of the program's credit line
  ShortText Credit;              // CREDIT's text; empty with CreditGiven: no credit line
  bool EmptyRanks = true;        // EMPTYRANKS NO clears it: the ranks no file fills are left out
  ShortText ControlFile = "QDX.CTL";
  ShortText DataFile;            // QDXSTATFILE; empty: no statistics
  std::vector<DownloadLogLine> DownloadLogs;  // DOWNLOADLOG lines, in their order
  // The board's own files (stats/areas.h).
  std::vector<FileAreaLine> FileAreas;  // FILEAREA lines, each with its AREANAME, in their order
  std::vector<ShortText> Excludes;      // EXCLUDE patterns: counted, never ranked
  ShortText TopArea;                    // TOPAREA: rank only the files of that area; empty: every file
  bool Check = false;            // "--check", "-n": look at the board, change nothing
  bool Quiet = false;            // "--quiet", "-q": the console shows only what asks for the sysop
  bool FromStart = false;        // "--from-start": download logs are read from their beginning
};

}  // namespace qdx

#endif  // QDXTOP_UTIL_SETTINGS_H_
