// The zone data and the local zone on Windows: the data in the zoneinfo
// folder beside the tool (its packages put it there), and the system's own
// zone through the kernel's conversion, the one place the kernel's records
// of a time appear.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "clock.h"
#include "zone_data.h"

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

// The system zone's offset at `utc_seconds`; 0 where it cannot tell.
int32_t SystemZoneOffset(int64_t utc_seconds) {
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

// Windows' zones change their clocks at most twice a year, each change
// months from the next: an offset that is the same an hour later held all
// that hour.
ZoneSpan SystemZoneSpanAt(int64_t utc_seconds) {
  constexpr int64_t kHour = 3600;
  const int32_t offset = SystemZoneOffset(utc_seconds);
  return {offset, utc_seconds,
          SystemZoneOffset(utc_seconds + kHour) == offset ? utc_seconds + kHour : utc_seconds + 1};
}

}  // namespace

size_t GetZoneDataFolder(char* folder, size_t capacity) {
  wchar_t path[32768];
  const wchar_t* const from = _wgetenv(L"TZDIR");
  size_t length;
  if (from != nullptr && from[0] != L'\0') {
    length = wcslen(from);
    if (length + 2 > 32768) return 0;
    wcscpy(path, from);
  } else {
    const DWORD got = GetModuleFileNameW(nullptr, path, 32768);
    if (got == 0 || got >= 32768 - 10) return 0;
    wchar_t* const slash = wcsrchr(path, L'\\');
    if (slash == nullptr) return 0;
    wcscpy(slash + 1, L"zoneinfo");
    length = wcslen(path);
  }
  if (path[length - 1] != L'\\' && path[length - 1] != L'/') wcscpy(path + length, L"\\");
  const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, folder,
                                          static_cast<int>(capacity), nullptr, nullptr);
  return written > 0 ? static_cast<size_t>(written) - 1 : 0;
}

void LoadLocalZone(TimeZone* zone, LocalZoneLoading* loading) {
  MakeUtcZone(zone);
  zone->system_span = SystemZoneSpanAt;
  loading->status = LocalZoneStatus::kLoaded;
  loading->source = ZoneSource::kSystem;
  loading->error = kSucceeded;
  loading->path[0] = '\0';
  loading->system_name[0] = '\0';
  DYNAMIC_TIME_ZONE_INFORMATION information;
  if (GetDynamicTimeZoneInformation(&information) != TIME_ZONE_ID_INVALID &&
      WideCharToMultiByte(CP_UTF8, 0, information.TimeZoneKeyName, -1, loading->system_name,
                          static_cast<int>(sizeof(loading->system_name)), nullptr, nullptr) == 0) {
    loading->system_name[0] = '\0';
  }
}
