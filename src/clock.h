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
