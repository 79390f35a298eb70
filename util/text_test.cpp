#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/arena.h"

namespace qdx {
namespace {

using std::string;

TEST(TextWords, TrimLeadingRemovesOnlyLeadingBlanksAndTabs) {
  struct Case {
    string In, Out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {string(255, ' '), ""},
      {string(255, '\t'), ""},
      {"\t   a b ", "a b "},
      {"  a\t", "a\t"},
      {"word", "word"},
      // CR, LF, form feed and NUL are no separators.
      {" \n a", "\n a"},
      {" \x0C" "a", "\x0C" "a"},
      {string(" \0a", 3), string("\0a", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.In));
    EXPECT_EQ(TrimLeading(c.In), c.Out);
  }
}

TEST(TextWords, FirstWordStopsAtTheFirstBlankOrTab) {
  struct Case {
    string In, Out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t \t", ""},
      {"word", "word"},
      {"  GAME.ZIP  12", "GAME.ZIP"},
      {"a\tb c", "a"},
      {"a b\tc", "a"},
      {"\t\ta\r\nb c", "a\r\nb"},
      {"\x80\xFF x", "\x80\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.In));
    EXPECT_EQ(FirstWord(c.In), c.Out);
  }
}

TEST(TextWords, SplitFirstWordLeavesTheRestWithItsTrailingSeparators) {
  struct Case {
    string In, Word, Rest;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {"one", "one", ""},
      {"one ", "one", ""},
      {"  GAME.ZIP   12  ", "GAME.ZIP", "12  "},
      {"\t a \t b c\t", "a", "b c\t"},
      {"KEY\tvalue", "KEY", "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.In));
    string text = c.In;
    EXPECT_EQ(SplitFirstWord(&text), c.Word);
    EXPECT_EQ(text, c.Rest);
  }
}

TEST(TextWords, TrimBlanksTakesSeparatorsOffBothEndsOnly) {
  struct Case {
    string In, Out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t \t", ""},
      {"GAME.ZIP", "GAME.ZIP"},
      {" \tMY GAME.ZIP\t ", "MY GAME.ZIP"},
      {"A \t B", "A \t B"},
      {string(" \0 ", 3), string("\0", 1)},
      {" \x0C\r ", "\x0C\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.In));
    EXPECT_EQ(TrimBlanks(c.In), c.Out);
  }
}

TEST(TextCase, UpperCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("abc xyz"), "ABC XYZ");
  // The neighbours of a..z (` and {) and of A..Z (@ and [) stay.
  EXPECT_EQ(UpperCase("`az{@AZ[09!.\\"), "`AZ{@AZ[09!.\\");
  EXPECT_EQ(UpperCase("\x80\xE4\xE0\xFF"), "\x80\xE4\xE0\xFF");
  EXPECT_EQ(UpperCase(""), "");
  EXPECT_EQ(UpperCase(string(300, 'q')), string(255, 'Q'));
}

TEST(TextWidth, PadRightFillsButNeverCuts) {
  struct Case {
    string In;
    int Width;
    string Out;
  };
  const std::vector<Case> cases = {
      {"Filename", 15, "Filename       "},
      {"abc", 3, "abc"},
      {"abcdef", 3, "abcdef"},
      {"", 4, "    "},
      {"", 0, ""},
      {"ab", -1, "ab"},
      {"GAME.ZIP", 24, "GAME.ZIP" + string(16, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In + " / " + std::to_string(c.Width));
    EXPECT_EQ(PadRight(c.In, c.Width), c.Out);
  }
}

TEST(TextWidth, ZeroPadPutsZerosBeforeTheWholeDecimalText) {
  struct Case {
    std::int32_t Value;
    int Width;
    string Out;
  };
  const std::vector<Case> cases = {
      {7, 2, "07"},
      {123, 2, "123"},
      {0, 0, "0"},
      {0, 2, "00"},
      {5, 4, "0005"},
      // The zeros go before the minus sign.
      {-5, 3, "0-5"},
      {-5, 2, "-5"},
      {-5, 0, "-5"},
      {2147483647, 0, "2147483647"},
      {INT32_MIN, 0, "-2147483648"},
      {INT32_MIN, 12, "0-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " / " + std::to_string(c.Width));
    EXPECT_EQ(ZeroPad(c.Value, c.Width), c.Out);
  }
}

TEST(TextWidth, RepeatChar) {
  EXPECT_EQ(RepeatChar('x', 0), "");
  EXPECT_EQ(RepeatChar('x', -1), "");
  EXPECT_EQ(RepeatChar('a', 1), "a");
  EXPECT_EQ(RepeatChar('\xC4', 70), string(70, '\xC4'));
}

TEST(TextPath, StripPathKeepsThePartAfterTheLastBackslashOrSlash) {
  struct Case {
    string In, Out;
  };
  const std::vector<Case> cases = {
      {"C:\\FILES\\GAME.ZIP", "GAME.ZIP"},
      {"\\GAME.ZIP", "GAME.ZIP"},
      {"FILES\\", ""},
      {"\\\\", ""},
      {"C:GAME.ZIP", "C:GAME.ZIP"},
      {"files/games/game.zip", "game.zip"},
      {"/srv/board/", ""},
      {"C:/FILES\\UTIL.ZIP", "UTIL.ZIP"},
      {"C:\\FILES/UTIL.ZIP", "UTIL.ZIP"},
      {"GAME.ZIP", "GAME.ZIP"},
      {"", ""},
      {"a\\b/c\\d", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(StripPath(c.In), c.Out);
  }
}

TEST(TextSearch, ContainsTextIsCaseSensitiveAndFalseForEmptyNeedle) {
  struct Case {
    string Needle, Haystack;
    bool Found;
  };
  const std::vector<Case> cases = {
      {"", "", false},    {"", "abc", false},  {"abc", "ab", false}, {"b", "abc", true},
      {"abc", "abc", true}, {"ABC", "abc", false}, {"ac", "abc", false}, {"\\", "C:\\X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Needle + " in " + c.Haystack);
    EXPECT_EQ(ContainsText(c.Needle, c.Haystack), c.Found);
  }
}

struct NumberCase {
  string Text;
  bool Ok;
  std::int32_t Value;
};

TEST(TextNumber, ParseNumberSyntax) {
  const std::vector<NumberCase> cases = {
      // Decimal, signs and leading blanks.
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"+5", true, 5},
      {"-5", true, -5},
      {"-0", true, 0},
      {"  -17", true, -17},
      {"00000000000000000042", true, 42},
      {"-000000000002147483648", true, INT32_MIN},
      // The signed 32-bit range.
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
      {"4294967296", false, 0},
      {"99999999999999999999999", false, 0},
      // Malformed forms.
      {"", false, 0},
      {"   ", false, 0},
      {"\t42", false, 0},
      {" \t42", false, 0},
      {"42 ", false, 0},
      {"42\t", false, 0},
      {"1 2", false, 0},
      {"12abc", false, 0},
      {"5;", false, 0},
      {"5,", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"--5", false, 0},
      {"- 5", false, 0},
      {"0x10", false, 0},
      {"1$", false, 0},
      {string("5\0", 2), false, 0},
      // Hexadecimal after $: at most 32 significant bits, two's complement.
      {"$1f", true, 31},
      {"$1F", true, 31},
      {"$0", true, 0},
      {"  $10", true, 16},
      {"+$19", true, 25},
      {"-$1", true, -1},
      {"$7FFFFFFF", true, 2147483647},
      {"$80000000", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},
      {"$ffffffff", true, -1},
      {"-$FFFFFFFF", true, 1},
      {"-$80000000", true, INT32_MIN},
      {"$000000001", true, 1},
      {"$00000000FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"$FFFFFFFFF", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"$g", false, 0},
      {"$1g", false, 0},
      {"$ 1", false, 0},
      {"$-1", false, 0},
      {"$1F ", false, 0},
      {"$$1", false, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text));
    std::int32_t value = 12345;
    EXPECT_EQ(ParseNumber(c.Text, &value), c.Ok);
    EXPECT_EQ(value, c.Value);
  }
}

TEST(TextNumber, NumberOrZeroTurnsMalformedIntoZero) {
  const std::vector<NumberCase> cases = {
      {"12", true, 12}, {"-3", true, -3}, {"$10", true, 16}, {"0012", true, 12},
      {"abc", false, 0}, {"", false, 0},  {"5x", false, 0},  {"2147483648", false, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(NumberOrZero(c.Text), c.Value);
  }
}

// HeapCopy takes its storage from the list arena.
class HeapCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    ArenaRelease();
    ArenaSetCapacity(0);
  }
  void TearDown() override {
    ArenaRelease();
    ArenaSetCapacity(0);
  }
};

TEST_F(HeapCopyTest, TakesExactlyLengthPlusOneBytes) {
  for (const string& text : {string("GAME.ZIP"), string(), string(255, 'n'), string("\x80\0\xFF", 3)}) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::size_t before = ArenaUsed();
    const unsigned char* stored = HeapCopy(text);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ArenaUsed() - before, text.size() + 1);
    EXPECT_EQ(stored[0], text.size());
    EXPECT_EQ(StoredText(stored), text);
  }
}

TEST_F(HeapCopyTest, KeepsTheFirst255Characters) {
  const unsigned char* stored = HeapCopy(string(300, 'x'));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(ArenaUsed(), 256u);
  EXPECT_EQ(StoredText(stored), string(255, 'x'));
}

TEST_F(HeapCopyTest, TakesNothingWhenTheArenaIsSpent) {
  ArenaSetCapacity(10);
  EXPECT_EQ(HeapCopy("0123456789"), nullptr);  // 11 bytes needed
  EXPECT_EQ(ArenaUsed(), 0u);
  const unsigned char* stored = HeapCopy("012345678");  // exactly 10
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(ArenaUsed(), 10u);
  EXPECT_EQ(HeapCopy(""), nullptr);
  EXPECT_EQ(ArenaUsed(), 10u);
  EXPECT_EQ(StoredText(stored), "012345678");
  // Released, the capacity is there again.
  ArenaRelease();
  EXPECT_NE(HeapCopy("012345678"), nullptr);
}

}  // namespace
}  // namespace qdx
