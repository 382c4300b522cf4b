// The clock: moments as 100 ns ticks since 1 January 1601 (the epoch the
// Windows kernel counts from, and the first year of the Gregorian
// calendar's 400-year cycle that the tool dates back to), the tool's own
// Gregorian calendar between ticks and dates, and time zones. Each system
// supplies only its local clock and its zone's offset (clock_posix.cc,
// clock_windows.cc).
#pragma once

#include <cstdint>

// A date and time of day as a person reads it, on the Gregorian calendar.
struct CalendarTime {
  uint16_t year;
  uint16_t month;        // 1 to 12
  uint16_t day_of_week;  // 0 is Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kMillisecondsPerDay = 86400000;
// Seconds from 1601-01-01 to 1970-01-01: 369 years, 89 of them leap years.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// Plain Gregorian arithmetic on ticks, with no time zone and no daylight
// saving. Times that name no moment (a month outside 1 to 12, a day the
// month does not have, an hour above 23, a minute or second above 59,
// milliseconds above 999, a year before 1601 or after 30827) give false
// and leave `ticks` as it was. `day_of_week` is not read.
bool CalendarTimeToTicks(const CalendarTime& time, uint64_t* ticks);

// The inverse, filling `day_of_week` too. Tick counts of 2^63 and above
// (past the year 30827) give false and leave `time` as it was.
bool TicksToCalendarTime(uint64_t ticks, CalendarTime* time);

// The local date and time of day, read from the system's clock.
void GetLocalCalendarTime(CalendarTime* now);

// The local date and time of day of `seconds` since 1970-01-01 00:00 UTC (a
// file's modification time, say), with the time zone's offset of that
// moment. False when it cannot be told.
bool UnixSecondsToLocalTime(int64_t seconds, CalendarTime* local);

// A time zone: the offset of its local time from UTC, in seconds, at the
// moment `utc_seconds` (seconds since 1970-01-01 00:00 UTC). The tool's
// moments are UTC; what a person reads is the local time of each moment,
// by the zone's rules at that moment, so that a trace across a change of
// the clocks (summer time starting or ending) is stamped as the clock
// showed each line.
using ZoneOffset = int32_t (*)(int64_t utc_seconds);

// The system's zone: TZ and the zone's rules on POSIX systems, Windows'
// own zone with the rules of each year on Windows. 0 where it cannot tell.
int32_t LocalZoneOffset(int64_t utc_seconds);

// UTC itself.
inline int32_t NoZoneOffset(int64_t) { return 0; }

// Seconds since 1970-01-01 00:00 UTC of `ticks`, rounded down.
int64_t TicksToUnixSeconds(uint64_t ticks);

// The UTC moment that the local time `local_ticks` names in `zone`. When
// the clocks went back, it names two: the later. When they went forward
// past it, it names none: it is taken as the clock before the change
// showed it. False when the moment would lie before tick zero.
bool LocalTicksToUtc(uint64_t local_ticks, ZoneOffset zone, uint64_t* utc_ticks);

// A zone's offset remembered over a stretch in which it holds, so that
// moment after moment the zone is asked once an hour rather than once a
// second.
struct ZoneCache {
  ZoneOffset zone;
  int64_t from;  // the offset holds for utc seconds in [from, until)
  int64_t until;
  int32_t offset;
};

inline ZoneCache StartZoneCache(ZoneOffset zone) { return {zone, 0, 0, 0}; }

// The local time of the UTC moment `utc_ticks` (0 when it would lie before
// tick zero).
uint64_t UtcTicksToLocal(uint64_t utc_ticks, ZoneCache* cache);
