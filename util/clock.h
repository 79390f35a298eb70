// Clock and calendar for the activity log: the stamp of every log line and a
// seconds count from which the run's duration is taken; also the date that
// the ANSI display file and the preview show. Local time only. Nothing here
// fails: the clock answers as the system's does (platform/system.h).
#ifndef QDXTOP_UTIL_CLOCK_H_
#define QDXTOP_UTIL_CLOCK_H_

#include <cstdint>

#include "util/text.h"

namespace qdx {

struct CalendarTime {
  std::uint16_t Year, Month, Day, Hour, Minute, Second;
};

// "05 Mar 14:07:09" of the current local clock: always 15 characters.
const ShortText& TimeStamp();
// The same, and *changes: how many times its text has changed so far, so
// that what a caller makes of the stamp is made anew only when that moved.
const ShortText& TimeStamp(std::uint32_t* changes);
// The stamp of a given time.
ShortText FormatTimeStamp(const CalendarTime& time);
// "05 Mar 2026": the day and month as in the stamp, then the year.
ShortText FormatDate(const CalendarTime& time);
// FormatDate of the current local date.
ShortText DateText();
// "2026-03-05": the date in the form of ISO 8601, for the web page and the data.
ShortText FormatIsoDate(const CalendarTime& time);
// The current local date and time.
CalendarTime CurrentTime();
// SecondsSince1970 of the current local date and time.
std::int32_t CurrentSeconds();
// Seconds from 1970-01-01 00:00:00, computed modulo 2^32 and read as signed,
// so that the difference of two counts stays right across the wrap.
std::int32_t SecondsSince1970(const CalendarTime& time);
int DaysInYear(std::int32_t year);
int DaysInMonth(std::int32_t month, std::int32_t year);

}  // namespace qdx

#endif  // QDXTOP_UTIL_CLOCK_H_
