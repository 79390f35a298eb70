// The fatal report's number is the exit code; a system number that no exit
// code can carry still reaches the report, with its own text.
#include <gtest/gtest.h>

#include <string>

#include "platform/status.h"

namespace qdx {
namespace {

TEST(Report, NamesTheSystemsNumberWhereTheExitCodeStandsIn) {
  struct Case {
    int Given;
    int Code, SystemCode;
    std::string Report;
  };
  const Case cases[] = {
      {28, 28, 0, "Runtime error 28: " + ErrorText(28) + " (writing TOP.BBS)"},
      {254, 254, 0, "Runtime error 254: " + ErrorText(254) + " (writing TOP.BBS)"},
      {0, 5, 0, "Runtime error 5: " + ErrorText(5) + " (writing TOP.BBS)"},
      {255, 5, 255, "Runtime error 5: system error 255: " + ErrorText(255) + " (writing TOP.BBS)"},
      {1450, 5, 1450, "Runtime error 5: system error 1450: " + ErrorText(1450) + " (writing TOP.BBS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Given);
    Status status = ErrorStatus(c.Given, "writing TOP.BBS");
    EXPECT_EQ(status.Code, c.Code);
    EXPECT_EQ(status.SystemCode, c.SystemCode);
    EXPECT_EQ(ReportText(status), c.Report);
  }
  // A stand-in chosen by the platform (a full disk for a quota) keeps the
  // real number beside it.
  Status quota = ErrorStatus(112, "writing STATS.DAT.new");
  quota.SystemCode = 1295;
  EXPECT_EQ(ReportText(quota), "Runtime error 112: system error 1295: " + ErrorText(1295) + " (writing STATS.DAT.new)");
}

}  // namespace
}  // namespace qdx
