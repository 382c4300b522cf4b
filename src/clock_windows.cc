// The local clock on Windows: the kernel's own time-zone conversion. The
// kernel's records of a time appear here and nowhere else.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "clock.h"

namespace {

CalendarTime FromSystemTime(const SYSTEMTIME& time) {
  return {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
          time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
}

SYSTEMTIME ToSystemTime(const CalendarTime& time) {
  return {time.year, time.month,  time.day_of_week, time.day,
          time.hour, time.minute, time.second,      time.milliseconds};
}

// The UTC record of `seconds` since 1970, through the tool's own calendar.
bool UtcRecord(int64_t seconds, SYSTEMTIME* utc) {
  CalendarTime time;
  if (seconds < -kUnixEpochSeconds ||
      !TicksToCalendarTime(static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond,
                           &time)) {
    return false;
  }
  *utc = ToSystemTime(time);
  return true;
}

// The local time of a UTC record by the rules of its own year, where the
// system keeps a zone's rules year by year (Windows 7 and later); by the
// zone's present rules where that call is missing (Wine, for one).
bool UtcToLocalByTheYearsRules(const SYSTEMTIME& utc, SYSTEMTIME* local) {
  using ByYear =
      BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*, SYSTEMTIME*);
  static const ByYear by_year = reinterpret_cast<ByYear>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SystemTimeToTzSpecificLocalTimeEx")));
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  if (by_year != nullptr && GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
    return by_year(&zone, &utc, local) != 0;
  }
  return SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) != 0;
}

}  // namespace

void GetLocalCalendarTime(CalendarTime* now) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *now = FromSystemTime(local);
}

bool UnixSecondsToLocalTime(int64_t seconds, CalendarTime* local) {
  SYSTEMTIME utc, local_record;
  // With the offset in force at that moment, daylight saving included.
  if (!UtcRecord(seconds, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local_record)) {
    return false;
  }
  *local = FromSystemTime(local_record);
  return true;
}

int32_t LocalZoneOffset(int64_t utc_seconds) {
  SYSTEMTIME utc, local;
  uint64_t local_ticks;
  if (!UtcRecord(utc_seconds, &utc) || !UtcToLocalByTheYearsRules(utc, &local) ||
      !CalendarTimeToTicks(FromSystemTime(local), &local_ticks)) {
    return 0;
  }
  const int64_t utc_ticks =
      (utc_seconds + kUnixEpochSeconds) * static_cast<int64_t>(kTicksPerSecond);
  return static_cast<int32_t>((static_cast<int64_t>(local_ticks) - utc_ticks) /
                              static_cast<int64_t>(kTicksPerSecond));
}
