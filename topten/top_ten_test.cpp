#include "topten/top_ten.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/parallel.h"
#include "stats/data_file.h"
#include "topten/topten_test_support.h"
#include "util/arena.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using std::string;
using testing_support::CrLfLines;
using testing_support::Entries;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

const char kNone[] = "(empty)";

// The display pass of a run that names these display files and ranks.
TopTenRequest Naming(const string& display, const string& ansi, int count, const DownloadEntry* list) {
  RunSettings settings;
  settings.DisplayFile = display;
  settings.AnsiFile = ansi;
  TopTenRequest request;
  request.List = list;
  request.Ranks = count;
  request.Names = DisplayNames(settings);
  return request;
}

std::vector<string> Ranked(const TopSlots& slots, int count) {
  std::vector<string> names;
  for (int r = 1; r <= count; ++r) {
    const DownloadEntry* entry = slots[static_cast<std::size_t>(r)];
    names.push_back(entry == nullptr ? kNone : string(EntryName(entry)));
  }
  return names;
}

class TopTenTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    ArenaRelease();
  }
  void TearDown() override {
    ArenaRelease();
    LogReset();
  }
};

TEST_F(TopTenTest, SelectionOrderOfEqualAndLowCounts) {
  struct Case {
    const char* Rule;
    std::vector<std::pair<string, std::int32_t>> List;
    int N;
    std::vector<string> Ranks;
  };
  const std::vector<Case> cases = {
      {"tie, pushed down past its equal", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 3, {"GAMMA", "BETA", "ALPHA"}},
      {"tie, first by name drops out", {{"ALPHA", 5}, {"BETA", 5}, {"GAMMA", 7}}, 2, {"GAMMA", "BETA"}},
      {"a later equal goes below", {{"A", 5}, {"B", 5}, {"C", 5}}, 2, {"A", "B"}},
      {"highest first", {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, 2, {"D", "C"}},
      {"pushed entry settles above the first lower count",
       {{"A", 1}, {"B", 5}, {"C", 5}, {"D", 7}}, 3, {"D", "C", "B"}},
      {"zero and negative counts take empty slots", {{"A", 0}, {"B", -1}}, 3, {"A", "B", kNone}},
      {"negative counts rank by value", {{"A", -5}, {"B", -2}}, 1, {"B"}},
      {"the extremes", {{"MIN", INT32_MIN}, {"MAX", 2147483647}, {"ZERO", 0}}, 3, {"MAX", "ZERO", "MIN"}},
      {"fewer entries than ranks", {{"A", 3}}, 25, [] {
         std::vector<string> ranks(25, kNone);
         ranks[0] = "A";
         return ranks;
       }()},
      {"empty list", {}, 10, std::vector<string>(10, kNone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    Entries list(c.List);
    TopSlots slots;
    slots.fill(list.Head());  // stale content must not survive
    SelectTop(list.Head(), c.N, &slots);
    EXPECT_EQ(Ranked(slots, c.N), c.Ranks);
  }
}

// The selection as described: every entry visits every slot, exchanging
// with an empty slot or a smaller count.
TopSlots ReferenceSelect(const DownloadEntry* list, int count) {
  TopSlots slots;
  slots.fill(nullptr);
  for (const DownloadEntry* entry = list; entry != nullptr; entry = entry->Next) {
    const DownloadEntry* candidate = entry;
    for (int r = 1; r <= count; ++r) {
      const DownloadEntry*& slot = slots[static_cast<std::size_t>(r)];
      if (slot == nullptr || (candidate != nullptr && candidate->Count > slot->Count)) std::swap(candidate, slot);
    }
  }
  return slots;
}

TEST_F(TopTenTest, SelectionMatchesTheSlotBySlotExchangeOnRandomLists) {
  std::mt19937 random(42);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<string, std::int32_t>> items;
    int size = static_cast<int>(random() % 150);
    for (int i = 0; i < size; ++i) {
      string name = std::to_string(i);
      items.emplace_back(name.insert(0, 1, 'E'), static_cast<std::int32_t>(random() % 9) - 3);
    }
    Entries list(items);
    int n = 1 + static_cast<int>(random() % kMaxRanks);
    SCOPED_TRACE("round " + std::to_string(round) + ", N " + std::to_string(n));
    TopSlots slots;
    SelectTop(list.Head(), n, &slots);
    TopSlots expected = ReferenceSelect(list.Head(), n);
    for (int r = 1; r <= n; ++r) EXPECT_EQ(slots[static_cast<std::size_t>(r)], expected[static_cast<std::size_t>(r)]) << "rank " << r;
  }
}

string Attr(unsigned char colour) { return string{'\x16', '\x01', '\x10', static_cast<char>(colour)}; }

string Rule() { return Attr(0x81) + string(70, '\xC4') + Attr(0x87); }

string Display(const std::vector<std::pair<string, std::int32_t>>& list, int n,
               const DisplayText& text = DisplayText()) {
  Entries entries(list);
  TopSlots slots;
  SelectTop(entries.Head(), n, &slots);
  return DisplayFileText(slots, n, text);
}

TEST_F(TopTenTest, DisplayFileLayoutByteForByte) {
  std::vector<string> lines = CrLfLines(Display({{"GAME.ZIP", 5}, {"C:\\FILES\\UTIL.ARJ", 12}}, 3));
  ASSERT_EQ(lines.size(), 3u + 8u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Top 3 downloads as of \x06\x04" + Attr(0x87));
  EXPECT_EQ(lines[1], Rule());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], string(10, ' ') + Attr(0x8F) + "Ranking   Filename       " + string(5, ' ') + "Downloads");
  EXPECT_EQ(lines[4], string(12, ' ') + Attr(0x8A) + " 1" + string(6, ' ') + Attr(0x8B) + "UTIL.ARJ" +
                          string(16, ' ') + Attr(0x8D) + "12");
  EXPECT_EQ(lines[5], string(12, ' ') + Attr(0x8A) + " 2" + string(6, ' ') + Attr(0x8B) + "GAME.ZIP" +
                          string(16, ' ') + Attr(0x8D) + "5");
  EXPECT_EQ(lines[6], string(12, ' ') + Attr(0x8A) + " 3" + string(6, ' '));
  EXPECT_EQ(lines[7], "");
  // The credit's wording is free: 8 blanks, then 62 characters.
  ASSERT_EQ(lines[8].size(), 74u);
  EXPECT_EQ(lines[8].substr(0, 12), Attr(0x87) + string(8, ' '));
  EXPECT_NE(lines[8].find("QDXTOP"), string::npos);
  EXPECT_EQ(lines[9], Rule());
  EXPECT_EQ(lines[10], Attr(0x8F) + "\x01\x0C");
}

TEST_F(TopTenTest, LineLengths) {
  for (int n : {1, 9, 10, 25}) {
    SCOPED_TRACE("N " + std::to_string(n));
    string text = Display({{"A.ZIP", 7}, {"B.ZIP", -12}, {"C.ZIP", 0}, {"D.ZIP", 123456}}, n);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<string> lines = CrLfLines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) + 8);
    const std::size_t digits = n < 10 ? 1 : 2;
    EXPECT_EQ(lines[0].size() + 2, 34 + digits);
    EXPECT_EQ(lines[1].size() + 2, 80u);
    EXPECT_EQ(lines[2].size() + 2, 2u);
    EXPECT_EQ(lines[3].size() + 2, 55u);
    // D 123456, A 7, C 0, B -12, then empty ranks.
    const std::vector<std::size_t> counted = {6, 1, 1, 3};
    for (int r = 1; r <= n; ++r) {
      SCOPED_TRACE("rank " + std::to_string(r));
      std::size_t expected = r <= 4 ? 58 + counted[static_cast<std::size_t>(r - 1)] : 26;
      EXPECT_EQ(lines[static_cast<std::size_t>(3 + r)].size() + 2, expected);
      // Formatted, not concatenated: MinGW's g++ 12 takes `"" + string` for an overlapping copy.
      char number[16];
      std::snprintf(number, sizeof number, "%2d", r);
      EXPECT_EQ(lines[static_cast<std::size_t>(3 + r)].substr(16, 2), string(number));
    }
    EXPECT_EQ(lines[static_cast<std::size_t>(4 + n)].size() + 2, 2u);
    EXPECT_EQ(lines[static_cast<std::size_t>(5 + n)].size() + 2, 76u);
    EXPECT_EQ(lines[static_cast<std::size_t>(6 + n)].size() + 2, 80u);
    EXPECT_EQ(lines[static_cast<std::size_t>(7 + n)].size() + 2, 8u);
  }
}

TEST_F(TopTenTest, EmptyListWithTenRanksIs599Bytes) {
  string text = Display({}, 10);
  EXPECT_EQ(text.size(), 599u);
  std::vector<string> lines = CrLfLines(text);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Top 10 downloads as of \x06\x04" + Attr(0x87));
  EXPECT_EQ(lines[13], string(12, ' ') + Attr(0x8A) + "10" + string(6, ' '));
}

TEST_F(TopTenTest, ShownNamesAndCounts) {
  struct Case {
    string Name;
    std::int32_t Count;
    string Shown;  // what stands between the name's and the count's colour commands
    string CountText;
  };
  const string long_name(30, 'L');
  const std::vector<Case> cases = {
      {"C:\\FILES\\GAME.ZIP", 5, "GAME.ZIP" + string(16, ' '), "5"},
      {"\\GAME.ZIP", 5, "GAME.ZIP" + string(16, ' '), "5"},
      {"FILES\\", 5, string(24, ' '), "5"},
      {"C:GAME.ZIP", 5, "C:GAME.ZIP" + string(14, ' '), "5"},
      {"files/games/x.zip", 5, "x.zip" + string(19, ' '), "5"},
      {string(24, 'n'), 5, string(24, 'n'), "5"},
      {string(25, 'n'), 5, string(25, 'n'), "5"},
      {"D:\\" + long_name, 5, long_name, "5"},
      {"NEG.ZIP", -3, "NEG.ZIP" + string(17, ' '), "-3"},
      {"ZERO.ZIP", 0, "ZERO.ZIP" + string(16, ' '), "0"},
      {"MIN.ZIP", INT32_MIN, "MIN.ZIP" + string(17, ' '), "-2147483648"},
      {"", 1, string(24, ' '), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<string> lines = CrLfLines(Display({{c.Name, c.Count}}, 1));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], string(12, ' ') + Attr(0x8A) + " 1" + string(6, ' ') + Attr(0x8B) + c.Shown + Attr(0x8D) + c.CountText);
  }
}

TEST_F(TopTenTest, VisibleColumnsLineUp) {
  std::vector<std::pair<string, std::int32_t>> hundred;
  for (int i = 0; i < 100; ++i) hundred.emplace_back("GAME.ZIP", 5);
  std::vector<string> lines = CrLfLines(Display(hundred, 100));
  ASSERT_EQ(lines.size(), 108u);
  auto visible = [](string line) {
    for (std::size_t at; (at = line.find('\x16')) != string::npos;) line.erase(at, 4);
    return line;
  };
  const string header = visible(lines[3]);
  // Columns counted from 1.
  EXPECT_EQ(header.find("Ranking") + 1, 11u);
  EXPECT_EQ(header.find("Filename") + 1, 21u);
  EXPECT_EQ(header.find("Downloads") + 1, 41u);
  // The rank ends in column 14 at every width, 100 too.
  for (int r : {1, 10, 99, 100}) {
    SCOPED_TRACE(r);
    const string rank = visible(lines[static_cast<std::size_t>(3 + r)]);
    const string number = std::to_string(r);
    EXPECT_EQ(rank.find(number) + number.size(), 14u);
    EXPECT_EQ(rank.find_first_not_of(' '), 14 - number.size());
    EXPECT_EQ(rank.find("GAME.ZIP") + 1, 21u);
    EXPECT_EQ(rank.rfind('5') + 1, 45u);
  }
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Top 100 downloads as of \x06\x04" + Attr(0x87));
}

// The board's own title, credit and empty ranks, in the board's form: the
// title filled and its text by the names' rule, so that only {DATE} gives
// the date code; the credit where the program's stands; no empty rank.
TEST_F(TopTenTest, TheBoardsTitleCreditAndEmptyRanks) {
  DisplayText text;
  text.Title = "Hot {N} on My BBS \x06\x04\x0C, {DATE} ({DAYS} days) {n} {N";
  text.CreditGiven = true;
  text.Credit = "Call  555-1234\x07";
  text.EmptyRanks = false;
  text.Days = 7;
  const std::vector<std::pair<string, std::int32_t>> two = {{"GAME.ZIP", 5}, {"UTIL.ARJ", 12}};
  std::vector<string> lines = CrLfLines(Display(two, 10, text));
  ASSERT_EQ(lines.size(), 2u + 8u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Hot 10 on My BBS ???, \x06\x04 (7 days) {n} {N" + Attr(0x87));
  EXPECT_EQ(lines[4].substr(lines[4].size() - 2), "12");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 1), "5");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], Attr(0x87) + string(8, ' ') + "Call  555-1234?");
  EXPECT_EQ(lines[8], Rule());
  EXPECT_EQ(lines[9], Attr(0x8F) + "\x01\x0C");

  // No credit: the line goes, the empty line before the rule stays. An empty
  // board with no empty ranks is its title, header and frame alone.
  text.Credit.clear();
  text.Days = 0;
  lines = CrLfLines(Display({}, 10, text));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\x0C" + Attr(0x8E) + "Hot 10 on My BBS ???, \x06\x04 ( days) {n} {N" + Attr(0x87));
  EXPECT_EQ(lines[3], string(10, ' ') + Attr(0x8F) + "Ranking   Filename       " + string(5, ' ') + "Downloads");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], Rule());

  // The program's own, spelt out: the layout as ever.
  DisplayText own;
  own.Title = "Top {N} downloads as of {DATE}";
  EXPECT_EQ(Display(two, 10, own), Display(two, 10));
}

TEST_F(TopTenTest, WriteTopTenReplacesTheDisplayFile) {
  TempDir dir;
  const string path = dir.File("TOP.BBS");
  WriteBytes(path, string(5000, 'o'));
  Entries list({{"A.ZIP", 3}, {"B.ZIP", 9}});
  Status status = WriteTopTen(Naming(path, "", 5, list.Head()));
  ASSERT_TRUE(status.ok()) << status.What;
  TopSlots slots;
  SelectTop(list.Head(), 5, &slots);
  EXPECT_EQ(ReadBytes(path), DisplayFileText(slots, 5));

  EXPECT_FALSE(WriteTopTen(Naming(dir.File("missing/TOP.BBS"), "", 5, list.Head())).ok());
}

// The pass that has nothing to write says nothing: no display file named, or
// a ranking the statistics pass could not know.
TEST_F(TopTenTest, WriteTopTenWithoutANameOrARankingWritesAndSaysNothing) {
  TempDir dir;
  Entries list({{"A.ZIP", 3}});
  TopTenRequest unknown = Naming(dir.File("TOP.BBS"), "", 5, list.Head());
  unknown.RankingKnown = false;
  LogSetEcho(true);
  string console;
  {
    testing_support::ConsoleCapture capture(dir);
    EXPECT_TRUE(WriteTopTen(unknown).ok());
    EXPECT_TRUE(WriteTopTen(Naming("", "", 5, list.Head())).ok());
    console = capture.Stop();
  }
  EXPECT_EQ(console, "");
  EXPECT_FALSE(testing_support::Exists(dir.File("TOP.BBS")));
}

#ifdef _WIN32
// A node showing the display file holds it open, sharing it for reading and
// writing as a door does: Windows will not rename over it, so after a short
// wait the run writes it where it stands, and leaves no replacement behind.
TEST_F(TopTenTest, ADisplayFileANodeHoldsOpenIsWrittenInPlace) {
  TempDir dir;
  const string path = dir.File("TOP.BBS");
  WriteBytes(path, "old\r\n");
  HANDLE node = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(node, INVALID_HANDLE_VALUE) << ::GetLastError();
  Entries list({{"A.ZIP", 3}});
  Status status = WriteTopTen(Naming(path, "", 5, list.Head()));
  ::CloseHandle(node);
  ASSERT_TRUE(status.ok()) << status.What;
  TopSlots slots;
  SelectTop(list.Head(), 5, &slots);
  EXPECT_EQ(ReadBytes(path), DisplayFileText(slots, 5));
  EXPECT_FALSE(testing_support::Exists(path + ".new"));
}
#endif

TEST(AnsiColour, BoardColoursBecomeAnsiNumbers) {
  struct Case {
    unsigned char Colour;
    string Ansi;
  };
  const std::vector<Case> cases = {
      // The colour bytes of the display file.
      {0x8E, "\x1B[0;1;33;40m"}, {0x87, "\x1B[0;37;40m"},   {0x81, "\x1B[0;34;40m"},   {0x8F, "\x1B[0;1;37;40m"},
      {0x8A, "\x1B[0;1;32;40m"}, {0x8B, "\x1B[0;1;36;40m"}, {0x8D, "\x1B[0;1;35;40m"},
      // Backgrounds take the same numbers; bit 7 changes nothing.
      {0x1F, "\x1B[0;1;37;44m"}, {0x4C, "\x1B[0;1;31;41m"}, {0x70, "\x1B[0;30;47m"},
      {0x00, "\x1B[0;30;40m"},   {0xF6, "\x1B[0;33;47m"},   {0x76, "\x1B[0;33;47m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Colour));
    EXPECT_EQ(AnsiColour(c.Colour), c.Ansi);
  }
  // Board blue 1, green 2, cyan 3, red 4, magenta 5, brown 6, grey 7.
  const char ansi[] = "04261537";
  for (unsigned board = 0; board < 8; ++board) {
    SCOPED_TRACE(board);
    EXPECT_EQ(AnsiColour(static_cast<unsigned char>(board)), string("\x1B[0;3") + ansi[board] + ";40m");
    EXPECT_EQ(AnsiColour(static_cast<unsigned char>(board << 4)), string("\x1B[0;30;4") + ansi[board] + "m");
  }
}

// The ANSI form by the rule, from the board's form: every colour command at
// the places the layout puts one, the first line's clear-screen byte, the date
// code and the last line's pause and clear-screen bytes.
TEST_F(TopTenTest, AnsiFormIsTheDisplayFileWithTheBytesOfAnAnsiTerminal) {
  // A name holding what looks like a colour command and a date code is no
  // command: only the layout's own control bytes change, and the name's
  // control bytes are written as '?', so that a name can never send a
  // caller's terminal a command.
  const string look_alike("\x16\x01\x10\x8F\x06\x04X");
  const string look_alike_shown("???\x8F??X");
  Entries entries({{"GAME.ZIP", 5}, {"C:\\FILES\\UTIL.ARJ", 12}, {look_alike, 1}});
  TopSlots slots;
  SelectTop(entries.Head(), 4, &slots);
  string board = DisplayFileText(slots, 4);
  string ansi = AnsiDisplayFileText(slots, 4, "22 Dec 2026");

  std::vector<string> board_lines = CrLfLines(board);
  std::vector<string> ansi_lines = CrLfLines(ansi.substr(0, ansi.size() - 4));
  ASSERT_EQ(ansi.substr(ansi.size() - 6), "\r\n\x1B[0m");
  ASSERT_EQ(ansi_lines.size(), board_lines.size());
  EXPECT_EQ(ansi_lines[0], "\x1B[2J\x1B[H" + AnsiColour(0x8E) + "Top 4 downloads as of 22 Dec 2026" + AnsiColour(0x87));
  EXPECT_EQ(ansi_lines.back(), AnsiColour(0x8F));
  for (std::size_t i = 1; i + 1 < board_lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    string expected = board_lines[i];
    std::size_t name = expected.find(look_alike);
    if (name != string::npos) expected.replace(name, look_alike.size(), "@");
    for (std::size_t at; (at = expected.find("\x16\x01\x10")) != string::npos;)
      expected.replace(at, 4, AnsiColour(static_cast<unsigned char>(expected[at + 3])));
    if (name != string::npos) expected.replace(expected.find('@'), 1, look_alike_shown);
    EXPECT_EQ(ansi_lines[i], expected);
  }
  EXPECT_NE(ansi.find(AnsiColour(0x8B) + look_alike_shown), string::npos);
  EXPECT_EQ(ansi.find(look_alike), string::npos);
}

// The request's text and days reach every form it writes.
TEST_F(TopTenTest, WriteTopTenGivesEveryFormTheRequestsTextAndDays) {
  TempDir dir;
  Entries list({{"A.ZIP", 3}});
  TopTenRequest request = Naming(dir.File("TOP.BBS"), dir.File("TOP.ANS"), 4, list.Head());
  request.Names[std::size(kDisplayFiles) - 1] = dir.File("TOP.JSON");
  request.Text.Title = "{N} of {DAYS} days";
  request.Text.CreditGiven = true;
  request.Text.EmptyRanks = false;
  request.Days = 7;
  ASSERT_TRUE(WriteTopTen(request).ok());
  for (const char* name : {"TOP.BBS", "TOP.ANS"}) {
    SCOPED_TRACE(name);
    string text = ReadBytes(dir.File(name));
    if (text.ends_with("\x1B[0m")) text.resize(text.size() - 4);
    std::vector<string> lines = CrLfLines(text);
    ASSERT_EQ(lines.size(), 1u + 7u);
    EXPECT_NE(lines[0].find("4 of 7 days"), string::npos);
  }
  EXPECT_EQ(ReadBytes(dir.File("TOP.JSON")).substr(0, 28), "{\"title\": \"4 of 7 days\", \"da");
}

TEST_F(TopTenTest, WriteTopTenWritesEachNamedForm) {
  TempDir dir;
  Entries list({{"A.ZIP", 3}, {"B.ZIP", 9}});
  TopSlots slots;
  SelectTop(list.Head(), 2, &slots);
  const string board = dir.File("TOP.BBS"), ansi = dir.File("TOP.ANS");
  WriteBytes(ansi, string(5000, 'o'));

  ASSERT_TRUE(WriteTopTen(Naming(board, ansi, 2, list.Head())).ok());
  EXPECT_EQ(ReadBytes(board), DisplayFileText(slots, 2));
  string written = ReadBytes(ansi);
  // The date is the day's: compare the rest.
  ASSERT_GT(written.size(), 64u);
  string date = written.substr(written.find(" as of ") + 7, 11);
  EXPECT_EQ(written, AnsiDisplayFileText(slots, 2, date));

  // The ANSI form alone.
  std::filesystem::remove(board);
  std::filesystem::remove(ansi);
  ASSERT_TRUE(WriteTopTen(Naming("", ansi, 2, list.Head())).ok());
  EXPECT_FALSE(std::filesystem::exists(board));
  EXPECT_TRUE(std::filesystem::exists(ansi));

  // Failing to create the ANSI form is fatal, after the display file is complete.
  Status status = WriteTopTen(Naming(board, dir.File("missing/TOP.ANS"), 2, list.Head()));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(ReadBytes(board), DisplayFileText(slots, 2));
}

// The board's file areas: EXCLUDE's names are never ranked, TOPAREA ranks
// one area, and every form but the board's own shows each rank's
// description, cut to end before column 80, by the form's rule for names.
TEST_F(TopTenTest, FileAreasExcludesAndTopArea) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("games"));
  std::filesystem::create_directories(dir.File("utils"));
  const string doom = "Doom shareware, episode one: Knee-Deep in the Dead, with the setup program";
  const string utf8 = "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 \xC3\xBC\xC3\xAF\xC3\xB1 "
                      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 "
                      "\xE4\xB8\xAD\xE6\x96\x87 end";
  for (const char* name : {"DOOM.ZIP", "FILES.BBS", "A-NAME-OF-32-BYTES-LONG-NAME.ZIP", "CAFE.ZIP"})
    WriteBytes(dir.File(string("games/") + name), "x");
  WriteBytes(dir.File("games/FILES.BBS"), "DOOM.ZIP  " + doom + "\r\nA-NAME-OF-32-BYTES-LONG-NAME.ZIP " + doom +
                                              "\r\nCAFE.ZIP " + utf8 + "\r\n");
  WriteBytes(dir.File("utils/PKZ.EXE"), "x");
  WriteBytes(dir.File("utils/DESCRIPT.ION"), "PKZ.EXE Zip |07 @X1F\x1B[2J tool\r\n");
  BoardFiles board;
  std::vector<string> problems;
  ASSERT_TRUE(ReadBoardFiles({{dir.File("games"), "Games"}, {dir.File("utils"), ""}}, &board, &problems).ok());
  Entries list({{"A-NAME-OF-32-BYTES-LONG-NAME.ZIP", 5}, {"CAFE.ZIP", 4}, {"DOOM.ZIP", 9}, {"FILES.BBS", 8},
                {"OTHER.ZIP", 6}, {"PKZ.EXE", 7}});
  TopTenRequest request = Naming(dir.File("TOP.BBS"), "", 6, list.Head());
  request.Names[2] = dir.File("TOP.UTF8");
  request.Names[4] = dir.File("TOP.PIPE");
  request.Names[6] = dir.File("TOP.ASC");
  request.Board = &board;
  request.Excludes = {"files.*"};
  ASSERT_TRUE(WriteTopTen(request).ok());
  // The board's own form: its bytes as ever, without the excluded name.
  Entries ranked({{"A-NAME-OF-32-BYTES-LONG-NAME.ZIP", 5}, {"CAFE.ZIP", 4}, {"DOOM.ZIP", 9}, {"OTHER.ZIP", 6},
                  {"PKZ.EXE", 7}});
  TopSlots slots;
  SelectTop(ranked.Head(), 6, &slots);
  EXPECT_EQ(ReadBytes(dir.File("TOP.BBS")), DisplayFileText(slots, 6));
  const std::vector<string> ascii = CrLfLines(ReadBytes(dir.File("TOP.ASC")));
  ASSERT_GE(ascii.size(), 10u);
  const string rank = RepeatChar(' ', 13);
  EXPECT_EQ(ascii[4], rank + "1      DOOM.ZIP                9 " + doom.substr(0, 33));
  EXPECT_EQ(ascii[5], rank + "2      PKZ.EXE                 7 Zip |07 @X1F?[2J tool");
  EXPECT_EQ(ascii[6], rank + "3      OTHER.ZIP               6");
  // Cut where the room ends, without the blank there.
  EXPECT_EQ(ascii[7], rank + "4      A-NAME-OF-32-BYTES-LONG-NAME.ZIP 5 Doom shareware, episode");
  EXPECT_EQ(ascii[8], rank + "5      CAFE.ZIP                4 Caf?? cr??me ??? ?????? ?????????");
  for (const string& line : ascii) EXPECT_LE(line.size(), 79u) << line;
  // Each form writes the description by its rule: no code of its own runs.
  const string pipe = ReadBytes(dir.File("TOP.PIPE"));
  EXPECT_NE(pipe.find("Zip \xB3" "07 @X1F?[2J tool"), string::npos);
  // A UTF-8 terminal gets whole characters, and no more columns than fit.
  const std::vector<string> utf = CrLfLines(ReadBytes(dir.File("TOP.UTF8")));
  const string cafe = utf[8].substr(utf[8].find("Caf"));
  EXPECT_TRUE(IsValidUtf8(cafe));
  EXPECT_EQ(cafe.rfind("Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94", 0), 0u) << cafe;
  // The last two columns would split a wide character: it is left out.
  EXPECT_EQ(cafe, utf8.substr(0, utf8.find(" \xE4")) + " \xE4\xB8\xAD");
  EXPECT_LE(Utf8Columns(cafe), 33u) << cafe;

  // TOPAREA: that area's files alone, its name in any case.
  request.TopArea = "UTILS";
  ASSERT_TRUE(WriteTopTen(request).ok());
  const std::vector<string> utils = CrLfLines(ReadBytes(dir.File("TOP.ASC")));
  EXPECT_EQ(utils[5], rank + "2      ");
  EXPECT_NE(utils[4].find("PKZ.EXE"), string::npos);
  // An area of no such name leaves every display file as it is.
  request.TopArea = "Utilities";
  const string before = ReadBytes(dir.File("TOP.ASC"));
  testing_support::ConsoleCapture capture(dir);
  LogSetEcho(true);
  ASSERT_TRUE(WriteTopTen(request).ok());
  EXPECT_EQ(capture.Stop(), "! TOPAREA names no file area: Utilities\n");
  EXPECT_EQ(ReadBytes(dir.File("TOP.ASC")), before);
}

// --check asks the run's own rule: what the look finds under a name is
// what the display pass then does there (writes it, gives the one "!" line
// and leaves it as it was, or fails).
TEST_F(TopTenTest, WhatTheLookFindsIsWhatTheRunDoes) {
  struct Case {
    const char* What;
    string Name;  // in the board's directory, but for an absolute one
    std::function<void(const string& top)> LayOut;
    DisplayWrite Write;
    bool AtReplacement;  // the refusal or failure is about the replacement's name
  };
  auto file = [](const string& top) { WriteBytes(top, "old\r\n"); };
  std::vector<Case> cases = {
      {"nothing there", "TOP.BBS", [](const string&) {}, DisplayWrite::kCreated, false},
      {"a file", "TOP.BBS", file, DisplayWrite::kReplaced, false},
      {"a replacement an earlier run left", "TOP.BBS",
       [&](const string& top) {
         file(top);
         WriteBytes(ReplacementName(top), "half");
       },
       DisplayWrite::kReplaced, false},
      {"a directory", "TOP.BBS", [](const string& top) { std::filesystem::create_directory(top); },
       DisplayWrite::kFails, false},
      {"a missing directory", "missing/TOP.BBS", [](const string&) {}, DisplayWrite::kFails, false},
      {"a directory under the replacement's name", "TOP.BBS",
       [&](const string& top) {
         file(top);
         std::filesystem::create_directory(ReplacementName(top));
       },
       DisplayWrite::kRefused, true},
  };
#ifndef _WIN32
  cases.push_back({"a link", "TOP.BBS", [](const string& top) { std::filesystem::create_symlink("elsewhere", top); },
                   DisplayWrite::kRefused, false});
  cases.push_back({"a link under the replacement's name", "TOP.BBS",
                   [](const string& top) { std::filesystem::create_symlink("elsewhere", ReplacementName(top)); },
                   DisplayWrite::kRefused, true});
  cases.push_back({"a device", "/dev/null", [](const string&) {}, DisplayWrite::kInPlace, false});
#endif
  Entries list({{"A.ZIP", 3}});
  TopSlots slots;
  SelectTop(list.Head(), 5, &slots);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const string top = c.Name[0] == '/' ? c.Name : dir.File(c.Name);
    c.LayOut(top);
    const DisplayOutcome outcome = LookAtDisplayFile(top);
    EXPECT_EQ(outcome.Write, c.Write);
    EXPECT_EQ(outcome.Subject, c.AtReplacement ? ReplacementName(top) : top);
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(top));
    const string before = regular ? ReadBytes(top) : "";

    LogReset();
    LogSetEcho(true);
    string console;
    Status status;
    {
      testing_support::ConsoleCapture capture(dir);
      status = WriteTopTen(Naming(top, "", 5, list.Head()));
      console = capture.Stop();
    }
    const string refused = "! Unable to write " + outcome.Subject + ": " + FailureReason(outcome.Reason) + "\n";
    switch (c.Write) {
      case DisplayWrite::kCreated:
      case DisplayWrite::kReplaced:
        ASSERT_TRUE(status.ok()) << status.What;
        EXPECT_EQ(ReadBytes(top), DisplayFileText(slots, 5));
        EXPECT_FALSE(testing_support::Exists(ReplacementName(top)));
        break;
      case DisplayWrite::kInPlace:
        EXPECT_TRUE(status.ok()) << status.What;
        EXPECT_EQ(console.find('!'), string::npos) << console;
        break;
      case DisplayWrite::kRefused:
        ASSERT_TRUE(status.ok()) << status.What;
        EXPECT_NE(console.find(refused), string::npos) << console;
        if (regular) {
          EXPECT_EQ(ReadBytes(top), before);
        }
        break;
      case DisplayWrite::kFails:
        EXPECT_FALSE(status.ok());
        break;
    }
  }
}

// The ranks a save's walk chooses are SelectTop's for the list it wrote, on
// one processor or in pieces side by side: ties straddle the last rank and
// the pieces' ends, a stretch of long names overflows a piece's room, and
// one piece has more entries to offer than it keeps.
TEST_F(TopTenTest, TheSavesChoiceIsTheSelectionOfTheListItWrote) {
  TempDir dir;
  string bytes;
  for (int i = 0; i < 140000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07d", i);
    std::int32_t count = i % 7;
    if (i % 9973 == 0 || i == 65535 || i == 65536 || i == 139999) count = 50;
    if (i == 70001) count = 51;
    if (i % 31 == 0) count = -count;
    // Rising counts, in threes: more entries than a piece keeps for the
    // whole choice pass its own floor; equals of the highest in the other
    // pieces.
    if (i >= 131100 && i < 139900) count = (i - 131100) / 3;
    if (i == 5 || i == 65540) count = (139899 - 131100) / 3;
    bytes.append(name).append(i >= 70000 && i < 90000 ? string(240, 'x') : "").append(".ZIP ");
    bytes.append(std::to_string(count)).append("\r\n");
  }
  WriteBytes(dir.File("load.dat"), bytes);
  DownloadList list;
  TextReader reader;
  ASSERT_TRUE(OpenTextReader(dir.File("load.dat"), std::size_t{2} << 20, &reader, kDataLineMax).ok());
  bool skipped = false;
  ASSERT_TRUE(LoadDataFile(&reader, &list, &skipped).ok());
  ASSERT_TRUE(CloseTextReader(&reader).ok());
  for (std::size_t parts : {1u, 3u, 8u}) {
    SCOPED_TRACE(parts);
    SetParallelParts(parts);
    for (int ranks : {1, 10, 100}) {
      SCOPED_TRACE(ranks);
      TopPick pick;
      pick.Ranks = ranks;
      bool refused = false;
      const string temp = dir.File("save.new");
      ASSERT_TRUE(WriteNewDataFile(dir.File("save.dat"), temp, list, &refused, &pick).ok());
      ASSERT_FALSE(refused);
      EXPECT_EQ(ReadBytes(temp), bytes);
      std::filesystem::remove(temp);
      TopSlots slots;
      SelectTop(list.Head, ranks, &slots);
      ASSERT_EQ(pick.Ranks, ranks);
      for (int r = 0; r <= kMaxRanks; ++r)
        EXPECT_EQ(pick.Slots[static_cast<std::size_t>(r)], r <= ranks ? slots[static_cast<std::size_t>(r)] : nullptr)
            << r;
    }
  }
  SetParallelParts(0);
  ClearList(&list);
}

}  // namespace
}  // namespace qdx
