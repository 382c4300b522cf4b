// The local clock on Windows: the kernel's own time-zone conversion.
#include "clock.h"

bool UnixSecondsToLocalTime(int64_t seconds, SYSTEMTIME* local) {
  // Ticks from 1601 to 1970: 369 years, 89 of them leap years.
  constexpr int64_t kUnixEpochSeconds = 11644473600;
  if (seconds < -kUnixEpochSeconds) return false;
  const FILETIME utc_ticks =
      TicksToFileTime(static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond);
  SYSTEMTIME utc;
  // With the offset in force at that moment, daylight saving included.
  return FileTimeToSystemTime(&utc_ticks, &utc) &&
         SystemTimeToTzSpecificLocalTime(nullptr, &utc, local);
}

namespace {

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

int32_t LocalZoneOffset(int64_t utc_seconds) {
  constexpr int64_t kUnixEpochSeconds = 11644473600;
  if (utc_seconds < -kUnixEpochSeconds) return 0;
  const uint64_t ticks = static_cast<uint64_t>(utc_seconds + kUnixEpochSeconds) * kTicksPerSecond;
  const FILETIME utc_ticks = TicksToFileTime(ticks);
  SYSTEMTIME utc, local;
  FILETIME local_ticks;
  if (!FileTimeToSystemTime(&utc_ticks, &utc) || !UtcToLocalByTheYearsRules(utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ticks)) {
    return 0;
  }
  return static_cast<int32_t>(
      (static_cast<int64_t>(FileTimeToTicks(local_ticks)) - static_cast<int64_t>(ticks)) /
      static_cast<int64_t>(kTicksPerSecond));
}
