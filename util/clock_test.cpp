#include "util/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qdx {
namespace {

CalendarTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CalendarTime{static_cast<std::uint16_t>(year),  static_cast<std::uint16_t>(month),
                      static_cast<std::uint16_t>(day),   static_cast<std::uint16_t>(hour),
                      static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second)};
}

std::string Show(const CalendarTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

// The count wraps modulo 2^32 and reads as signed; the log takes differences
// in the same arithmetic.
std::int32_t Elapsed(const CalendarTime& from, const CalendarTime& to) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(SecondsSince1970(to)) -
                                   static_cast<std::uint32_t>(SecondsSince1970(from)));
}

TEST(ClockSeconds, SecondsSince1970) {
  struct Case {
    CalendarTime Time;
    std::int32_t Seconds;
  };
  const std::vector<Case> cases = {
      {At(1970, 1, 1), 0},
      {At(1970, 1, 1, 0, 0, 1), 1},
      {At(1970, 1, 2), 86400},
      {At(1970, 3, 1), 59 * 86400},
      {At(1972, 3, 1), (365 + 365 + 31 + 29) * 86400},
      {At(1980, 1, 1), 315532800},
      {At(1993, 3, 5, 14, 7, 9), 731340429},
      {At(2000, 2, 29), 951782400},
      {At(2000, 3, 1), 951868800},
      {At(2038, 1, 19, 3, 14, 7), 2147483647},
      {At(2038, 1, 19, 3, 14, 8), INT32_MIN},
      {At(2099, 12, 31, 23, 59, 59), -192522497},
      // 2100 is no leap year.
      {At(2100, 3, 1), -187424896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.Time));
    EXPECT_EQ(SecondsSince1970(c.Time), c.Seconds);
  }
}

TEST(ClockCalendar, DaysInYearAndMonth) {
  EXPECT_EQ(DaysInYear(1900), 365);
  EXPECT_EQ(DaysInYear(2100), 365);
  EXPECT_EQ(DaysInYear(2023), 365);
  EXPECT_EQ(DaysInYear(1996), 366);
  EXPECT_EQ(DaysInYear(2000), 366);
  EXPECT_EQ(DaysInYear(2024), 366);

  const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    EXPECT_EQ(DaysInMonth(month, 2023), days[month]);
    EXPECT_EQ(DaysInMonth(month, 2024), month == 2 ? 29 : days[month]);
  }
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
}

TEST(ClockSeconds, DifferencesAreTrueAcrossDateBoundariesAndTheWrap) {
  struct Case {
    CalendarTime From, To;
    std::int32_t Seconds;
  };
  const std::vector<Case> cases = {
      {At(2024, 5, 6, 23, 59, 30), At(2024, 5, 7, 0, 0, 30), 60},
      {At(2024, 2, 29, 23, 0, 0), At(2024, 3, 1, 1, 0, 0), 7200},
      {At(2023, 2, 28, 23, 0, 0), At(2023, 3, 1, 1, 0, 0), 7200},
      {At(1999, 12, 31, 23, 59, 59), At(2000, 1, 1, 0, 0, 0), 1},
      {At(2038, 1, 19, 3, 14, 0), At(2038, 1, 19, 3, 15, 0), 60},
      {At(2038, 1, 19, 2, 0, 0), At(2038, 1, 19, 3, 2, 5), 3725},
      {At(2106, 2, 7, 6, 28, 0), At(2106, 2, 7, 6, 29, 0), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.From) + " -> " + Show(c.To));
    EXPECT_EQ(Elapsed(c.From, c.To), c.Seconds);
  }
}

TEST(ClockStamp, FormatTimeStampPadsEveryNumberToTwoDigits) {
  struct Case {
    CalendarTime Time;
    std::string Stamp;
  };
  const std::vector<Case> cases = {
      {At(1993, 3, 5, 14, 7, 9), "05 Mar 14:07:09"},
      {At(2024, 1, 1, 0, 0, 5), "01 Jan 00:00:05"},
      {At(2024, 12, 31, 23, 59, 59), "31 Dec 23:59:59"},
      {At(2024, 2, 10, 9, 30, 0), "10 Feb 09:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.Time));
    EXPECT_EQ(FormatTimeStamp(c.Time), c.Stamp);
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month)
    EXPECT_EQ(FormatTimeStamp(At(2024, month, 1)).substr(3, 3), months[month - 1]);
}

TEST(ClockDate, DayMonthAndFourDigitYear) {
  struct Case {
    CalendarTime Time;
    std::string Date;
  };
  const std::vector<Case> cases = {
      {At(2026, 12, 22, 23, 59, 59), "22 Dec 2026"},
      {At(1993, 3, 5, 14, 7, 9), "05 Mar 1993"},
      {At(999, 1, 1), "01 Jan 0999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.Time));
    EXPECT_EQ(FormatDate(c.Time), c.Date);
  }
  EXPECT_EQ(DateText().size(), 11u);
}

TEST(ClockDate, IsoDateOfTheWebPageAndTheData) {
  EXPECT_EQ(FormatIsoDate(At(2026, 12, 22, 23, 59, 59)), "2026-12-22");
  EXPECT_EQ(FormatIsoDate(At(1993, 3, 5)), "1993-03-05");
  EXPECT_EQ(FormatIsoDate(At(999, 1, 1)), "0999-01-01");
}

TEST(ClockStamp, TimeStampOfTheClockHasTheSameForm) {
  // 9 a digit, A an upper-case letter, a a lower-case one.
  const std::string form = "99 Aaa 99:99:99";
  std::string stamp = TimeStamp();
  ASSERT_EQ(stamp.size(), form.size()) << stamp;
  for (std::size_t i = 0; i < form.size(); ++i) {
    char c = stamp[i];
    bool fits = form[i] == '9' ? c >= '0' && c <= '9'
                : form[i] == 'A' ? c >= 'A' && c <= 'Z'
                : form[i] == 'a' ? c >= 'a' && c <= 'z'
                                 : c == form[i];
    EXPECT_TRUE(fits) << stamp << " at " << i;
  }
}

}  // namespace
}  // namespace qdx
