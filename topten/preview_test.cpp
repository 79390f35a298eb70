#include "topten/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "stats/download_list.h"
#include "topten/top_ten.h"
#include "topten/topten_test_support.h"
#include "util/arena.h"

namespace qdx {
namespace {

using std::string;

const string kReset = "\x1B[0m";

TEST(Preview, WhatTheTerminalGets) {
  struct Case {
    const char* Rule;
    string File, Shown;
  };
  const std::vector<Case> cases = {
      {"colour command", string("\x16\x01\x10\x8E") + "Top", "\x1B[0;1;33;40mTop" + kReset},
      {"date code", "as of \x06\x04.", "as of 05 Mar 2026." + kReset},
      {"pause, clear screen and bell left out", "a\x01" "b\x0C" "c\x07", "abc" + kReset},
      {"CR LF, lone CR and lone LF end lines", "a\r\nb\rc\nd\r\n\r\n", "a\nb\nc\nd\n\n" + kReset},
      {"the rule character", "\xC4\xC4", "\u2500\u2500" + kReset},
      {"upper half", "\x80\x9B\xB3\xDB\xE1\xFF", "\u00C7\u00A2\u2502\u2588\u00DF\u00A0" + kReset},
      {"control range as glyphs", string("\x02\x10\x1B\x7F\x00", 5), "\u263B\u25BA\u2190\u2302 " + kReset},
      {"tab stays", "a\tb", "a\tb" + kReset},
      {"ANSI colours pass", "\x1B[0;1;31;40mX\x1B[m", "\x1B[0;1;31;40mX\x1B[m" + kReset},
      {"other sequences left out", "\x1B[2J\x1B[HA\x1B[10;5HB\x1B[?25lC\x1B]0;t", "ABC\u2190]0;t" + kReset},
      {"a sequence with a private marker is no colour", "\x1B[>5mX", "X" + kReset},
      {"an unfinished command is text, but for its pause byte", "\x16\x01\x10", "\u25AC\u25BA" + kReset},
      {"a date code cut short", "\x06", "\u2660" + kReset},
      {"end-of-file mark ends the file", "A\x1A" "B", "A" + kReset},
      {"also within a command", "A\x16\x01\x10\x1A" "B", "A\u25AC\u25BA" + kReset},
      {"a reset at the end is not doubled", "A\r\n\x1B[0m", "A\n" + kReset},
      {"empty file", "", kReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(PreviewText(c.File, "05 Mar 2026"), c.Shown);
  }
}

TEST(Preview, EveryByteOfTheUpperHalfIsOneCharacter) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    string glyph(Cp437Glyph(static_cast<unsigned char>(b)));
    // Two or three bytes of UTF-8 that encode a character above U+009F, so
    // that no C1 control reaches the terminal.
    ASSERT_TRUE(glyph.size() == 2 || glyph.size() == 3);
    unsigned char lead = static_cast<unsigned char>(glyph[0]);
    EXPECT_TRUE(glyph.size() == 3 ? (lead & 0xF0) == 0xE0 : (lead & 0xE0) == 0xC0 && lead >= 0xC2);
    if (glyph.size() == 2) {
      EXPECT_FALSE(lead == 0xC2 && static_cast<unsigned char>(glyph[1]) < 0xA0);
    }
  }
}

TEST(Preview, BothFormsOfTheDisplayShowTheSame) {
  LogReset();
  ArenaRelease();
  DownloadEntry& b = *testing_support::MakeEntry("C:\\FILES\\B.ZIP", 9, nullptr);
  DownloadEntry& a = *testing_support::MakeEntry("A.ZIP", 3, &b);
  TopSlots slots;
  SelectTop(&a, 10, &slots);
  string board = PreviewText(DisplayFileText(slots, 10), "22 Dec 2026");
  EXPECT_EQ(PreviewText(AnsiDisplayFileText(slots, 10, "22 Dec 2026"), "01 Jan 1999"), board);
  const string first = "\x1B[0;1;33;40mTop 10 downloads as of 22 Dec 2026\x1B[0;37;40m\n";
  const string last = "\x1B[0;1;37;40m\n" + kReset;
  EXPECT_EQ(board.substr(0, first.size()), first);
  EXPECT_EQ(board.substr(board.size() - last.size()), last);
  ArenaRelease();
}

TEST(Preview, EachFormIsRecognisedByTheCodesItHoldsMost) {
  struct Case {
    const char* Rule;
    string File;
    DisplayForm Form;
  };
  const std::vector<Case> cases = {
      {"colour commands", "\x16\x01\x10\x8E" "A\x16\x01\x10\x87", DisplayForm::kAvatar},
      {"a date code alone", "as of \x06\x04.", DisplayForm::kAvatar},
      {"ANSI colours", "\x1B[0;1;33mA\x1B[0m", DisplayForm::kAnsi},
      {"Ctrl-A codes, any case", "\x01n\x01hA\x01W", DisplayForm::kCtrlA},
      {"pipe codes", "|14A|07|16", DisplayForm::kPipe},
      {"@X codes", "@CLS@@X0EA@X07", DisplayForm::kPcb},
      {"one stray pair is no colouring", "a\x01" "b\x0C" "c\x07", DisplayForm::kAscii},
      {"more pipe codes than colour commands", "\x16\x01\x10\x8E|14|16A|07", DisplayForm::kPipe},
      {"a pipe code beside more colour commands", "\x16\x01\x10\x8E|14|16\x16\x01\x10\x8E\x16\x01\x10\x8E", DisplayForm::kAvatar},
      {"a pipe number above 23 is text", "|24|99|50", DisplayForm::kAscii},
      {"lower-case hex is no @X code", "@x0e@X0eA", DisplayForm::kAscii},
      {"plain text", "Top 10\r\n", DisplayForm::kAscii},
      {"HTML", "\xEF\xBB\xBF\r\n<!doctype HTML>\r\n<html>|14|16|14</html>", DisplayForm::kHtml},
      {"HTML without a doctype", "  <HTML lang=en></HTML>", DisplayForm::kHtml},
      {"JSON object", "{\"top\": 10, \"x\": \"|14|16\"}\r\n", DisplayForm::kJson},
      {"JSON array", "\n[1, 2]\n", DisplayForm::kJson},
      {"a brace alone is no JSON", "{ Top 10", DisplayForm::kAscii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(RecognisedForm(c.File), c.Form);
  }
}

TEST(Preview, WhatTheTerminalGetsOfTheOtherForms) {
  struct Case {
    const char* Rule;
    string File, Shown;
  };
  const std::vector<Case> cases = {
      {"Ctrl-A colour sent once, before its text", "\x01L\x01N\x01H\x01YTop\x01N\x01W\r\n\x01N",
       "\x1B[0;1;33;40mTop\x1B[0;37;40m\n" + kReset},
      {"Ctrl-A backgrounds in ANSI order", "\x01n\x01w\x01" "4A\x01z hidden", "\x1B[0;37;44mA" + kReset},
      {"other Ctrl-A codes hidden, the board's codes are text", "\x01P\x01" "A\x01N\x01" "BA\x06\x04",
       "\x1B[0;34;40mA\u2660\u2666" + kReset},
      {"pipe codes, foreground and background", "|15|17A|CL|08B|99", "\x1B[0;1;37;44mA\x1B[0;1;30;44mB|99" + kReset},
      {"@X codes and the clear screen", "@CLS@@X1FA@X07@X70B@USER@", "\x1B[0;1;37;44mA\x1B[0;30;47mB@USER@" + kReset},
      {"a UTF-8 file stays UTF-8", "\x1B[0;34;40m\xE2\x94\x80\xC3\x89\r\n", "\x1B[0;34;40m\u2500\u00C9\n" + kReset},
      {"but for a C1 control", "|14|16A\xC2\x9B" "31m", "\x1B[0;1;33;40mA?31m" + kReset},
      {"one byte that is no UTF-8 makes it code page 437", "\xE2\x94\x80\xC4", "\u0393\u00F6\u00C7\u2500" + kReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(PreviewText(c.File, "05 Mar 2026"), c.Shown);
  }
}

// Every terminal form of one display shows as the ANSI form does (the ASCII
// form without its colours, with '-' for the rules and no last line), but
// for the board's own, whose long name runs into its count.
TEST(Preview, EveryTerminalFormShowsAsTheAnsiForm) {
  LogReset();
  ArenaRelease();
  DownloadEntry& c = *testing_support::MakeEntry("C:\\FILES\\C.ZIP", 9, nullptr);
  DownloadEntry& b = *testing_support::MakeEntry(string(25, 'B'), 12, &c);
  DownloadEntry& a = *testing_support::MakeEntry("A.ZIP", 3, &b);
  TopSlots slots;
  SelectTop(&a, 5, &slots);
  const RunDate date{"22 Dec 2026", "2026-12-22"};
  const string ansi = PreviewText(FormText(DisplayForm::kAnsi, slots, 5, date), "01 Jan 1999");
  const string name_b(25, 'B');
  string avatar = ansi;
  const std::size_t blank = avatar.find(name_b + " \x1B");
  ASSERT_NE(blank, string::npos);
  avatar.erase(blank + name_b.size(), 1);
  for (DisplayForm form : {DisplayForm::kAvatar, DisplayForm::kUtf8, DisplayForm::kCtrlA, DisplayForm::kPipe,
                           DisplayForm::kPcb}) {
    SCOPED_TRACE(static_cast<int>(form));
    const string file = FormText(form, slots, 5, date);
    EXPECT_EQ(RecognisedForm(file), form == DisplayForm::kUtf8 ? DisplayForm::kAnsi : form);
    EXPECT_EQ(PreviewText(file, "22 Dec 2026"), form == DisplayForm::kAvatar ? avatar : ansi);
  }
  // What is left of the ANSI form's preview without its colours.
  const string box = "\u2500";
  string plain;
  for (std::size_t i = 0; i < ansi.size();) {
    if (ansi[i] == '\x1B') {
      i = ansi.find('m', i) + 1;
    } else if (ansi.compare(i, box.size(), box) == 0) {
      plain += '-';
      i += box.size();
    } else {
      plain += ansi[i++];
    }
  }
  plain.erase(plain.size() - 1);  // the last line, empty in the ASCII form, is left out
  EXPECT_EQ(PreviewText(FormText(DisplayForm::kAscii, slots, 5, date), "01 Jan 1999"), plain + kReset);
  ArenaRelease();
}

}  // namespace
}  // namespace qdx
