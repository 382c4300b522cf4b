// The clock: the Windows clock records, the calendar that converts them to
// 100 ns ticks and back, and the local clock. On Windows the kernel's own
// services do this; elsewhere this file's calendar stands in for them.
#pragma once

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// The Windows clock records, laid out as the Windows kernel lays them out.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;  // 1 to 12
  uint16_t wDayOfWeek;  // 0 is Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// These stand in for the Windows kernel's clock services of the same names,
// through the calendar below and the C library's local time.

// The local date and time of day, read from the system clock.
void GetLocalTime(SYSTEMTIME* now);

bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* file_time);

bool FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* time);
#endif

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kMillisecondsPerDay = 86400000;

uint64_t FileTimeToTicks(const FILETIME& file_time);
FILETIME TicksToFileTime(uint64_t ticks);

// Plain Gregorian arithmetic on ticks of 100 ns counted from 1 January 1601,
// the epoch the Windows kernel uses, with no time zone and no daylight saving.
// Records the kernel would reject (a month outside 1 to 12, a day the month
// does not have, an hour above 23, a minute or second above 59, milliseconds
// above 999, a year before 1601 or after 30827) give false and leave
// `file_time` as it was. wDayOfWeek is not read.
bool GregorianSystemTimeToFileTime(const SYSTEMTIME& time, FILETIME* file_time);

// The inverse, filling wDayOfWeek too. Tick counts of 2^63 and above (past
// the year 30827) give false and leave `time` as it was.
bool GregorianFileTimeToSystemTime(const FILETIME& file_time, SYSTEMTIME* time);

// The local date and time of day of `seconds` since 1970-01-01 00:00 UTC (a
// file's modification time, say), with the time zone's offset of that
// moment. False when it cannot be told.
bool UnixSecondsToLocalTime(int64_t seconds, SYSTEMTIME* local);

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
  int64_t from;   // the offset holds for utc seconds in [from, until)
  int64_t until;
  int32_t offset;
};

inline ZoneCache StartZoneCache(ZoneOffset zone) { return {zone, 0, 0, 0}; }

// The local time of the UTC moment `utc_ticks` (0 when it would lie before
// tick zero).
uint64_t UtcTicksToLocal(uint64_t utc_ticks, ZoneCache* cache);
