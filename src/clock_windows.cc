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
