#include "app/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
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
      // Refused values of this program's keywords stop the whole job.
      {"TOP 26", "! line 1 sets nothing: TOP takes a number from 1 to 25, not \"26\"", false},
      {"TOP 5x", "! line 1 sets nothing: TOP takes a number from 1 to 25, not \"5x\"", false},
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

}  // namespace
}  // namespace qdx
