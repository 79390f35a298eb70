#include "stats/log_positions.h"

#include <gtest/gtest.h>

#include <string>

namespace qdx {
namespace {

TEST(LogPositions, TheTextReadsBackAsWrittenAndLinesThatDoNotReadAreDropped) {
  LogPositions positions;
  positions.Specs.push_back({"synchronet /sbbs/node1/node.log",
                             {{2049, 1234567, 4711, 0x0123456789abcdefull, 0xfedcba9876543210ull, LogRole::kFollowed,
                               "/sbbs/node1/node.log"},
                              {2049, 7, 0, 0, 0, LogRole::kRotated, "/sbbs/node1/node log.1"},
                              {2049, 8, 9, 0, 0, LogRole::kSeen, "/sbbs/node1/node.log.2"}}});
  positions.Specs.push_back({"template:*sent {name} logs/*.log", {}});
  const std::string text = FormatPositions(positions);
  EXPECT_EQ(text,
            "LOG synchronet /sbbs/node1/node.log\r\n"
            "FILE 2049 1234567 4711 0123456789abcdef fedcba9876543210 0 /sbbs/node1/node.log\r\n"
            "FILE 2049 7 0 0000000000000000 0000000000000000 1 /sbbs/node1/node log.1\r\n"
            "FILE 2049 8 9 0000000000000000 0000000000000000 2 /sbbs/node1/node.log.2\r\n"
            "LOG template:*sent {name} logs/*.log\r\n");
  EXPECT_EQ(FormatPositions(ParsePositions(text)), text);
  // A FILE line before any LOG line, with a field that is not a number, a
  // role other than 0, 1 or 2, or no name, and unknown lines are dropped.
  EXPECT_EQ(FormatPositions(ParsePositions("FILE 1 2 3 0 0 0 a\n"
                                           "LOG clf a.log\n"
                                           "FILE 1 x 3 0 0 0 a.log\n"
                                           "FILE 1 2 3 0 0 3 a.log\n"
                                           "FILE 1 2 3 0 0 0\n"
                                           "FILE 1 2 -3 0 0 0 a.log\n"
                                           "junk\n"
                                           "FILE 1 2 3 a b 0 a.log")),
            "LOG clf a.log\r\nFILE 1 2 3 000000000000000a 000000000000000b 0 a.log\r\n");
}

}  // namespace
}  // namespace qdx
