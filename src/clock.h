// The clock: moments as 100 ns ticks since 1 January 1601 (the epoch the
// Windows kernel counts from, and the first year of the Gregorian
// calendar's 400-year cycle that the tool dates back to), the tool's own
// Gregorian calendar between ticks and dates, and moments in time zones
// (time_zone.h). Each system supplies only its clock (clock_posix.cc,
// clock_windows.cc).
#pragma once

#include <cstdint>

#include "time_zone.h"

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

// The UTC moment now, read from the system's clock.
uint64_t UtcTicksNow();

// Seconds since 1970-01-01 00:00 UTC of `ticks`, rounded down.
int64_t TicksToUnixSeconds(uint64_t ticks);

// The local date and time of day of `seconds` since 1970-01-01 00:00 UTC (a
// file's modification time, say) in `zone`, with its offset of that moment.
// False when it lies outside the calendar's years.
bool UnixSecondsToLocalTime(int64_t seconds, const TimeZone& zone, CalendarTime* local);

// The local date and time of day now, in `zone`.
void GetLocalCalendarTime(const TimeZone& zone, CalendarTime* now);

// How often a zone's clocks showed a local time: once; twice, where they
// went back and showed it at both offsets; or never, where they went
// forward past it, when it can be read at the offset before the change or
// at the one after.
enum class LocalTimeShown { kOnce, kTwice, kNever };

// The readings of a local time: the UTC moments it names, or would name at
// each offset, and those offsets; `earlier` and `later` are one where it
// was shown once. The earlier moment is always that of the larger offset:
// summer time where the clocks went back, the offset after the change where
// they went forward.
struct LocalTimeReading {
  LocalTimeShown shown;
  uint64_t earlier;
  uint64_t later;
  int32_t earlier_offset;  // seconds east of UTC
  int32_t later_offset;
};

// Reads the local time `local_ticks` in `zone`. False when a moment it
// names would lie before tick zero.
bool ReadLocalTicks(uint64_t local_ticks, const TimeZone& zone, LocalTimeReading* reading);

// The UTC moment that the local time `local_ticks` names in `zone`: of two,
// the later, or with `earlier` the earlier (ReadLocalTicks). False when it
// would lie before tick zero.
bool LocalTicksToUtc(uint64_t local_ticks, const TimeZone& zone, uint64_t* utc_ticks,
                     bool earlier = false);

// A zone's offset remembered over the stretch in which it holds, so that
// moment after moment the zone is asked only when the offset changes.
struct ZoneCache {
  const TimeZone* zone;
  int64_t from;  // the offset holds for utc seconds in [from, until)
  int64_t until;
  int32_t offset;
};

inline ZoneCache StartZoneCache(const TimeZone& zone) { return {&zone, 0, 0, 0}; }

// The offset of `zone` at the UTC moment `utc_ticks`, in seconds.
int32_t ZoneOffsetAt(uint64_t utc_ticks, ZoneCache* cache);

// The local time of the UTC moment `utc_ticks`; false when it would lie
// before tick zero.
bool UtcTicksToLocal(uint64_t utc_ticks, ZoneCache* cache, uint64_t* local_ticks);
