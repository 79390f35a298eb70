#include "stats/areas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;
namespace fs = std::filesystem;

class AreasTest : public testing::Test {
 protected:
  // A file in the area directory `area` (made when missing).
  void Put(const std::string& area, const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(dir_.File(area));
    WriteBytes(dir_.File(area) + "/" + name, bytes);
  }
  BoardFiles Read(const std::vector<FileAreaLine>& lines) {
    BoardFiles board;
    problems_.clear();
    EXPECT_TRUE(ReadBoardFiles(lines, &board, &problems_).ok());
    return board;
  }
  FileAreaLine Line(const std::string& area, const std::string& name = "") { return {dir_.File(area), name}; }
  TempDir dir_;
  std::vector<std::string> problems_;
};

TEST_F(AreasTest, ANameResolvesToTheOneFileItCanBe) {
  Put("movies", "Big Movie.mkv");
  Put("movies", "caf\xC3\xA9.zip");
  Put("movies", "Game.ZIP");
  Put("movies", "a_b.zip");
  Put("movies", "a b.zip");
  // Two files that one name could be, in either step (in two areas, which
  // a file system that ignores case also holds apart).
  Put("tools", "Tool.zip");
  Put("more", "TOOL.zip");
  Put("tools", "n\xC3\xA9t.zip");
  Put("tools", "n\xC3\xBCt.zip");
  Put("tools", "two words.zip");
  Put("tools", "Two_Words.zip");
  const BoardFiles board = Read({Line("movies"), Line("tools"), Line("more")});
  EXPECT_TRUE(problems_.empty());
  struct Case {
    const char* Given;
    const char* Counted;
  };
  const Case cases[] = {
      {"Big Movie.mkv", "Big Movie.mkv"},      // as it is
      {"Big_Movie.mkv", "Big Movie.mkv"},      // vsftpd's blank
      {"caf??.zip", "caf\xC3\xA9.zip"},        // vsftpd's byte outside printable ASCII
      {"game.zip", "Game.ZIP"},                // case
      {"GAME.zip", "Game.ZIP"},
      {"a_b.zip", "a_b.zip"},                  // a file of that very name wins
      {"a b.zip", "a b.zip"},
      {"tool.zip", "tool.zip"},                // two files differ from it only in case
      {"Tool.zip", "Tool.zip"},
      {"n??t.zip", "n??t.zip"},                // two files vsftpd writes so
      {"TWO WORDS.ZIP", "two words.zip"},
      {"two_words.zip", "Two_Words.zip"},      // case comes before vsftpd's writing
      {"Big_movie.mkv", "Big_movie.mkv"},      // vsftpd's writing keeps the case
      {"unknown.zip", "unknown.zip"},          // no file: as it came
      {"", ""},
  };
  std::string scratch;
  for (const Case& c : cases) EXPECT_EQ(ResolveName(board, c.Given, &scratch), c.Counted) << c.Given;
  // Without areas every name is as it came.
  EXPECT_EQ(ResolveName(BoardFiles(), "Big_Movie.mkv", &scratch), "Big_Movie.mkv");
}

TEST_F(AreasTest, AreasComeFromDirectoriesGlobsAndAreaNames) {
  Put("files/games", "DOOM.ZIP");
  Put("files/games2", "KEEN.ZIP");
  Put("files/utils", "PKZ.EXE");
  Put("files/utils", "PKZ.EXE2");
  fs::create_directories(dir_.File("files/gamesets"));
  WriteBytes(dir_.File("files/gamesfile"), "not a directory");
  const BoardFiles board = Read({Line("files/games*"), Line("files/utils/", "Utilities"), Line("missing")});
  // A directory that cannot be read is an area with no files, and a "!" line.
  ASSERT_EQ(board.Areas.size(), 5u);
  EXPECT_EQ(board.Areas[4].Name, "missing");
  EXPECT_TRUE(board.Areas[4].Files.empty());
  EXPECT_EQ(board.Areas[0].Name, "games");
  EXPECT_EQ(board.Areas[1].Name, "games2");
  EXPECT_EQ(board.Areas[2].Name, "gamesets");
  EXPECT_EQ(board.Areas[3].Name, "Utilities");
  EXPECT_EQ(board.Areas[3].Files.size(), 2u);
  EXPECT_EQ(board.Areas[3].Files[0].Size, 1u);
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0].rfind("! Unable to read file area " + dir_.File("missing") + ": ", 0), 0u) << problems_[0];
  // An AREANAME after a glob names every area it makes; a name's area is
  // the first that holds it.
  Put("files/games2", "DOOM.ZIP");
  const BoardFiles named = Read({Line("files/games*", "Games"), Line("files/games2")});
  ASSERT_EQ(named.Areas.size(), 4u);
  EXPECT_TRUE(problems_.empty());
  EXPECT_EQ(named.Areas[1].Name, "Games");
  EXPECT_EQ(named.Areas[3].Name, "games2");
  const FileArea* area = nullptr;
  std::string scratch;
  ASSERT_NE(FindBoardFile(named, "doom.zip", &area, &scratch), nullptr);
  EXPECT_EQ(area, &named.Areas[0]);
  ASSERT_NE(FindBoardFile(named, "KEEN.ZIP", &area, &scratch), nullptr);
  EXPECT_EQ(area, &named.Areas[1]);
  EXPECT_EQ(FindBoardFile(named, "NONE.ZIP", &area, &scratch), nullptr);
}

TEST_F(AreasTest, FilesBbsDescribesItsFiles) {
  for (const char* name : {"DOOM.ZIP", "keen.zip", "tg0417.zip", "odd.zip", "Big Movie.mkv", "Big", "My Game.zip"})
    Put("games", name);
  Put("games", "files.bbs",
      "DOOM.ZIP     Doom shareware, episode one\r\n"
      "             with the setup program\r\n"
      "            | and a map editor\r\n"
      "KEEN.ZIP\tCommander Keen 1\r\n"
      "GONE.ZIP     a file no longer there\r\n"
      "             its second line\r\n"
      "TG0417.ZIP\r\n"
      "odd.zip      bytes \x01\xFF\x1B[2J and\tmore\r\n"
      "-------- a header line\r\n"
      "tg0417.zip   The Game, April issue\r\n"
      "DOOM.ZIP     a second description is passed over\r\n"
      // Names with blanks: quoted, or the most words that name a file.
      "Big Movie.mkv  The big movie\r\n"
      "\"My Game.zip\" A game with a blank\r\n"
      "big          the file Big, first word alone\r\n"
      "\x1A" "ignored after the end mark\r\n");
  const BoardFiles lower = Read({Line("games")});
  ASSERT_EQ(lower.Areas.size(), 1u);
  const FileArea& games = lower.Areas[0];
  auto description = [&games](const std::string& name) {
    for (const AreaFile& file : games.Files)
      if (file.Name == name) return file.Description;
    return std::string("(no file)");
  };
  EXPECT_EQ(description("DOOM.ZIP"), "Doom shareware, episode one with the setup program and a map editor");
  EXPECT_EQ(description("keen.zip"), "Commander Keen 1");
  EXPECT_EQ(description("tg0417.zip"), "The Game, April issue");
  EXPECT_EQ(description("odd.zip"), "bytes \x01\xFF\x1B[2J and\tmore");
  EXPECT_EQ(description("files.bbs"), "");
  EXPECT_EQ(description("Big Movie.mkv"), "The big movie");
  EXPECT_EQ(description("My Game.zip"), "A game with a blank");
  EXPECT_EQ(description("Big"), "the file Big, first word alone");
  EXPECT_EQ(games.Descriptions, 7);
  // A description is cut to 255 bytes, never with a blank where the cut falls.
  Put("long", "L.ZIP");
  Put("long", "FILES.BBS", "L.ZIP " + std::string(249, 'd') + "\r\n  abcd\r\n  more\r\n");
  EXPECT_EQ(Read({Line("long")}).Areas[0].Files[1].Description, std::string(249, 'd') + " abcd");
  EXPECT_TRUE(problems_.empty());
}

TEST_F(AreasTest, DescriptIonDescribesWhatFilesBbsDoesNot) {
  for (const char* name : {"DOOM.ZIP", "Big Movie.mkv", "plain.txt", "x.zip"}) Put("area", name);
  Put("area", "FILES.BBS", "DOOM.ZIP  from FILES.BBS\n");
  Put("area", "descript.ion",
      "doom.zip from DESCRIPT.ION\n"
      "\"Big Movie.mkv\" A film with a blank in its name\n"
      "plain.txt Text\x04\xC2" "other program's data\n"
      "\"x.zip no closing quote\n"
      "x.zip\n"
      "\"\" nothing\n");
  const BoardFiles board = Read({Line("area")});
  const FileArea& area = board.Areas[0];
  std::vector<std::string> descriptions;
  for (const AreaFile& file : area.Files) descriptions.push_back(file.Name + "=" + file.Description);
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Big Movie.mkv=A film with a blank in its name",
                                                    "DOOM.ZIP=from FILES.BBS", "FILES.BBS=", "descript.ion=",
                                                    "plain.txt=Text", "x.zip="}));
  EXPECT_EQ(area.Descriptions, 3);
}

TEST(AreasExclude, PatternsMatchTheWholeNameInAnyCase) {
  const std::vector<ShortText> patterns = {"*.NDL", "files.bbs", "ad?.zip"};
  struct Case {
    const char* Name;
    bool Excluded;
  };
  for (const Case& c : {Case{"NODELIST.NDL", true}, Case{"nodelist.ndl", true}, Case{"FILES.BBS", true},
                        Case{"ad1.zip", true}, Case{"AD12.ZIP", false}, Case{"ad.zip", false},
                        Case{"x.ndl.zip", false}, Case{"GAME.ZIP", false}})
    EXPECT_EQ(IsExcluded(patterns, c.Name), c.Excluded) << c.Name;
  EXPECT_FALSE(IsExcluded({}, "GAME.ZIP"));
  EXPECT_EQ(VsftpdName("a b\t\xC3\xA9~.zip"), "a_b???~.zip");
}

}  // namespace
}  // namespace qdx
