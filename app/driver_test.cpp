#include "app/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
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
      // Other arguments are ignored (those that begin with "-" are refused, below).
      {{"M", "ND", "/", "", "/X", "/H", "/help", "/version"}, SwitchResult::kRun, false, true, "QDX.CTL"},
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
      {{"--dry-runs", "--help"}, SwitchResult::kRefused, "--dry-runs", true},
      {{"--"}, SwitchResult::kRefused, "--", true},
      {{"--helpme"}, SwitchResult::kRefused, "--helpme", true},
      {{"--showx", "a"}, SwitchResult::kRefused, "--showx", true},
      // Switches before a long option are applied; a refused argument is
      // refused before a usage screen is looked at.
      {{"/ND", "--bogus"}, SwitchResult::kRefused, "--bogus", false},
      {{"/?", "--bogus"}, SwitchResult::kRefused, "--bogus", true},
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

TEST(Switches, EveryDashArgumentThatIsNoSwitchIsRefused) {
  struct Case {
    std::vector<string> Args;
    string Refused;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // Guesses at a Unix tool's options never start the nightly job.
      {{"-v"}, "-v"}, {{"-help"}, "-help"}, {{"-version"}, "-version"}, {{"-dry-run"}, "-dry-run"},
      {{"-"}, "-"}, {{"--"}, "--"}, {{"-x", "/?"}, "-x"}, {{"/?", "-x"}, "-x"}, {{"/M", "-nq"}, "-nq"},
      {{"-N", "-quiet"}, "-quiet"}, {{"-hx"}, "-hx"}, {{"--check", "--bogus"}, "--bogus"},
      // The DOS switches by their beginning, as their "/" forms.
      {{"-M", "-mecca", "-ND", "-ndx", "-Cother.ctl", "-check"}, ""}, {{"-?x"}, ""},
      // The flags whole, in any case.
      {{"-n", "-N", "-q", "-Q", "--check", "--DRY-RUN", "--dry-run", "--quiet", "--from-start"}, ""},
      // Nothing after an option that prints is looked at.
      {{"-h", "-x"}, ""}, {{"--version", "-x"}, ""}, {{"--show", "-x.bbs"}, ""}, {{"--show=a", "-x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunSettings settings;
    string subject;
    SwitchResult result = ParseSwitches(c.Args, &settings, &subject);
    if (c.Refused.empty()) {
      EXPECT_NE(result, SwitchResult::kRefused);
    } else {
      EXPECT_EQ(result, SwitchResult::kRefused);
      EXPECT_EQ(subject, c.Refused);
    }
  }
}

TEST(Switches, FlagsSetTheRunWhereverTheyStand) {
  struct Case {
    std::vector<string> Args;
    bool Check, Quiet, FromStart, MeccaOnly;
    string ControlFile;
  };
  const std::vector<Case> cases = {
      {{"--check"}, true, false, false, false, "QDX.CTL"},
      {{"-n", "/M"}, true, false, false, true, "QDX.CTL"},
      {{"/Cb.ctl", "--Dry-Run"}, true, false, false, false, "b.ctl"},
      {{"-q", "/m"}, false, true, false, true, "QDX.CTL"},
      {{"--quiet", "--from-start"}, false, true, true, false, "QDX.CTL"},
      // "-check" is "-C" with the name "heck".
      {{"-check"}, false, false, false, false, "heck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunSettings settings;
    EXPECT_EQ(ParseSwitches(c.Args, &settings), SwitchResult::kRun);
    EXPECT_EQ(settings.Check, c.Check);
    EXPECT_EQ(settings.Quiet, c.Quiet);
    EXPECT_EQ(settings.FromStart, c.FromStart);
    EXPECT_EQ(settings.MeccaOnly, c.MeccaOnly);
    EXPECT_EQ(settings.ControlFile, NativeFileName(c.ControlFile));
  }
}

// The nightly runner's "--board DIR": DIR is taken whole, never as a switch
// or an option, wherever it stands; without one the command is refused.
TEST(Switches, BoardTakesTheDirectoryAfterIt) {
  struct Case {
    std::vector<string> Args;
    SwitchResult Result;
    string Board, Subject;
    bool MeccaOnly, Quiet;
  };
  const std::vector<Case> cases = {
      {{"--board", "/srv/bbs", "--quiet"}, SwitchResult::kRun, "/srv/bbs", "", false, true},
      {{"-q", "--BOARD=/srv/bbs"}, SwitchResult::kRun, "/srv/bbs", "", false, true},
      {{"--board", "/mnt/bbs"}, SwitchResult::kRun, "/mnt/bbs", "", false, false},
      {{"--board", "-x", "/M"}, SwitchResult::kRun, "-x", "", true, false},
      {{"--board", "/srv/bbs", "--bogus"}, SwitchResult::kRefused, "/srv/bbs", "--bogus", false, false},
      {{"--board"}, SwitchResult::kRefused, "", "--board", false, false},
      {{"--board="}, SwitchResult::kRefused, "", "--board=", false, false},
      {{"--board", ""}, SwitchResult::kRefused, "", "--board", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunSettings settings;
    string subject, board;
    EXPECT_EQ(ParseSwitches(c.Args, &settings, &subject, &board), c.Result);
    EXPECT_EQ(board, c.Board);
    EXPECT_EQ(subject, c.Subject);
    EXPECT_EQ(settings.MeccaOnly, c.MeccaOnly);
    EXPECT_EQ(settings.Quiet, c.Quiet);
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
