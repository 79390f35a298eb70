#include "app/control_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "topten/forms.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ConsoleCapture;
using testing_support::TempDir;
using testing_support::WriteBytes;

// The fields that the control file sets, for comparing whole outcomes.
struct Outcome {
  string DataFile, DisplayFile, LogFile;
  int LogLevel, TopCount;
  string AnsiFile;
  // The names as the system keeps them (Windows upper-cases them).
  bool operator==(const Outcome& o) const {
    return NativeFileName(DataFile) == NativeFileName(o.DataFile) &&
           NativeFileName(DisplayFile) == NativeFileName(o.DisplayFile) &&
           NativeFileName(LogFile) == NativeFileName(o.LogFile) && LogLevel == o.LogLevel && TopCount == o.TopCount &&
           NativeFileName(AnsiFile) == NativeFileName(o.AnsiFile);
  }
};

Outcome Of(const RunSettings& s) {
  return {s.DataFile, s.DisplayFile, s.LogFile, s.LogLevel, s.TopCount, s.AnsiFile};
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{data=" << testing::PrintToString(o.DataFile) << " display=" << testing::PrintToString(o.DisplayFile)
      << " log=" << testing::PrintToString(o.LogFile) << " level=" << o.LogLevel << " top=" << o.TopCount
      << " ansi=" << testing::PrintToString(o.AnsiFile) << "}";
}

const Outcome kDefaults{"", "", "", 6, 10, ""};

Outcome With(void (*change)(Outcome*)) {
  Outcome o = kDefaults;
  change(&o);
  return o;
}

TEST(ControlLine, KeywordsValuesAndRefusals) {
  struct Case {
    std::vector<string> Lines;
    Outcome Expected;
  };
  const std::vector<Case> cases = {
      // File names: the first word of the value, kept as written.
      {{"QDXSTATFILE stats.dat"}, With([](Outcome* o) { o->DataFile = "stats.dat"; })},
      {{"qdxstatfile /home/bbs/Stats.Dat"}, With([](Outcome* o) { o->DataFile = "/home/bbs/Stats.Dat"; })},
      {{"  TopTen\tTOP.BBS  further words"}, With([](Outcome* o) { o->DisplayFile = "TOP.BBS"; })},
      {{"LogFile\t \tqdx.log\t"}, With([](Outcome* o) { o->LogFile = "qdx.log"; })},
      // The keyword alone empties the name; the last line wins.
      {{"TOPTEN top.bbs", "TOPTEN"}, kDefaults},
      {{"LOGFILE a.log", "LOGFILE   "}, kDefaults},
      {{"QDXSTATFILE a.dat", "QDXSTATFILE b.dat"}, With([](Outcome* o) { o->DataFile = "b.dat"; })},
      // Whole keywords only.
      {{"TOPTENS top.bbs"}, kDefaults},
      {{"TOPTENS 5", "TOPS 5", "LOGLEVELS 2", "LOGFILES x.log", "QDXSTATFILE2 x.dat"}, kDefaults},
      {{"TOP=5"}, kDefaults},
      {{"TOPTEN=top.bbs"}, kDefaults},
      {{"XTOP 5"}, kDefaults},
      {{"", "   ", "; a comment", "LOG LEVEL 3"}, kDefaults},
      // TOP: 1..100, well-formed.
      {{"TOP 1"}, With([](Outcome* o) { o->TopCount = 1; })},
      {{"top 25"}, With([](Outcome* o) { o->TopCount = 25; })},
      {{"TOP 100"}, With([](Outcome* o) { o->TopCount = 100; })},
      {{"TOP $64"}, With([](Outcome* o) { o->TopCount = 100; })},
      {{"TOP\t\t7 ranks"}, With([](Outcome* o) { o->TopCount = 7; })},
      {{"TOP +5"}, With([](Outcome* o) { o->TopCount = 5; })},
      {{"TOP $19"}, With([](Outcome* o) { o->TopCount = 25; })},
      {{"TOP $c"}, With([](Outcome* o) { o->TopCount = 12; })},
      {{"TOP 0"}, kDefaults},
      {{"TOP 101"}, kDefaults},
      {{"TOP $65"}, kDefaults},
      {{"TOP -1"}, kDefaults},
      {{"TOP 65541"}, kDefaults},
      {{"TOP 5x"}, kDefaults},
      {{"TOP 5;"}, kDefaults},
      {{"TOP 5,"}, kDefaults},
      {{"TOP"}, kDefaults},
      // A refused value keeps the earlier accepted one.
      {{"TOP 7", "TOP 300"}, With([](Outcome* o) { o->TopCount = 7; })},
      {{"TOP 7", "TOP"}, With([](Outcome* o) { o->TopCount = 7; })},
      // LOGLEVEL: 1..32767.
      {{"LOGLEVEL 1"}, With([](Outcome* o) { o->LogLevel = 1; })},
      {{"LogLevel 32767"}, With([](Outcome* o) { o->LogLevel = 32767; })},
      {{"LOGLEVEL 0"}, kDefaults},
      {{"LOGLEVEL 32768"}, kDefaults},
      {{"LOGLEVEL -1"}, kDefaults},
      {{"LOGLEVEL 65537"}, kDefaults},
      {{"LOGLEVEL 3", "LOGLEVEL 99999"}, With([](Outcome* o) { o->LogLevel = 3; })},
      // The ANSI form's name: a keyword of its own beside TOPTEN, and the same rules.
      {{"TOPTENANSI top.ans"}, With([](Outcome* o) { o->AnsiFile = "top.ans"; })},
      {{"TopTenAnsi\t/srv/Bbs/Top.Ans more", "TOPTEN top.bbs"}, With([](Outcome* o) {
         o->AnsiFile = "/srv/Bbs/Top.Ans";
         o->DisplayFile = "top.bbs";
       })},
      {{"TOPTENANSI a.ans", "TOPTENANSI b.ans"}, With([](Outcome* o) { o->AnsiFile = "b.ans"; })},
      {{"TOPTENANSI a.ans", "TOPTENANSI"}, kDefaults},
      {{"TOPTENANSIS a.ans", "TOPTEN_ANSI a.ans", "TOPTENANSI=a.ans"}, kDefaults},
      // A number is no file name keyword's business, and the reverse.
      {{"TOP top.bbs", "TOPTEN 25"}, With([](Outcome* o) { o->DisplayFile = "25"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Lines));
    RunSettings settings;
    for (const string& line : c.Lines) ApplyControlLine(line, &settings);
    EXPECT_EQ(Of(settings), c.Expected);
    EXPECT_EQ(settings.ControlFile, "QDX.CTL");
    EXPECT_FALSE(settings.MeccaOnly);
    EXPECT_TRUE(settings.DeleteUpdate);
  }
}

// Every display file's keyword reads as TOPTENANSI does, and sets its own
// field alone.
TEST(ControlLine, EveryDisplayKeywordSetsItsOwnName) {
  auto names = [](const RunSettings& s) {
    std::vector<string> all;
    for (const DisplayFile& file : kDisplayFiles) all.push_back(NativeFileName(s.*file.Name));
    return all;
  };
  for (const DisplayFile& file : kDisplayFiles) {
    SCOPED_TRACE(file.Keyword);
    const string keyword = file.Keyword;
    string lower = keyword;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Case {
      std::vector<string> Lines;
      string Name;
    };
    const std::vector<Case> cases = {
        {{keyword + " Top.Form"}, "Top.Form"},
        {{lower + "\t art/top.form more words"}, "art/top.form"},
        {{keyword + " a.x", keyword + " b.x"}, "b.x"},
        {{keyword + " a.x", keyword}, ""},
        {{keyword + "S a.x", keyword + "=a.x", "X" + keyword + " a.x"}, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.Lines));
      RunSettings settings;
      for (const string& line : c.Lines) ApplyControlLine(line, &settings);
      RunSettings expected;
      expected.*file.Name = c.Name;
      EXPECT_EQ(names(settings), names(expected));
      EXPECT_EQ(Of(settings), Of(expected));
    }
  }
}

// TITLE and CREDIT take the rest of the line, EMPTYRANKS a YES or NO.
TEST(ControlLine, TitleCreditAndEmptyRanks) {
  struct Case {
    std::vector<string> Lines;
    string Title;
    bool CreditGiven;
    string Credit;
    bool EmptyRanks;
    LineEffect Last;
  };
  const std::vector<Case> cases = {
      {{"TITLE  Hot files on  My BBS \t "}, "Hot files on  My BBS", false, "", true, LineEffect::kSet},
      {{"title\t{N} on {DATE}"}, "{N} on {DATE}", false, "", true, LineEffect::kSet},
      // Alone, TITLE gives the program's title back and CREDIT leaves the credit out.
      {{"TITLE a", "TITLE  "}, "", false, "", true, LineEffect::kSet},
      {{"Credit Call 555-1234, 24 hours"}, "", true, "Call 555-1234, 24 hours", true, LineEffect::kSet},
      {{"CREDIT"}, "", true, "", true, LineEffect::kSet},
      {{"CREDIT x", "CREDIT \t"}, "", true, "", true, LineEffect::kSet},
      {{"EMPTYRANKS NO"}, "", false, "", false, LineEffect::kSet},
      {{"emptyranks no more"}, "", false, "", false, LineEffect::kSet},
      {{"EMPTYRANKS No", "EMPTYRANKS yes"}, "", false, "", true, LineEffect::kSet},
      // A refused value keeps the earlier one.
      {{"EMPTYRANKS NO", "EMPTYRANKS 0"}, "", false, "", false, LineEffect::kRefused},
      {{"EMPTYRANKS"}, "", false, "", true, LineEffect::kRefused},
      {{"TITLE=Hot", "CREDITS x"}, "", false, "", true, LineEffect::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Lines));
    RunSettings settings;
    LineOutcome last;
    for (const string& line : c.Lines) last = ApplyControlLine(line, &settings);
    EXPECT_EQ(settings.Title, c.Title);
    EXPECT_EQ(settings.CreditGiven, c.CreditGiven);
    EXPECT_EQ(settings.Credit, c.Credit);
    EXPECT_EQ(settings.EmptyRanks, c.EmptyRanks);
    EXPECT_EQ(last.Effect, c.Last);
    EXPECT_EQ(Of(settings), kDefaults);
  }
}

class ControlFileTest : public testing::Test {
 protected:
  // Reads the control file with these bytes.
  Outcome Read(const string& bytes) {
    WriteBytes(path_, bytes);
    RunSettings settings;
    settings.ControlFile = path_;
    bool opened = false;
    Status status = ReadControlFile(&settings, &opened);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_TRUE(opened);
    return Of(settings);
  }

  TempDir dir_;
  string path_ = dir_.File("qdx.ctl");
};

TEST_F(ControlFileTest, ReadsEveryLineInFileOrder) {
  const Outcome all{"/bbs/QDXTOP.DAT", "TOP.BBS", "qdxtop.log", 5, 15, ""};
  EXPECT_EQ(Read("QDXSTATFILE /bbs/QDXTOP.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE qdxtop.log\r\nLOGLEVEL 5\r\nTOP 15\r\n"), all);
  // Lines ending in LF alone, or in CR alone, read line by line too.
  EXPECT_EQ(Read("QDXSTATFILE /bbs/QDXTOP.DAT\nTOPTEN TOP.BBS\nLOGFILE qdxtop.log\nLOGLEVEL 5\nTOP 15\n"), all);
  EXPECT_EQ(Read("QDXSTATFILE /bbs/QDXTOP.DAT\rTOPTEN TOP.BBS\rLOGFILE qdxtop.log\rLOGLEVEL 5\rTOP 15"), all);
  EXPECT_EQ(Read(""), kDefaults);
  EXPECT_EQ(Read("TOP 5\r\nTOP 8\r\nTOP 999\r\n"), With([](Outcome* o) { o->TopCount = 8; }));
}

TEST_F(ControlFileTest, EndOfFileMarkAndLongLines) {
  EXPECT_EQ(Read("TOP 5\r\n\x1A" "TOP 7\r\n"), With([](Outcome* o) { o->TopCount = 5; }));
  // 255 characters of a line count: the name is cut where the line is.
  EXPECT_EQ(Read("TOPTEN " + string(300, 'n') + "\r\nTOP 3\r\n"), With([](Outcome* o) {
              o->DisplayFile = string(248, 'n');
              o->TopCount = 3;
            }));
}

TEST_F(ControlFileTest, MissingFileOrDirectoryIsNotOpened) {
  for (const string& name : {dir_.File("missing.ctl"), dir_.Path()}) {
    SCOPED_TRACE(name);
    RunSettings settings;
    settings.ControlFile = name;
    bool opened = true;
    string console;
    {
      ConsoleCapture capture(dir_);
      EXPECT_TRUE(ReadControlFile(&settings, &opened).ok());
      console = capture.Stop();
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(console, "! Unable to open " + name + "\n\n");
    EXPECT_EQ(Of(settings), kDefaults);
  }
}

TEST(ControlLine, DownloadLogLinesRepeatAndKeepBlanksInPathsAndTemplates) {
  struct Case {
    string Line;
    std::vector<std::pair<string, string>> Expected;  // format, path
  };
  const std::vector<Case> cases = {
      {"DOWNLOADLOG synchronet /sbbs/node1/node.log", {{"synchronet", "/sbbs/node1/node.log"}}},
      {"downloadlog\tCLF   /var/log/my logs/access.log  ", {{"CLF", "/var/log/my logs/access.log"}}},
      {"DownloadLog mystic \"C:\\Mystic Logs\\node1.log\"", {{"mystic", "C:\\Mystic Logs\\node1.log"}}},
      {"DOWNLOADLOG template:*D- downloaded {name} (* /sbbs/data/logs/*.log",
       {{"template:*D- downloaded {name} (*", "/sbbs/data/logs/*.log"}}},
      {"DOWNLOADLOG Template:sent {name} ok \"/my logs/x.log\"", {{"Template:sent {name} ok", "/my logs/x.log"}}},
      {"DOWNLOADLOG wwiv", {}},
      {"DOWNLOADLOG", {}},
      {"DOWNLOADLOG template:{name}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    RunSettings settings;
    ApplyControlLine(c.Line, &settings);
    std::vector<std::pair<string, string>> got;
    for (const DownloadLogLine& log : settings.DownloadLogs) got.emplace_back(log.Format, log.Path);
    for (auto& expected : const_cast<Case&>(c).Expected) expected.second = NativeFileName(expected.second);
    EXPECT_EQ(got, c.Expected);
  }
  RunSettings settings;
  ApplyControlLine("DOWNLOADLOG wwiv a.log", &settings);
  ApplyControlLine("DOWNLOADLOG wwiv b.log", &settings);
  ASSERT_EQ(settings.DownloadLogs.size(), 2u);
  EXPECT_EQ(settings.DownloadLogs[1].Path, NativeFileName("b.log"));
}

// HISTORYDAYS and DAYS: 1..3660 days each, none until a line sets one.
TEST(ControlLine, HistoryDaysAndDays) {
  struct Case {
    std::vector<string> Lines;
    int HistoryDays, Days;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{"HISTORYDAYS 1", "DAYS 1"}, 1, 1},
      {{"historydays 3660", "Days $e4c"}, 3660, 3660},
      {{"HISTORYDAYS 0", "DAYS 0"}, 0, 0},
      {{"HISTORYDAYS 3661", "DAYS -7"}, 0, 0},
      {{"HISTORYDAYS 60", "HISTORYDAYS 99999", "DAYS 7", "DAYS"}, 60, 7},
      {{"HISTORYDAYS=60", "DAYS7"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Lines));
    RunSettings settings;
    for (const string& line : c.Lines) ApplyControlLine(line, &settings);
    EXPECT_EQ(settings.HistoryDays, c.HistoryDays);
    EXPECT_EQ(settings.Days, c.Days);
  }
}

// FILEAREA, AREANAME, EXCLUDE and TOPAREA: the areas in their order, each
// named by the AREANAME after it; an AREANAME before any FILEAREA, and the
// lines without a value, are refused.
TEST(ControlLine, FileAreasNamesExcludesAndTopArea) {
  RunSettings settings;
  struct Step {
    const char* Line;
    LineEffect Effect;
  };
  for (const Step& step : {Step{"AREANAME Early", LineEffect::kRefused}, Step{"FILEAREA", LineEffect::kRefused},
                           Step{"FILEAREA /bbs/files/dos games ", LineEffect::kSet},
                           Step{"AreaName  Top DOS games  ", LineEffect::kSet},
                           Step{"filearea \"/bbs/files/util*\"", LineEffect::kSet}, Step{"AREANAME", LineEffect::kRefused},
                           Step{"EXCLUDE *.NDL", LineEffect::kSet}, Step{"EXCLUDE   FILES.BBS  more", LineEffect::kSet},
                           Step{"EXCLUDE", LineEffect::kRefused}, Step{"TOPAREA Top DOS games", LineEffect::kSet}}) {
    SCOPED_TRACE(step.Line);
    EXPECT_EQ(ApplyControlLine(step.Line, &settings).Effect, step.Effect);
  }
  ASSERT_EQ(settings.FileAreas.size(), 2u);
  EXPECT_EQ(settings.FileAreas[0].Directory, NativeFileName("/bbs/files/dos games"));
  EXPECT_EQ(settings.FileAreas[0].Name, "Top DOS games");
  EXPECT_EQ(settings.FileAreas[1].Directory, NativeFileName("/bbs/files/util*"));
  EXPECT_EQ(settings.FileAreas[1].Name, "");
  EXPECT_EQ(settings.Excludes, (std::vector<ShortText>{"*.NDL", "FILES.BBS"}));
  EXPECT_EQ(settings.TopArea, "Top DOS games");
  // TOPAREA alone ranks every file again.
  ApplyControlLine("TOPAREA", &settings);
  EXPECT_EQ(settings.TopArea, "");
}

}  // namespace
}  // namespace qdx
