#include "app/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/test_support.h"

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

// The limit of the wait for another run, with a short wait in place of the
// program's minute: the run gives up with its one line and touches nothing,
// whether the other run holds this board or the directory of its data file.
TEST(BoardWait, PastTheLimitTheRunGivesUpAndTouchesNothing) {
  using namespace testing_support;
  struct Case {
    const char* Label;
    string DataFile;  // as the control file names it; SHARED is the other run's board
  };
  const Case cases[] = {{"this board", "STATS.DAT"}, {"the data file's directory", "../SHARED/STATS.DAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir root, elsewhere;
    std::filesystem::create_directory(root.File("BBS"));
    std::filesystem::create_directory(root.File("SHARED"));
    const string board = root.File("BBS");
    const std::map<string, string> before = {
        {"QDX.CTL", "QDXSTATFILE " + c.DataFile + "\r\nLOGFILE QDX.LOG\r\nTOPTEN TOP.BBS\r\n"},
        {"STATS.DAT", "A.ZIP 4\r\n"},
        {"QDX.STA", "A.ZIP\r\n"}};
    for (const auto& [name, bytes] : before) WriteBytes(board + "/" + name, bytes);
    WriteBytes(root.File("SHARED/STATS.DAT"), "A.ZIP 4\r\n");
    OtherRun other(c.DataFile == "STATS.DAT" ? board : root.File("SHARED"), "");
    ASSERT_TRUE(other.Got());
    int code;
    string console;
    {
      WorkingDirectory here(board);
      ConsoleCapture capture(elsewhere);
      code = RunProgram({}, 100);
      console = capture.Stop();
    }
    EXPECT_EQ(code, 0);
    const string banner = "\nQDXTOP  Top Ten Download Generator for use with QDX, Version " QDXTOP_VERSION
                          ".\nCopyright (C) 2026 the QDXTOP developers.\nEnter \"QDXTOP /?\" for help.\n\n";
    EXPECT_EQ(console, banner + "! Another run kept this board busy for 60 seconds, nothing done\n");
    std::map<string, string> after;
    for (const auto& entry : std::filesystem::directory_iterator(board))
      after[entry.path().filename().string()] = ReadBytes(entry.path().string());
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadBytes(root.File("SHARED/STATS.DAT")), "A.ZIP 4\r\n");
  }
}

}  // namespace
}  // namespace qdx
