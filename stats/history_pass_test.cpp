// The statistics pass with a download history: what it records, what DAYS
// ranks from it, and what it does with one it cannot read.
#include "stats/history.h"
#include "stats/statistics.h"
#include "stats/stats_test_support.h"

namespace qdx {
namespace {

const std::int32_t kToday = Today();

string HistoryOf(std::int32_t from, const std::vector<DayCounts>& days) {
  History history;
  history.From = from;
  history.Days = days;
  return FormatHistory(history);
}

class HistoryPassTest : public UpdateStatisticsTest {
 protected:
  void SetUp() override { settings_.HistoryDays = 30; }
};

// A dead run's claim is counted first with a commit of its own, then
// QDX.STA with another: today's day holds both once, beside the days
// before; a day older than HISTORYDAYS goes.
TEST_F(HistoryPassTest, EachCommitAddsWhatItCountedToToday) {
  WriteBytes(File("STATS.DAT"), "A.ZIP 10\r\nB.ZIP 4\r\n");
  WriteBytes(File("STATS.DAT.days"), HistoryOf(kToday - 40, {{kToday - 40, {{"GONE.ZIP", 1}}},
                                                             {kToday - 2, {{"A.ZIP", 3}}},
                                                             {kToday, {{"B.ZIP", 1}}}}));
  WriteBytes(File("QDX.STA.claimed"), "A.ZIP\r\nC.ZIP\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\nB.ZIP\r\nA.ZIP\r\n");
  Pass("STATS.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("STATS.DAT")), "A.ZIP 13\r\nB.ZIP 5\r\nC.ZIP 1\r\n");
  EXPECT_EQ(ReadBytes(File("STATS.DAT.days")),
            HistoryOf(kToday - 29,
                      {{kToday - 2, {{"A.ZIP", 3}}}, {kToday, {{"A.ZIP", 3}, {"B.ZIP", 2}, {"C.ZIP", 1}}}}));
  EXPECT_FALSE(Exists(File("STATS.DAT.days.new")));

  // /ND counts QDX.STA in place, and records it too; /M counts nothing.
  WriteBytes(File("QDX.STA"), "D.ZIP\r\n");
  settings_.MeccaOnly = true;
  Pass("STATS.DAT", settings_);
  settings_.MeccaOnly = false;
  settings_.DeleteUpdate = false;
  Pass("STATS.DAT", settings_);
  EXPECT_EQ(ReadBytes(File("STATS.DAT.days")),
            HistoryOf(kToday - 29, {{kToday - 2, {{"A.ZIP", 3}}},
                                    {kToday, {{"A.ZIP", 3}, {"B.ZIP", 2}, {"C.ZIP", 1}, {"D.ZIP", 1}}}}));
}

TEST_F(HistoryPassTest, WithoutHistoryDaysNothingIsRecorded) {
  settings_.HistoryDays = 0;
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  Pass("STATS.DAT", settings_);
  EXPECT_FALSE(Exists(File("STATS.DAT.days")));
}

// Counted without it, tonight's downloads would be missing from its days
// for good; so nothing is counted, and QDX.STA waits.
TEST_F(HistoryPassTest, AHistoryThatDoesNotReadStopsTheCount) {
  WriteBytes(File("STATS.DAT"), "A.ZIP 1\r\n");
  WriteBytes(File("STATS.DAT.days"), "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2027-01-01\r\n");
  WriteBytes(File("QDX.STA"), "A.ZIP\r\n");
  EXPECT_EQ(Pass("STATS.DAT", settings_),
            "# Reading data file STATS.DAT\n! Unable to read STATS.DAT.days: it is cut short\n");
  EXPECT_EQ(ReadBytes(File("STATS.DAT")), "A.ZIP 1\r\n");
  EXPECT_EQ(ReadBytes(File("QDX.STA")), "A.ZIP\r\n");
  EXPECT_FALSE(result_.RankingUnknown);  // the all-time ranking is the data file's

  settings_.Days = 7;  // and the last days' is not known: the display files stay
  Pass("STATS.DAT", settings_);
  EXPECT_TRUE(result_.RankingUnknown);
}

// DAYS ranks the window's sums, in name order as the data file's list is;
// a history shorter than the window says so once.
TEST_F(HistoryPassTest, DaysRanksTheLastDays) {
  WriteBytes(File("STATS.DAT"), "A.ZIP 100\r\nB.ZIP 5\r\nC.ZIP 2\r\n");
  WriteBytes(File("STATS.DAT.days"), HistoryOf(kToday - 9, {{kToday - 9, {{"A.ZIP", 50}}},
                                                            {kToday - 3, {{"B.ZIP", 2}, {"C.ZIP", 1}}}}));
  WriteBytes(File("QDX.STA"), "C.ZIP\r\nC.ZIP\r\n");
  struct Case {
    int Days;
    bool MeccaOnly;
    const char* Said;  // the "!" line, if any
    Chain Ranked;
  };
  for (const Case& c : {Case{7, false, nullptr, {{"B.ZIP", 2}, {"C.ZIP", 3}}},
                        Case{10, true, nullptr, {{"A.ZIP", 50}, {"B.ZIP", 2}, {"C.ZIP", 3}}},
                        Case{1, true, nullptr, {{"C.ZIP", 2}}},
                        Case{14, true, "! The history holds 10 of the last 14 days: ranking those\n",
                             {{"A.ZIP", 50}, {"B.ZIP", 2}, {"C.ZIP", 3}}}}) {
    SCOPED_TRACE(c.Days);
    settings_.Days = static_cast<std::int16_t>(c.Days);
    settings_.MeccaOnly = c.MeccaOnly;
    const string console = Pass("STATS.DAT", settings_);
    EXPECT_EQ(console.find("! The history") == string::npos ? string() : console.substr(console.find("! The history")),
              c.Said ? c.Said : "");
    EXPECT_EQ(Walk(result_.List), c.Ranked);
  }
  // A /M run of a control file without HISTORYDAYS, on a board with none.
  settings_.HistoryDays = 0;
  fs::remove(File("STATS.DAT.days"));
  EXPECT_EQ(Pass("STATS.DAT", settings_),
            "# Reading data file STATS.DAT\n! The history holds 0 of the last 14 days: ranking those\n");
  EXPECT_EQ(result_.List, nullptr);
}

}  // namespace
}  // namespace qdx
