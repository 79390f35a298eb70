#include "app/check.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "stats/history.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::TempDir;
using testing_support::WriteBytes;

// The report's lines between "Lines that set nothing:" and "Files:".
std::vector<string> UnsetLines(const string& report) {
  std::vector<string> lines;
  std::size_t at = report.find("Lines that set nothing:\n");
  if (at == string::npos) return lines;
  at = report.find('\n', at) + 1;
  for (std::size_t end; (end = report.find('\n', at)) != string::npos && report.compare(at, 6, "Files:") != 0;
       at = end + 1)
    lines.push_back(report.substr(at, end - at));
  return lines;
}

TEST(CheckReport, EachLineThatSetsNothingWithWhyAndAHint) {
  struct Case {
    string Line;
    string Reported;  // empty: the line sets something, or is blank
    bool WholeJobStays;
  };
  const string other = "\" is not a keyword of this program";
  const std::vector<Case> cases = {
      {"TOPTEN top.bbs", "", true},
      {"  \t", "", true},
      {"", "", true},
      {"topten top.bbs further words", "", true},
      {"TOPTEN", "", false},  // cancels the name: a setting, which leaves no display file
      // Near misses of a keyword: one or two letters off, whatever the case.
      {"QDXSTATSFILE x", "  line 1 sets nothing: \"QDXSTATSFILE" + other + " (did you mean QDXSTATFILE?)", true},
      {"toptne x", "  line 1 sets nothing: \"toptne" + other + " (did you mean TOPTEN?)", true},
      {"LOGLEVLE 3", "  line 1 sets nothing: \"LOGLEVLE" + other + " (did you mean LOGLEVEL?)", true},
      // Glued to the value: the longest keyword the word begins with.
      {"TOP=5", "  line 1 sets nothing: \"TOP=5" + other + "; if TOP is meant, put a blank between it and its value",
       true},
      {"TopTenAnsi:top.ans",
       "  line 1 sets nothing: \"TopTenAnsi:top.ans" + other +
           "; if TOPTENANSI is meant, put a blank between it and its value",
       true},
      {"TOP25", "  line 1 sets nothing: \"TOP25" + other + "; if TOP is meant, put a blank between it and its value",
       true},
      // Too far from any keyword, or no word at all: no guess.
      {"TOPS 5", "  line 1 sets nothing: \"TOPS" + other + " (perhaps one of the download counter's)", true},
      {"ULPATH /srv", "  line 1 sets nothing: \"ULPATH" + other + " (perhaps one of the download counter's)", true},
      {"# note", "  line 1 sets nothing: \"#" + other, true},
      // A comment, also before a keyword it turns off.
      {"; note", "", true},
      {";TOPTEN other.bbs", "", true},
      // Refused values of this program's keywords stop the whole job.
      {"TOP 101", "! line 1 sets nothing: TOP takes a number from 1 to 100, not \"101\"", false},
      {"TOP 5x", "! line 1 sets nothing: TOP takes a number from 1 to 100, not \"5x\"", false},
      {"EMPTYRANKS maybe", "! line 1 sets nothing: EMPTYRANKS takes YES or NO, not \"maybe\"", false},
      {"EMPTYRANKS", "! line 1 sets nothing: EMPTYRANKS takes YES or NO, and the line has none", false},
      {"LOGLEVEL 40000", "! line 1 sets nothing: LOGLEVEL takes a number from 1 to 32767, not \"40000\"", false},
      {"LOGLEVEL", "! line 1 sets nothing: LOGLEVEL takes a number from 1 to 32767, and the line has none", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // A board that is otherwise whole: a display file to create.
    WriteBytes(dir.File("qdx.ctl"), "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + dir.File("top.bbs") +
                                        "\r\n" + c.Line + "\r\n");
    RunSettings settings;
    settings.ControlFile = dir.File("qdx.ctl");
    bool whole_job = false;
    Status failed;
    string report = CheckReport(settings, &whole_job, &failed);
    ASSERT_TRUE(failed.ok());
    string expected = c.Reported;
    if (!expected.empty()) expected.replace(expected.find("line 1"), 6, "line 3");
    EXPECT_EQ(UnsetLines(report), expected.empty() ? std::vector<string>{} : std::vector<string>{expected});
    EXPECT_EQ(whole_job, c.WholeJobStays) << report;
  }
}

TEST(CheckReport, AControlFileThatCannotBeOpenedEndsTheCheck) {
  TempDir dir;
  RunSettings settings;
  settings.ControlFile = dir.File("missing.ctl");
  bool whole_job = true;
  Status failed;
  string report = CheckReport(settings, &whole_job, &failed);
  FileHandle file;
  const int missing = OpenRead(settings.ControlFile, &file).Code;
  EXPECT_TRUE(failed.ok());
  EXPECT_FALSE(whole_job);
  EXPECT_EQ(report, "Checking the board with " + settings.ControlFile + "; nothing is changed.\n! control file " +
                        settings.ControlFile + ": cannot be opened: " + ErrorText(missing) +
                        "; the run would stop there\n"
                        "Tonight's run would not do its whole job: see the lines that begin with \"!\".\n");
}

// The report's line about the display file.
string DisplayLine(const string& report) {
  std::size_t at = report.find("display file ");
  if (at == string::npos) return "";
  at = report.rfind('\n', at) + 1;
  return report.substr(at, report.find('\n', at) - at);
}

// The lines of the report's part "Settings as read:".
std::vector<string> SettingLines(const string& report) {
  std::vector<string> lines;
  std::size_t at = report.find("Settings as read:\n");
  if (at == string::npos) return lines;
  for (at = report.find('\n', at) + 1; report.compare(at, 2, "  ") == 0; at = report.find('\n', at) + 1)
    lines.push_back(report.substr(at, report.find('\n', at) - at));
  return lines;
}

// What the display says is listed only when the control file sets it, so
// that a board that never does reads as before; its text as the forms show
// a name's, with no control byte.
TEST(CheckReport, TheDisplaysTextAsRead) {
  TempDir dir;
  const string head = "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + dir.File("top.bbs") + "\r\n";
  auto settings_of = [&](const string& lines) {
    WriteBytes(dir.File("qdx.ctl"), head + lines);
    RunSettings settings;
    settings.ControlFile = dir.File("qdx.ctl");
    bool whole_job = false;
    Status failed;
    const string report = CheckReport(settings, &whole_job, &failed);
    EXPECT_TRUE(failed.ok());
    EXPECT_TRUE(whole_job) << report;
    return SettingLines(report);
  };
  const std::vector<string> plain = settings_of("");
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain.back(), "  TOP         10");
  std::vector<string> set =
      settings_of("TOP 100\r\nTITLE Hot {N} at\x1B[2J My BBS, {DATE}\r\nCREDIT Call 555\r\nEMPTYRANKS NO\r\n");
  ASSERT_EQ(set.size(), 9u);
  EXPECT_EQ(std::vector<string>(set.begin() + 5, set.end()),
            (std::vector<string>{"  TOP         100", "  TITLE       Hot {N} at?[2J My BBS, {DATE}",
                                 "  CREDIT      Call 555", "  EMPTYRANKS  NO"}));
  set = settings_of("CREDIT\r\nEMPTYRANKS YES\r\nTITLE\r\n");
  ASSERT_EQ(set.size(), 7u);
  EXPECT_EQ(set.back(), "  CREDIT      (none)");
}

// What stands under the display file's name, and under its replacement's,
// as the run's own rule judges it: a pipe or device is written into, a
// replacement's name taken by anything but a regular file stops the write.
TEST(CheckReport, TheDisplayFileAsTheRunWouldWriteIt) {
  struct Case {
    const char* What;
    std::function<void(const string& top)> LayOut;
    string Line;  // with TOP for the display file's name
    bool WholeJob;
  };
  const string in_the_way = "! display file TOP: cannot be replaced: TOP.new stands in the way, ";
  std::vector<Case> cases = {
      {"a file", [](const string& top) { WriteBytes(top, "old\r\n"); }, "  display file TOP: replaced", true},
      {"a replacement an earlier run left",
       [](const string& top) {
         WriteBytes(top, "old\r\n");
         WriteBytes(top + ".new", "half");
       },
       "  display file TOP: replaced", true},
      {"a directory under the replacement's name",
       [](const string& top) { std::filesystem::create_directory(top + ".new"); },
       in_the_way + "a directory; the run leaves TOP as it is", false},
  };
#ifndef _WIN32
  const string other = "not a regular file (a pipe, a device or a socket)";
  cases.push_back({"a pipe", [](const string& top) { ASSERT_EQ(::mkfifo(top.c_str(), 0600), 0); },
                   "  display file TOP: " + other + "; written where it leads", true});
  cases.push_back({"a link under the replacement's name",
                   [](const string& top) {
                     WriteBytes(top, "old\r\n");
                     std::filesystem::create_symlink(top, top + ".new");
                   },
                   in_the_way + "a symbolic link, not a regular file; the run leaves TOP as it is", false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const string top = dir.File("top.bbs");
    c.LayOut(top);
    WriteBytes(dir.File("qdx.ctl"), "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + top + "\r\n");
    RunSettings settings;
    settings.ControlFile = dir.File("qdx.ctl");
    bool whole_job = !c.WholeJob;
    Status failed;
    string report = CheckReport(settings, &whole_job, &failed);
    ASSERT_TRUE(failed.ok());
    string expected = c.Line;
    // The name as the control file keeps it (upper-cased where names ignore case).
    const string shown = NativeFileName(top);
    for (std::size_t at = 0; (at = expected.find("TOP", at)) != string::npos; at += shown.size())
      expected.replace(at, 3, shown);
    EXPECT_EQ(DisplayLine(report), expected);
    EXPECT_EQ(whole_job, c.WholeJob) << report;
  }
}

// The lines of the report's part "Download logs:" that begin with "!".
std::vector<string> LogProblems(const string& report) {
  std::vector<string> lines;
  std::size_t at = report.find("Download logs:\n");
  for (std::size_t end; at != string::npos && (end = report.find('\n', at)) != string::npos; at = end + 1)
    if (report.compare(at, 2, "! ") == 0) lines.push_back(report.substr(at, end - at));
  return lines;
}

// A board that counts its own logs needs no QDX.STA; a format word one or
// two letters off gets the hint a mistyped keyword gets.
TEST(CheckReport, ABoardThatReadsItsLogs) {
  struct Case {
    string Format;
    string Said;  // the line about the format, with LOG for the log's path; empty: none
  };
  const string unknown = "! Unknown download log format ";
  const std::vector<Case> cases = {
      {"mystic", ""},
      {"mystik", unknown + "mystik: LOG (did you mean mystic?)"},
      {"Synchronett", unknown + "Synchronett: LOG (did you mean synchronet?)"},
      {"sinchronett", unknown + "sinchronett: LOG (did you mean synchronet?)"},
      {"synchornet-ftp", unknown + "synchornet-ftp: LOG (did you mean synchronet-ftp?)"},
      {"wwvi", unknown + "wwvi: LOG (did you mean wwiv?)"},
      // Too far, or too short a format word to guess at.
      {"clff", unknown + "clff: LOG"},
      {"apache", unknown + "apache: LOG"},
      {"abcdefghijklmnopqrst", unknown + "abcdefghijklmnopqrst: LOG"},
      {"template:*SENT_{file}", "! A log template needs one {name}: LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    TempDir dir;
    const string log = dir.File("node.log");
    WriteBytes(log, "Nov 10 2013 13:16 Downloaded: GAME.ZIP\n");
    WriteBytes(dir.File("qdx.ctl"), "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + dir.File("top.bbs") +
                                        "\r\nDOWNLOADLOG " + c.Format + " " + log + "\r\n");
    RunSettings settings;
    settings.ControlFile = dir.File("qdx.ctl");
    bool whole_job = false;
    Status failed;
    string report = CheckReport(settings, &whole_job, &failed);
    ASSERT_TRUE(failed.ok());
    EXPECT_NE(report.find("\n  update file QDX.STA: missing, not needed: the download logs are counted\n"),
              string::npos)
        << report;
    string said = c.Said;
    if (!said.empty()) said.replace(said.find("LOG"), 3, NativeFileName(log));
    EXPECT_EQ(LogProblems(report), said.empty() ? std::vector<string>{} : std::vector<string>{said});
    EXPECT_EQ(whole_job, said.empty()) << report;
  }
}

#ifndef _WIN32
// A device that the sysop names (a display sent nowhere) is written into.
TEST(CheckReport, ADeviceDisplayFileIsWrittenWhereItLeads) {
  TempDir dir;
  WriteBytes(dir.File("qdx.ctl"), "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN /dev/null\r\n");
  RunSettings settings;
  settings.ControlFile = dir.File("qdx.ctl");
  bool whole_job = false;
  Status failed;
  string report = CheckReport(settings, &whole_job, &failed);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(DisplayLine(report),
            "  display file /dev/null: not a regular file (a pipe, a device or a socket); written where it leads");
  EXPECT_TRUE(whole_job) << report;
}
#endif

// The history's lines of the report: what it holds, and what DAYS would rank.
TEST(CheckReport, TheHistoryAndWhatDaysWouldRank) {
  const std::int32_t today = Today();
  const string held = "QDXTOP DOWNLOAD HISTORY 1\r\nFROM " + DayText(today - 2) + "\r\nDAY " + DayText(today - 2) +
                      "\r\n2 A.ZIP\r\nDAY " + DayText(today) + "\r\n1 A.ZIP\r\n3 B.ZIP\r\nEND\r\n";
  struct Case {
    const char* Rule;
    string Lines;    // the control file's own
    string History;  // empty: none
    std::vector<string> Said;
  };
  const string name = "stats.dat.days";
  const std::vector<Case> cases = {
      {"a first night", "HISTORYDAYS 30\r\n", "",
       {"  history file NAME: missing, will be created with the data file"}},
      {"three days held", "HISTORYDAYS 30\r\nDAYS 2\r\n", held,
       {"  history file NAME: read: 3 days held, from " + DayText(today - 2) +
            ", 2 of them with downloads; keeps the last 30",
        "  DAYS 2: the display ranks " + DayText(today - 1) + " to " + DayText(today) +
            ": 2 files, 4 downloads so far"}},
      {"more days than held", "DAYS 7\r\n", held,
       {"  history file NAME: read: 3 days held, from " + DayText(today - 2) + ", 2 of them with downloads",
        "  DAYS 7: the display ranks " + DayText(today - 6) + " to " + DayText(today) + ": 2 files, 6 downloads so far",
        "! The history holds 3 of the last 7 days: ranking those"}},
      {"unreadable", "HISTORYDAYS 30\r\n", "QDXTOP DOWNLOAD HISTORY 1\r\n",
       {"! history file NAME: cannot be read: it is cut short; the run would count nothing"}},
      {"neither keyword", "", held, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    TempDir dir;
    const string days = dir.File(name);
    if (!c.History.empty()) WriteBytes(days, c.History);
    WriteBytes(dir.File("qdx.ctl"),
               "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + dir.File("top.bbs") + "\r\n" + c.Lines);
    RunSettings settings;
    settings.ControlFile = dir.File("qdx.ctl");
    bool whole_job = false;
    Status failed;
    string report = CheckReport(settings, &whole_job, &failed);
    ASSERT_TRUE(failed.ok());
    std::vector<string> said;
    std::size_t at = 0;
    for (std::size_t end; (end = report.find('\n', at)) != string::npos; at = end + 1) {
      const string line = report.substr(at, end - at);
      if (line.find("history") != string::npos || (line.find("  DAYS ") == 0 && line.find(':') != string::npos))
        said.push_back(line);
    }
    std::vector<string> expected = c.Said;
    for (string& line : expected)
      // The data file's name as the control file keeps it, and the suffix as the run adds it.
      if (line.find("NAME") != string::npos) line.replace(line.find("NAME"), 4, NativeFileName(dir.File("stats.dat")) + ".days");
    EXPECT_EQ(said, expected) << report;
    EXPECT_EQ(whole_job, c.Said.empty() || c.Said.back()[0] != '!') << report;
  }
}

// The file areas as the run reads them, what TOPAREA names, and the names
// of the data file's top that no area's file is.
TEST(CheckReport, TheFileAreasAndTheTopNamesInNone) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("games"));
  WriteBytes(dir.File("games/DOOM.ZIP"), "x");
  WriteBytes(dir.File("games/Big Movie.mkv"), "x");
  WriteBytes(dir.File("games/FILES.BBS"), "DOOM.ZIP Doom\r\n");
  WriteBytes(dir.File("stats.dat"), "Big_Movie.mkv 5\r\nDOOM.ZIP 9\r\nGONE.ZIP 3\r\nFILES.BBS 4\r\nLOST.ZIP 1\r\n");
  const string control = "QDXSTATFILE " + dir.File("stats.dat") + "\r\nTOPTEN " + dir.File("top.bbs") +
                         "\r\nFILEAREA " + dir.File("games") + "\r\nAREANAME Games\r\nFILEAREA " +
                         dir.File("none") + "\r\nEXCLUDE files.bbs\r\n";
  WriteBytes(dir.File("qdx.ctl"), control + "TOPAREA games\r\n");
  RunSettings settings;
  settings.ControlFile = dir.File("qdx.ctl");
  bool whole_job = false;
  Status failed;
  string report = CheckReport(settings, &whole_job, &failed);
  ASSERT_TRUE(failed.ok());
  const string areas = report.substr(report.find("File areas:\n"));
  const string games = NativeFileName(dir.File("games")), none = NativeFileName(dir.File("none"));
  // The system's reason for a missing directory is its own.
  const string unreadable = "File areas:\n! Unable to read file area " + none + ": ";
  ASSERT_EQ(areas.substr(0, unreadable.size()), unreadable) << report;
  const string listed = areas.substr(areas.find('\n', unreadable.size()) + 1);
  EXPECT_EQ(listed.substr(0, listed.find("Tonight")),
            "  area Games: " + games + ": 3 files, 1 description\n  area " + StripPath(none) + ": " + none +
                ": 0 files, 0 descriptions\n  in the top but in no file area: GONE.ZIP, LOST.ZIP\n");
  EXPECT_NE(report.find("  FILEAREA    " + games + ", " + none + "\n"), string::npos) << report;
  EXPECT_NE(report.find("  TOPAREA     games\n"), string::npos) << report;
  // A web download of an area's file that sent less than the file is no
  // download here either.
  WriteBytes(dir.File("access.log"), "h - - [t] \"GET /f/DOOM.ZIP HTTP/1.1\" 200 1\n"
                                     "h - - [t] \"GET /f/DOOM.ZIP HTTP/1.1\" 200 0\n");
  WriteBytes(dir.File("qdx.ctl"), control + "DOWNLOADLOG clf " + dir.File("access.log") + "\r\n");
  settings.FromStart = true;
  report = CheckReport(settings, &whole_job, &failed);
  // The log's name as the directory lists it (Windows upper-cases the rest).
  EXPECT_NE(report.find("access.log: 2 lines to count from its start (--from-start), 1 of them a download\n"),
            string::npos)
      << report;
  settings.FromStart = false;
  // A TOPAREA of no area: the run would leave the display files.
  WriteBytes(dir.File("qdx.ctl"), control + "TOPAREA Utilities\r\n");
  report = CheckReport(settings, &whole_job, &failed);
  EXPECT_NE(report.find("! TOPAREA names no file area: Utilities; the run would leave the display files as they are\n"),
            string::npos)
      << report;
  EXPECT_FALSE(whole_job);
}

}  // namespace
}  // namespace qdx
