#include "topten/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "stats/download_list.h"
#include "topten/top_ten.h"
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
  DownloadEntry b{HeapCopy("C:\\FILES\\B.ZIP"), 9, nullptr};
  DownloadEntry a{HeapCopy("A.ZIP"), 3, &b};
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

}  // namespace
}  // namespace qdx
