#include "util/clock.h"

#include "platform/system.h"

namespace qdx {

namespace {
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::uint32_t kDay = 24u * 60u * 60u;

CalendarTime Now() {
  LocalTime now = LocalNow();
  return CalendarTime{static_cast<std::uint16_t>(now.Year), static_cast<std::uint16_t>(now.Month),
                      static_cast<std::uint16_t>(now.Day),  static_cast<std::uint16_t>(now.Hour),
                      static_cast<std::uint16_t>(now.Minute), static_cast<std::uint16_t>(now.Second)};
}
}  // namespace

ShortText FormatTimeStamp(const CalendarTime& time) {
  int month = time.Month >= 1 && time.Month <= 12 ? time.Month : 1;
  ShortText stamp = ZeroPad(time.Day, 2);
  stamp += ' ';
  stamp.append(kMonths + 3 * (month - 1), 3);
  stamp += ' ';
  stamp += ZeroPad(time.Hour, 2) + ":" + ZeroPad(time.Minute, 2) + ":" + ZeroPad(time.Second, 2);
  return stamp;
}

ShortText FormatDate(const CalendarTime& time) {
  // The stamp begins with "DD Mon ".
  return FormatTimeStamp(time).substr(0, 7) + ZeroPad(time.Year, 4);
}

ShortText DateText() { return FormatDate(Now()); }

ShortText FormatIsoDate(const CalendarTime& time) {
  return ZeroPad(time.Year, 4) + "-" + ZeroPad(time.Month, 2) + "-" + ZeroPad(time.Day, 2);
}

CalendarTime CurrentTime() { return Now(); }

const ShortText& TimeStamp() {
  std::uint32_t changes = 0;
  return TimeStamp(&changes);
}

const ShortText& TimeStamp(std::uint32_t* changes) {
  // Every log line asks; the text changes once a second at most.
  static CalendarTime last{0, 0, 0, 0, 0, 0};
  static ShortText stamp;
  static std::uint32_t changed = 0;
  CalendarTime now = Now();
  if (stamp.empty() || now.Day != last.Day || now.Month != last.Month || now.Hour != last.Hour ||
      now.Minute != last.Minute || now.Second != last.Second) {
    stamp = FormatTimeStamp(now);
    last = now;
    ++changed;
  }
  *changes = changed;
  return stamp;
}

std::int32_t CurrentSeconds() { return SecondsSince1970(Now()); }

int DaysInYear(std::int32_t year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
}

int DaysInMonth(std::int32_t month, std::int32_t year) {
  if (month == 2) return DaysInYear(year) == 365 ? 28 : 29;
  if (month == 1 || month == 3 || month == 5 || month == 7 || month == 8 || month == 10 || month == 12) return 31;
  return 30;
}

std::int32_t SecondsSince1970(const CalendarTime& time) {
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
  std::uint32_t total = 0;
  for (std::int32_t year = 1970; year < time.Year; ++year) total += static_cast<std::uint32_t>(DaysInYear(year)) * kDay;
  for (std::int32_t month = 1; month < time.Month; ++month)
    total += static_cast<std::uint32_t>(DaysInMonth(month, time.Year)) * kDay;
  total += (static_cast<std::uint32_t>(time.Day) - 1u) * kDay;
  total += static_cast<std::uint32_t>(time.Hour) * 3600u;
  total += static_cast<std::uint32_t>(time.Minute) * 60u;
  total += time.Second;
  return static_cast<std::int32_t>(total);
}

}  // namespace qdx
