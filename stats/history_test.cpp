#include "stats/history.h"

#include <gtest/gtest.h>

#include <string>

#include "util/arena.h"

namespace qdx {
namespace {

using std::string;

const std::int32_t kJan2 = DayNumber(2027, 1, 2);

TEST(HistoryDays, NumbersAndTextsAgree) {
  EXPECT_EQ(DayNumber(1970, 1, 1), 0);
  EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);  // a leap year's
  EXPECT_EQ(DayNumber(2100, 3, 1) - DayNumber(2100, 2, 28), 1);  // a century's, no leap day
  for (std::int32_t day : {0, 10956, 11016, kJan2, kJan2 + 3660, DayNumber(9999, 12, 31)}) {
    SCOPED_TRACE(day);
    const string text = DayText(day);
    History parsed;
    string why;
    ASSERT_TRUE(ParseHistory("QDXTOP DOWNLOAD HISTORY 1\r\nFROM " + text + "\r\nEND\r\n", &parsed, &why)) << why;
    EXPECT_EQ(parsed.From, day);
  }
  EXPECT_EQ(DayText(kJan2), "2027-01-02");
}

TEST(HistoryText, WhatIsWrittenReadsBackAsItWas) {
  History history;
  history.From = kJan2 - 5;
  history.Days = {DayCounts{kJan2 - 3, {{"A.ZIP", 2}, {"B ZIP.TXT", 1}}},
                  DayCounts{kJan2, {{"%20\x01\x7F.ZIP", 18446744073709551615ull}, {"Z.ZIP", 3}}}};
  const string text = FormatHistory(history);
  EXPECT_EQ(text,
            "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2026-12-28\r\nDAY 2026-12-30\r\n2 A.ZIP\r\n1 B ZIP.TXT\r\n"
            "DAY 2027-01-02\r\n18446744073709551615 %2520%01%7F.ZIP\r\n3 Z.ZIP\r\nEND\r\n");
  History back;
  string why;
  ASSERT_TRUE(ParseHistory(text, &back, &why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_EQ(back, history);
}

// Each is text a run never writes: read, it would count a day twice, put a
// day outside the history or drop one.
TEST(HistoryText, AnythingElseIsNotRead) {
  const string head = "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2027-01-01\r\n";
  const char* const bad[] = {
      "",
      "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2027-01-01\r\n",            // no END: cut short
      "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2027-01-01\r\nEND",         // its line end cut
      "QDXTOP DOWNLOAD HISTORY 2\r\nFROM 2027-01-01\r\nEND\r\n",     // another version
      "QDXTOP DOWNLOAD HISTORY 1\r\nEND\r\n",                        // no FROM
      "QDXTOP DOWNLOAD HISTORY 1\r\nFROM 2027-02-30\r\nEND\r\n",     // no such day
      "QDXTOP DOWNLOAD HISTORY 1\nFROM 2027-01-01\nEND\n",           // LF alone
  };
  const string body_bad[] = {
      "1 A.ZIP\r\n",                                  // a count before any day
      "DAY 2026-12-31\r\n1 A.ZIP\r\n",                // a day before FROM
      "DAY 2027-01-02\r\n1 A.ZIP\r\nDAY 2027-01-02\r\n1 B.ZIP\r\n",  // a day twice
      "DAY 2027-01-03\r\n1 A.ZIP\r\nDAY 2027-01-02\r\n1 B.ZIP\r\n",  // days out of order
      "DAY 2027-01-02\r\n",                           // a day with no downloads
      "DAY 2027-01-02\r\n1 B.ZIP\r\n1 A.ZIP\r\n",     // names out of order
      "DAY 2027-01-02\r\n1 A.ZIP\r\n2 A.ZIP\r\n",     // a name twice
      "DAY 2027-01-02\r\n0 A.ZIP\r\n",                // no download
      "DAY 2027-01-02\r\n01 A.ZIP\r\n",               // a second spelling of a count
      "DAY 2027-01-02\r\n99999999999999999999 A.ZIP\r\n",
      "DAY 2027-01-02\r\n1 \r\n",                     // no name
      "DAY 2027-01-02\r\n1 A%41.ZIP\r\n",             // a second spelling of a name
      "DAY 2027-01-02\r\n1 A%4\r\n",
      "DAY 2027-01-02\r\n1 A\tB\r\n",                 // a control byte unescaped
      "DAY 2027-01-02\r\nA.ZIP\r\n",
      "LOG x\r\n",
  };
  std::vector<string> texts(std::begin(bad), std::end(bad));
  for (const string& body : body_bad) texts.push_back(head + body + "END\r\n");
  texts.push_back(head + "END\r\nEND\r\n");  // after END
  for (const string& text : texts) {
    SCOPED_TRACE(text);
    History history;
    history.From = 7;
    string why;
    EXPECT_FALSE(ParseHistory(text, &history, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(history, History());
  }
}

TEST(HistoryCounts, ADayGainsWhatTheListCountedAndOldDaysGo) {
  History history;
  AddCounts(&history, false, kJan2, {{"A.ZIP", 2}}, 3);
  EXPECT_EQ(history.From, kJan2);
  AddCounts(&history, true, kJan2, {{"A.ZIP", 1}, {"B.ZIP", 4}}, 3);  // a second save of the day
  AddCounts(&history, true, kJan2 + 2, {{"B.ZIP", 1}}, 3);
  EXPECT_EQ(history.Days, (std::vector<DayCounts>{{kJan2, {{"A.ZIP", 3}, {"B.ZIP", 4}}}, {kJan2 + 2, {{"B.ZIP", 1}}}}));
  EXPECT_EQ(history.From, kJan2);
  AddCounts(&history, true, kJan2 + 3, {}, 3);  // kJan2 now falls out of the last 3 days
  EXPECT_EQ(history.From, kJan2 + 1);
  EXPECT_EQ(history.Days, (std::vector<DayCounts>{{kJan2 + 2, {{"B.ZIP", 1}}}}));
  AddCounts(&history, true, kJan2, {{"C.ZIP", 1}}, 3);  // the clock set back
  EXPECT_EQ(history.From, kJan2);
  string why;
  History back;
  EXPECT_TRUE(ParseHistory(FormatHistory(history), &back, &why)) << why;
}

TEST(HistoryCounts, WhatTheListCountedSinceALook) {
  DownloadList list;
  DownloadEntry* a = NewEntry("A.ZIP", 3);
  DownloadEntry* b = NewEntry("B.ZIP", 5);
  DownloadEntry* c = NewEntry("C.ZIP", 1);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  a->Next = c;
  list.Head = a;
  list.Size = 2;
  const ListCounts before = CountsOf(list);
  a->Count = 4;   // counted once more
  a->Next = b;    // a new name linked in between
  b->Next = c;
  EXPECT_EQ(CountedSince(list, before), (std::vector<NameCount>{{"A.ZIP", 1}, {"B.ZIP", 5}}));
  ArenaRelease();
}

TEST(HistoryWindow, TheLastDaysSummedAndHowManyTheHistoryCovers) {
  History history;
  history.From = kJan2 - 4;
  history.Days = {DayCounts{kJan2 - 4, {{"OLD.ZIP", 9}}}, DayCounts{kJan2 - 1, {{"A.ZIP", 1}, {"B.ZIP", 2}}},
                  DayCounts{kJan2, {{"A.ZIP", 5}}}};
  struct Case {
    int Days, Held;
    std::vector<NameCount> Counts;
  };
  for (const Case& c : {Case{1, 1, {{"A.ZIP", 5}}}, Case{2, 2, {{"A.ZIP", 6}, {"B.ZIP", 2}}},
                        Case{5, 5, {{"A.ZIP", 6}, {"B.ZIP", 2}, {"OLD.ZIP", 9}}},
                        Case{30, 5, {{"A.ZIP", 6}, {"B.ZIP", 2}, {"OLD.ZIP", 9}}}}) {
    SCOPED_TRACE(c.Days);
    int held = -1;
    EXPECT_EQ(WindowCounts(history, true, kJan2, c.Days, &held), c.Counts);
    EXPECT_EQ(held, c.Held);
  }
  int held = -1;
  EXPECT_TRUE(WindowCounts(History(), false, kJan2, 7, &held).empty());
  EXPECT_EQ(held, 0);
}

}  // namespace
}  // namespace qdx
