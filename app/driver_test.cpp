#include "app/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qdx {
namespace {

using std::string;

TEST(Switches, AppliedInOrderByTheirBeginning) {
  struct Case {
    std::vector<string> Args;
    SwitchResult Result;
    bool MeccaOnly, DeleteUpdate;
    string ControlFile;
  };
  const std::vector<Case> cases = {
      {{}, SwitchResult::kRun, false, true, "QDX.CTL"},
      {{"/M"}, SwitchResult::kRun, true, true, "QDX.CTL"},
      {{"/mecca"}, SwitchResult::kRun, true, true, "QDX.CTL"},
      {{"/ND"}, SwitchResult::kRun, false, false, "QDX.CTL"},
      {{"/nd"}, SwitchResult::kRun, false, false, "QDX.CTL"},
      {{"/NDX"}, SwitchResult::kRun, false, false, "QDX.CTL"},
      {{"/N"}, SwitchResult::kRun, false, true, "QDX.CTL"},
      {{"/M", "/ND", "/M"}, SwitchResult::kRun, true, false, "QDX.CTL"},
      // The control file name is kept as written.
      {{"/Cmy.ctl"}, SwitchResult::kRun, false, true, "my.ctl"},
      {{"/cMy.Ctl"}, SwitchResult::kRun, false, true, "My.Ctl"},
      {{"/C/home/bbs/qdx.ctl"}, SwitchResult::kRun, false, true, "/home/bbs/qdx.ctl"},
      // "/C" alone, and "/C" followed by a separate word, name no file.
      {{"/C"}, SwitchResult::kRun, false, true, ""},
      {{"/C", "other.ctl"}, SwitchResult::kRun, false, true, ""},
      {{"/Cfirst.ctl", "/Csecond.ctl"}, SwitchResult::kRun, false, true, "second.ctl"},
      // Other arguments are ignored.
      {{"M", "ND", "/", "", "/X", "-", "/H", "-help", "-version"}, SwitchResult::kRun, false, true, "QDX.CTL"},
      // The usage screen stops the parse: later arguments are not applied.
      {{"/?"}, SwitchResult::kUsage, false, true, "QDX.CTL"},
      {{"/??"}, SwitchResult::kUsage, false, true, "QDX.CTL"},
      {{"/?", "/M", "/ND", "/Cx"}, SwitchResult::kUsage, false, true, "QDX.CTL"},
      {{"x", "/?"}, SwitchResult::kUsage, false, true, "QDX.CTL"},
      // "-" works as the switch character; --help and -h ask for the usage on standard output.
      {{"-ND", "-M", "-Cx.ctl"}, SwitchResult::kRun, true, false, "x.ctl"},
      {{"-mecca", "-nd"}, SwitchResult::kRun, true, false, "QDX.CTL"},
      {{"-?", "-M"}, SwitchResult::kUsage, false, true, "QDX.CTL"},
      {{"--help", "-M"}, SwitchResult::kHelp, false, true, "QDX.CTL"},
      {{"--HELP"}, SwitchResult::kHelp, false, true, "QDX.CTL"},
      {{"-h", "/ND"}, SwitchResult::kHelp, false, true, "QDX.CTL"},
      {{"-H"}, SwitchResult::kHelp, false, true, "QDX.CTL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunSettings settings;
    EXPECT_EQ(ParseSwitches(c.Args, &settings), c.Result);
    EXPECT_EQ(settings.MeccaOnly, c.MeccaOnly);
    EXPECT_EQ(settings.DeleteUpdate, c.DeleteUpdate);
    EXPECT_EQ(settings.ControlFile, NativeFileName(c.ControlFile));
    // Switches never touch what the control file sets.
    EXPECT_EQ(settings.TopCount, 10);
    EXPECT_EQ(settings.LogLevel, 6);
    EXPECT_EQ(settings.DataFile, "");
    EXPECT_EQ(settings.DisplayFile, "");
    EXPECT_EQ(settings.LogFile, "");
  }
}

TEST(Switches, LongOptionsStopTheParseAndUnknownOnesAreRefused) {
  struct Case {
    std::vector<string> Args;
    SwitchResult Result;
    string Subject;
    bool DeleteUpdate;
  };
  const std::vector<Case> cases = {
      {{"--version"}, SwitchResult::kVersion, "", true},
      {{"--Version", "--bogus"}, SwitchResult::kVersion, "", true},
      {{"--show", "top.bbs"}, SwitchResult::kShow, "top.bbs", true},
      {{"--SHOW", "Top.Bbs", "/ND"}, SwitchResult::kShow, "Top.Bbs", true},
      {{"--show=/srv/bbs/Top.ans"}, SwitchResult::kShow, "/srv/bbs/Top.ans", true},
      // No file: refused rather than reading standard input.
      {{"--show"}, SwitchResult::kRefused, "--show", true},
      {{"--show="}, SwitchResult::kRefused, "--show=", true},
      {{"--show", ""}, SwitchResult::kRefused, "--show", true},
      // Whatever else begins with two dashes, also the DOS switches' look-alikes.
      {{"--ND"}, SwitchResult::kRefused, "--ND", true},
      {{"--dry-run", "--help"}, SwitchResult::kRefused, "--dry-run", true},
      {{"--"}, SwitchResult::kRefused, "--", true},
      {{"--helpme"}, SwitchResult::kRefused, "--helpme", true},
      {{"--showx", "a"}, SwitchResult::kRefused, "--showx", true},
      // Switches before a long option are applied; a usage screen before it wins.
      {{"/ND", "--bogus"}, SwitchResult::kRefused, "--bogus", false},
      {{"/?", "--bogus"}, SwitchResult::kUsage, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunSettings settings;
    string subject;
    EXPECT_EQ(ParseSwitches(c.Args, &settings, &subject), c.Result);
    EXPECT_EQ(subject, c.Subject);
    EXPECT_EQ(settings.DeleteUpdate, c.DeleteUpdate);
  }
}

}  // namespace
}  // namespace qdx
