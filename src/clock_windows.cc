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

int32_t LocalZoneOffset(int64_t utc_seconds) {
  constexpr int64_t kUnixEpochSeconds = 11644473600;
  if (utc_seconds < -kUnixEpochSeconds) return 0;
  const uint64_t ticks = static_cast<uint64_t>(utc_seconds + kUnixEpochSeconds) * kTicksPerSecond;
  const FILETIME utc_ticks = TicksToFileTime(ticks);
  SYSTEMTIME utc, local;
  // The zone's rules of that moment's year, where Windows keeps several.
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  FILETIME local_ticks;
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      !FileTimeToSystemTime(&utc_ticks, &utc) ||
      !SystemTimeToTzSpecificLocalTimeEx(&zone, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ticks)) {
    return 0;
  }
  return static_cast<int32_t>(
      (static_cast<int64_t>(FileTimeToTicks(local_ticks)) - static_cast<int64_t>(ticks)) /
      static_cast<int64_t>(kTicksPerSecond));
}
