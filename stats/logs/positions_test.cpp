/*
 * Pins down the text form in which log positions are kept, by writing them with FormatPositions
 * and reading them with ParsePositions. One sample set serves the first two tests: it must come
 * out as an exact text and read back equal, and that same text, cut at every length, must be
 * refused. Further tests feed hand-written text, garbled or in the earlier layout, straight to the
 * parser.
 */
#include "stats/logs/positions.h"

#include <gtest/gtest.h>

#include <string>

namespace qdx {
namespace {

LogPositions Sample() {
  LogPositions positions;
  // The numbers all differ, so two fields swapped in writing would show in the expected text.
  LogFileState followed{2049, 1234567, 9000, 4711, 0x0123456789abcdefull, 0xfedcba9876543210ull,
                        LogRole::kFollowed, LogKind::kPlain, {{40, 0x11}, {81, 0x22}}, "/sbbs/node1/node.log"};
  // Small hashes show the padding to sixteen digits, the empty list its "-", and the name a blank
  // that is written as it is.
  LogFileState rotated{2049, 7, 300, 1200, 1, 2, LogRole::kRotated, LogKind::kGzip, {}, "/sbbs/node1/node log.1.gz"};
  // A name with a line end and the text of a position line in it, as
  // anyone who may create a file in a log directory can make.
  LogFileState forged{2049, 8, 9, 9, 3, 3, LogRole::kRotated, LogKind::kUnread, {},
                      "logs/a\r\nFILE 2049 5 0 0 0000000000000000 0000000000000000 00 - logs/b 100%"};
  positions.Specs.push_back({"synchronet /sbbs/node1/node.log", {followed, rotated, forged}});
  // A spec without files must keep its LOG line, or the text would read back with one spec fewer.
  positions.Specs.push_back({"template:*sent {name} logs/*.log", {}});
  return positions;
}

TEST(LogPositions, TheTextReadsBackAsWrittenWithAnyName) {
  const LogPositions positions = Sample();
  const std::string text = FormatPositions(positions);
  // The two digits after the hashes are role, then kind: 00 is followed and plain, 11 rotated and
  // gzip, 12 rotated and unread. The name comes last, so its blanks need no escape, while CR, LF
  // and % become %0D, %0A and %25.
  EXPECT_EQ(text,
            "QDXTOP LOG POSITIONS 2\r\n"
            "LOG synchronet /sbbs/node1/node.log\r\n"
            "FILE 2049 1234567 9000 4711 0123456789abcdef fedcba9876543210 00 "
            "40:0000000000000011,81:0000000000000022 /sbbs/node1/node.log\r\n"
            "FILE 2049 7 300 1200 0000000000000001 0000000000000002 11 - /sbbs/node1/node log.1.gz\r\n"
            "FILE 2049 8 9 9 0000000000000003 0000000000000003 12 - logs/a%0D%0AFILE 2049 5 0 0 "
            "0000000000000000 0000000000000000 00 - logs/b 100%25\r\n"
            "LOG template:*sent {name} logs/*.log\r\n"
            "END\r\n");
  LogPositions read;
  std::string why;
  ASSERT_TRUE(ParsePositions(text, &read, &why)) << why;
  EXPECT_EQ(read.Specs, positions.Specs);
}

// Whatever is not as a run writes it is refused whole, never read in part:
// a run that took half of it would start the rest of the logs anew.
TEST(LogPositions, AFileCutShortEmptiedOrGarbledIsRefusedWhole) {
  const std::string text = FormatPositions(Sample());
  LogPositions read;
  std::string why;
  // The last cut drops only the final line feed, so even "END" with half its line end is refused.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(ParsePositions(text.substr(0, cut), &read, &why)) << "cut at " << cut;
    EXPECT_TRUE(read.Specs.empty());
    EXPECT_FALSE(why.empty());
  }
  // Among the faults are a FILE before any LOG, a letter for a number, a role digit of 3, hashes
  // too short, a lone digit after %, and a line after END.
  for (const char* garbled : {
           "QDXTOP LOG POSITIONS 2\r\nFILE 1 2 3 4 0000000000000000 0000000000000000 00 - a\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nLOG clf a\r\nFILE 1 x 3 4 0000000000000000 0000000000000000 00 - a\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nLOG clf a\r\nFILE 1 2 3 4 0000000000000000 0000000000000000 30 - a\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nLOG clf a\r\nFILE 1 2 3 4 00 0000000000000000 00 - a\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nLOG clf a\r\nFILE 1 2 3 4 0000000000000000 0000000000000000 00 9:1 a\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nLOG clf a%0\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\njunk\r\nEND\r\n",
           "QDXTOP LOG POSITIONS 2\r\nEND\r\nLOG clf a\r\n",
           "\x00\x00\x00\x00",
       }) {
    EXPECT_FALSE(ParsePositions(garbled, &read, &why)) << garbled;
  }
  // First line and END alone are valid: no specs is not an error.
  EXPECT_TRUE(ParsePositions("QDXTOP LOG POSITIONS 2\r\nEND\r\n", &read, &why)) << why;
}

// The version before wrote no first line and no END, and knew some files by
// their identity alone.
TEST(LogPositions, TheEarlierVersionsTextIsRead) {
  LogPositions read;
  std::string why;
  ASSERT_TRUE(ParsePositions("LOG synchronet logs/node.log\r\n"
                             "FILE 2049 12 43 0123456789abcdef fedcba9876543210 0 logs/node.log\r\n"
                             "FILE 2049 13 99 0000000000000000 0000000000000000 2 logs/node.log.2.gz\r\n",
                             &read, &why))
      << why;
  ASSERT_EQ(read.Specs.size(), 1u);
  // Asserted, since the checks below index both files.
  ASSERT_EQ(read.Specs[0].Files.size(), 2u);
  const LogFileState& followed = read.Specs[0].Files[0];
  EXPECT_EQ(followed.Offset, 43u);
  EXPECT_EQ(followed.Head, 0x0123456789abcdefull);
  EXPECT_EQ(followed.Role, LogRole::kFollowed);
  EXPECT_EQ(followed.Kind, LogKind::kPlain);
  // Here the single digit 2 gives the kind, and the number before the hashes is taken as the size;
  // for the followed file above, it was the offset.
  EXPECT_EQ(read.Specs[0].Files[1].Kind, LogKind::kUnread);
  EXPECT_EQ(read.Specs[0].Files[1].Size, 99u);
  EXPECT_FALSE(ParsePositions("LOG synchronet logs/node.log\r\nFILE 2049 12 43 0 0 0 logs/node.log", &read, &why));
}

}  // namespace
}  // namespace qdx
