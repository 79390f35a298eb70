#include "topten/forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "topten/top_ten.h"
#include "topten/topten_test_support.h"
#include "util/arena.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::CrLfLines;
using testing_support::Entries;

const RunDate kDate{"22 Dec 2026", "2026-12-22"};

// What each terminal form writes for the layout's seven colour bytes, spelt
// out here rather than taken from the code under test.
const std::map<DisplayForm, std::map<unsigned char, string>> kColours = {
    {DisplayForm::kAnsi,
     {{0x8E, "\x1B[0;1;33;40m"}, {0x87, "\x1B[0;37;40m"}, {0x81, "\x1B[0;34;40m"}, {0x8F, "\x1B[0;1;37;40m"},
      {0x8A, "\x1B[0;1;32;40m"}, {0x8B, "\x1B[0;1;36;40m"}, {0x8D, "\x1B[0;1;35;40m"}}},
    {DisplayForm::kCtrlA,
     {{0x8E, "\1N\1H\1Y"}, {0x87, "\1N\1W"}, {0x81, "\1N\1B"}, {0x8F, "\1N\1H\1W"},
      {0x8A, "\1N\1H\1G"}, {0x8B, "\1N\1H\1C"}, {0x8D, "\1N\1H\1M"}}},
    {DisplayForm::kPipe,
     {{0x8E, "|14|16"}, {0x87, "|07|16"}, {0x81, "|01|16"}, {0x8F, "|15|16"},
      {0x8A, "|10|16"}, {0x8B, "|11|16"}, {0x8D, "|13|16"}}},
    {DisplayForm::kPcb,
     {{0x8E, "@X0E"}, {0x87, "@X07"}, {0x81, "@X01"}, {0x8F, "@X0F"}, {0x8A, "@X0A"}, {0x8B, "@X0B"}, {0x8D, "@X0D"}}},
    {DisplayForm::kAscii,
     {{0x8E, ""}, {0x87, ""}, {0x81, ""}, {0x8F, ""}, {0x8A, ""}, {0x8B, ""}, {0x8D, ""}}},
};

struct Spelling {
  string Clear, Rule, End;
};
const std::map<DisplayForm, Spelling> kSpellings = {
    {DisplayForm::kAnsi, {"\x1B[2J\x1B[H", "\xC4", "\x1B[0m"}},
    {DisplayForm::kUtf8, {"\x1B[2J\x1B[H", "\xE2\x94\x80", "\x1B[0m"}},
    {DisplayForm::kCtrlA, {"\1L", "\xC4", "\1N"}},
    {DisplayForm::kPipe, {"", "\xC4", "|07|16"}},
    {DisplayForm::kPcb, {"@CLS@", "\xC4", "@X07"}},
    {DisplayForm::kAscii, {"", "-", ""}},
};

const DisplayForm kTerminalForms[] = {DisplayForm::kAnsi, DisplayForm::kUtf8, DisplayForm::kCtrlA,
                                      DisplayForm::kPipe, DisplayForm::kPcb,  DisplayForm::kAscii};

// The UTF-8 form of the shown names of the tests that are not plain ASCII,
// and the columns a terminal gives it: the form pads by those.
struct Utf8Spelling {
  string Text;
  int Columns;
};
const std::map<string, Utf8Spelling> kUtf8Names = {
    {"CTRL\x01\x1B[2J\x7F\x07.ZIP", {"CTRL??[2J??.ZIP", 15}},
    {"\x80\xC4\xFF\xB3.ZIP", {"\u00C7\u2500\u00A0\u2502.ZIP", 8}},
    {"CAF\xC3\x89.ZIP", {"CAF\xC3\x89.ZIP", 8}},
    {"\xE2\x94\x80\xF0\x9F\x98\x80.ZIP", {"\xE2\x94\x80\xF0\x9F\x98\x80.ZIP", 7}},
    {"C1\xC2\x9B[31m.ZIP", {"C1?[31m.ZIP", 11}},
    {"OVER\xC0\xAF.ZIP", {"OVER\u2514\u00BB.ZIP", 10}},
    {"SURR\xED\xA0\x80.ZIP", {"SURR\u03C6\u00E1\u00C7.ZIP", 11}},
    {"LOOK\x16\x01\x10\x8D" "5", {"LOOK???\u00EC5", 9}},
    {"LOOK???\x8D" "5", {"LOOK???\u00EC5", 9}},  // the same name as the board's form writes it
    // Direction controls, U+202A to U+202E and U+2066 to U+2069, and their neighbours.
    {"RLO\xE2\x80\xAEgpj.exe", {"RLO?gpj.exe", 11}},
    {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD.ZIP", {"????.ZIP", 8}},
    {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9.ZIP", {"????.ZIP", 8}},
    // Twelve wide characters fill 24 columns; a combining mark fills none.
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
     {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 24}},
    {"Cafe\xCC\x81.zip", {"Cafe\xCC\x81.zip", 8}},
    {"\xE6\x97\xA5\xE6\x9C\xAC.zip", {"\xE6\x97\xA5\xE6\x9C\xAC.zip", 8}},
    {"NEAR\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA.ZIP", {"NEAR\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA.ZIP", 12}},
};

// A shown name as a form writes it, by the rules of the forms.
string NameByRule(DisplayForm form, const string& name) {
  if (form == DisplayForm::kUtf8) {
    auto known = kUtf8Names.find(name);
    if (known != kUtf8Names.end()) return known->second.Text;
  }
  string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) out += '?';
    else if (form == DisplayForm::kPipe && c == '|') out += '\xB3';
    else if ((form == DisplayForm::kPcb || form == DisplayForm::kCtrlA) && c == '@') out += '?';
    else if (form == DisplayForm::kAscii && c >= 0x80) out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

// The layout's bytes outside a name, as a form writes them.
string CodesByRule(DisplayForm form, const string& text) {
  const auto& colours = kColours.at(form == DisplayForm::kUtf8 ? DisplayForm::kAnsi : form);
  string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "\x16\x01\x10") == 0) {
      out += colours.at(static_cast<unsigned char>(text[i + 3]));
      i += 4;
    } else if (text.compare(i, 2, "\x06\x04") == 0) {
      out += kDate.Text;
      i += 2;
    } else if (text[i] == '\xC4') {
      out += kSpellings.at(form).Rule;
      ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A form from the board's form, by its rule: each line's codes, its name
// (on a rank line, from the name's colour command to the count's, which is
// the line's last), the clear screen, the last line's pause, the end.
string ByRule(DisplayForm form, const string& board) {
  std::vector<string> lines = CrLfLines(board);
  EXPECT_EQ(lines.front()[0], '\x0C');
  EXPECT_EQ(lines.back().substr(lines.back().size() - 2), "\x01\x0C");
  string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    string line = lines[i];
    if (i == 0) line.erase(0, 1);
    if (i + 1 == lines.size()) line.erase(line.size() - 2);
    string spelt;
    const std::size_t count = line.rfind("\x16\x01\x10\x8D");
    if (i >= 4 && line.size() > 28 && line.compare(24, 4, "\x16\x01\x10\x8B") == 0 && count != string::npos) {
      string field = line.substr(28, count - 28);
      string name = field.substr(0, field.find_last_not_of(' ') + 1);
      std::size_t columns = name.size();
      auto utf8 = kUtf8Names.find(name);
      if (form == DisplayForm::kUtf8 && utf8 != kUtf8Names.end()) columns = static_cast<std::size_t>(utf8->second.Columns);
      spelt = CodesByRule(form, line.substr(0, 28)) + NameByRule(form, name) + string(24 - std::min<std::size_t>(columns, 24), ' ');
      if (columns >= 24) spelt += ' ';
      spelt += CodesByRule(form, line.substr(count));
    } else {
      spelt = CodesByRule(form, line);
    }
    if (i == 0) spelt = kSpellings.at(form).Clear + spelt;
    if (i + 1 == lines.size() && form == DisplayForm::kAscii && spelt.empty()) continue;
    out += spelt + "\r\n";
  }
  return out + kSpellings.at(form).End;
}

class FormsTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    ArenaRelease();
  }
  void TearDown() override { ArenaRelease(); }
};

struct Board {
  const char* Rule;
  std::vector<std::pair<string, std::int32_t>> List;
  int N;
};

std::vector<Board> Boards() {
  std::vector<std::pair<string, std::int32_t>> twelve;
  for (int i = 1; i <= 12; ++i) {
    // Built in place: GCC 12 warns of an overlap that is not there in "F" + std::to_string(...).
    string name = std::to_string(100 + i);
    name.insert(name.begin(), 'F');
    name += ".ZIP";
    twelve.emplace_back(name, 100 - i);
  }
  return {
      {"empty board", {}, 10},
      {"one rank", {{"A.ZIP", 1}, {"B.ZIP", 2}}, 1},
      {"twenty-five ranks, twelve filled", twelve, 25},
      {"tie, pushed down past its equal", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 3},
      {"tie, first by name drops out", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 2},
      {"names of every kind",
       {{"C:\\FILES\\GAME.ZIP", 50},
        {"files/games/doom.zip", 49},
        {"FILES\\", 48},
        {string(24, 'N'), 47},
        {"D:\\" + string(25, 'L'), 46},
        {"CTRL\x01\x1B[2J\x7F\x07.ZIP", 45},
        {"PIPE|15|16.ZIP", 44},
        {"@X1F@SYSOP@.ZIP", 43},
        {"\x80\xC4\xFF\xB3.ZIP", 42},
        {"CAF\xC3\x89.ZIP", 41},
        {"\xE2\x94\x80\xF0\x9F\x98\x80.ZIP", 40},
        {"C1\xC2\x9B[31m.ZIP", 39},
        {"OVER\xC0\xAF.ZIP", 38},
        {"SURR\xED\xA0\x80.ZIP", 37},
        {"LOOK\x16\x01\x10\x8D" "5", 36},
        {"RLO\xE2\x80\xAEgpj.exe", 35},
        {"NEG.ZIP", -3}},
       17},
      // Padded by the columns a UTF-8 terminal gives them, by bytes elsewhere.
      {"wide and combining names",
       {{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},
        {"Cafe\xCC\x81.zip", 2},
        {"\xE6\x97\xA5\xE6\x9C\xAC.zip", 1}},
       3},
  };
}

// Also with the board's own title and credit (of no form's codes, the rule
// of their text is the next test's), none, and the empty ranks left out.
std::vector<DisplayText> Texts() {
  DisplayText own;
  own.Title = "Hot {N} of {DAYS} days: {DATE}";
  own.CreditGiven = true;
  own.Credit = "Call 555-1234, 24 hours";
  own.EmptyRanks = false;
  own.Days = 7;
  DisplayText none;
  none.CreditGiven = true;
  return {DisplayText(), own, none};
}

TEST_F(FormsTest, EveryTerminalFormIsTheBoardsFormByItsRule) {
  for (const DisplayText& text : Texts()) {
    for (const Board& board : Boards()) {
      SCOPED_TRACE(board.Rule + (" / " + text.Title + " / " + text.Credit));
      Entries list(board.List);
      TopSlots slots;
      SelectTop(list.Head(), board.N, &slots);
      const string avatar = DisplayFileText(slots, board.N, text);
      EXPECT_EQ(FormText(DisplayForm::kAvatar, slots, board.N, kDate, text), avatar);
      for (DisplayForm form : kTerminalForms) {
        SCOPED_TRACE(static_cast<int>(form));
        EXPECT_EQ(FormText(form, slots, board.N, kDate, text), ByRule(form, avatar));
      }
    }
  }
}

// The title's and the credit's text is written as a name is in each form:
// nothing in it reads as a code; only {N}, {DATE} and {DAYS} are filled.
TEST_F(FormsTest, TheTitleAndTheCreditByEachFormsRuleForNames) {
  DisplayText text;
  const string before = "|15 @X1F@ \x1B[2J CAF\xC3\x89 ", after = " {X}";
  text.Title = before + "{N} {DAYS}{DATE}" + after;
  text.CreditGiven = true;
  text.Credit = "Call |07 @SYSOP@\x07 \xE2\x80\xAE";
  text.Days = 30;
  TopSlots slots;
  SelectTop(nullptr, 3, &slots);
  for (DisplayForm form : kTerminalForms) {
    SCOPED_TRACE(static_cast<int>(form));
    const auto& colours = kColours.at(form == DisplayForm::kUtf8 ? DisplayForm::kAnsi : form);
    const string credit = form == DisplayForm::kUtf8 ? "Call |07 @SYSOP@? ?" : NameByRule(form, text.Credit);
    std::vector<string> lines = CrLfLines(FormText(form, slots, 3, kDate, text));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], kSpellings.at(form).Clear + colours.at(0x8E) + NameByRule(form, before) + "3 30" + kDate.Text +
                            NameByRule(form, after) + colours.at(0x87));
    EXPECT_EQ(lines[8], colours.at(0x87) + string(8, ' ') + credit);
  }
}

// A few lines of each form written out whole, as a sysop would check them.
TEST_F(FormsTest, LinesOfEachFormWrittenOut) {
  Entries list({{"C:\\FILES\\GAME.ZIP", 12}, {string(24, 'N'), 3}});
  TopSlots slots;
  SelectTop(list.Head(), 3, &slots);
  struct Case {
    DisplayForm Form;
    string First, Rank, Long, End;
  };
  const string rule70 = string(70, '\xC4');
  const std::vector<Case> cases = {
      {DisplayForm::kCtrlA, "\1L\1N\1H\1YTop 3 downloads as of 22 Dec 2026\1N\1W\r\n",
       "            \1N\1H\1G 1      \1N\1H\1CGAME.ZIP                \1N\1H\1M12\r\n",
       "\1N\1H\1C" + string(24, 'N') + " \1N\1H\1M3\r\n", "\1N\1B" + rule70 + "\1N\1W\r\n\1N\1H\1W\r\n\1N"},
      {DisplayForm::kPipe, "|14|16Top 3 downloads as of 22 Dec 2026|07|16\r\n",
       "            |10|16 1      |11|16GAME.ZIP                |13|1612\r\n", "|11|16" + string(24, 'N') + " |13|163\r\n",
       "|01|16" + rule70 + "|07|16\r\n|15|16\r\n|07|16"},
      {DisplayForm::kPcb, "@CLS@@X0ETop 3 downloads as of 22 Dec 2026@X07\r\n",
       "            @X0A 1      @X0BGAME.ZIP                @X0D12\r\n", "@X0B" + string(24, 'N') + " @X0D3\r\n",
       "@X01" + rule70 + "@X07\r\n@X0F\r\n@X07"},
      {DisplayForm::kAscii, "Top 3 downloads as of 22 Dec 2026\r\n", "             1      GAME.ZIP                12\r\n",
       "             2      " + string(24, 'N') + " 3\r\n", "\r\n" + string(70, '-') + "\r\n"},
      {DisplayForm::kUtf8, "\x1B[2J\x1B[H\x1B[0;1;33;40mTop 3 downloads as of 22 Dec 2026\x1B[0;37;40m\r\n",
       "            \x1B[0;1;32;40m 1      \x1B[0;1;36;40mGAME.ZIP                \x1B[0;1;35;40m12\r\n",
       "\x1B[0;1;36;40m" + string(24, 'N') + " \x1B[0;1;35;40m3\r\n",
       "\x1B[0;34;40m" + [] {
         string line;
         for (int i = 0; i < 70; ++i) line += "\u2500";
         return line;
       }() + "\x1B[0;37;40m\r\n\x1B[0;1;37;40m\r\n\x1B[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Form));
    const string text = FormText(c.Form, slots, 3, kDate);
    EXPECT_EQ(text.substr(0, c.First.size()), c.First);
    EXPECT_NE(text.find(c.Rank), string::npos);
    EXPECT_NE(text.find(c.Long), string::npos);
    ASSERT_GE(text.size(), c.End.size());
    EXPECT_EQ(text.substr(text.size() - c.End.size()), c.End);
  }
}

TEST(FormColours, BackgroundsAndBrightColours) {
  struct Case {
    unsigned char Colour;
    string CtrlA, Pipe, Pcb;
  };
  // Synchronet numbers backgrounds in ANSI's order: PC blue 1 is its 4.
  const std::vector<Case> cases = {
      {0x1F, "\1N\1H\1W\1" "4", "|15|17", "@X1F"},
      {0x9F, "\1N\1H\1W\1" "4", "|15|17", "@X1F"},  // bit 7 is the board's marker, no blink
      {0x4E, "\1N\1H\1Y\1" "1", "|14|20", "@X4E"},
      {0x70, "\1N\1K\1" "7", "|00|23", "@X70"},
      {0x00, "\1N\1K", "|00|16", "@X00"},
      {0x36, "\1N\1Y\1" "6", "|06|19", "@X36"},
      {0x08, "\1N\1H\1K", "|08|16", "@X08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Colour));
    EXPECT_EQ(CtrlAColour(c.Colour), c.CtrlA);
    EXPECT_EQ(PipeColour(c.Colour), c.Pipe);
    EXPECT_EQ(PcbColour(c.Colour), c.Pcb);
  }
}

TEST(FormNames, Utf8ValidInvalidAndControls) {
  for (const auto& [name, shown] : kUtf8Names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Utf8Name(name), shown.Text);
    EXPECT_TRUE(IsValidUtf8(Utf8Name(name)));
    EXPECT_EQ(Utf8Columns(shown.Text), static_cast<std::size_t>(shown.Columns));
  }
  EXPECT_EQ(Utf8Name("plain.zip"), "plain.zip");
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE2\x94"));          // cut short
  EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));
}

TEST(DisplayFiles, OneTableOfKeywordsSettingsAndForms) {
  RunSettings settings;
  EXPECT_FALSE(AnyDisplayFile(settings));
  std::vector<string> keywords;
  for (const DisplayFile& file : kDisplayFiles) {
    RunSettings one;
    (one.*file.Name).assign(1, 'X');  // not = "X", which MinGW's GCC 12 takes for an overlapping copy
    EXPECT_TRUE(AnyDisplayFile(one)) << file.Keyword;
    keywords.push_back(file.Keyword);
  }
  EXPECT_EQ(keywords, (std::vector<string>{"TOPTEN", "TOPTENANSI", "TOPTENUTF8", "TOPTENCTRLA", "TOPTENPIPE",
                                           "TOPTENPCB", "TOPTENASCII", "TOPTENHTML", "TOPTENJSON"}));
}

}  // namespace
}  // namespace qdx
