// The local clock on POSIX systems, through the C library's time zone.
#include <time.h>

#include "clock.h"

bool UnixSecondsToLocalTime(int64_t seconds, SYSTEMTIME* local) {
  const time_t moment = static_cast<time_t>(seconds);
  tm fields{};
  if (moment != seconds || localtime_r(&moment, &fields) == nullptr) return false;
  local->wYear = static_cast<uint16_t>(fields.tm_year + 1900);
  local->wMonth = static_cast<uint16_t>(fields.tm_mon + 1);
  local->wDayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  local->wDay = static_cast<uint16_t>(fields.tm_mday);
  local->wHour = static_cast<uint16_t>(fields.tm_hour);
  local->wMinute = static_cast<uint16_t>(fields.tm_min);
  // A leap second is shown as the last second of its minute.
  local->wSecond = static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  local->wMilliseconds = 0;
  return true;
}

void GetLocalTime(SYSTEMTIME* now) {
  timespec clock_now{};
  clock_gettime(CLOCK_REALTIME, &clock_now);
  *now = {};
  UnixSecondsToLocalTime(clock_now.tv_sec, now);
  now->wMilliseconds = static_cast<uint16_t>(clock_now.tv_nsec / 1000000);
}

bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* file_time) {
  return GregorianSystemTimeToFileTime(*time, file_time);
}

bool FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* time) {
  return GregorianFileTimeToSystemTime(*file_time, time);
}

int32_t LocalZoneOffset(int64_t utc_seconds) {
  const time_t moment = static_cast<time_t>(utc_seconds);
  tm fields{};
  if (moment != utc_seconds || localtime_r(&moment, &fields) == nullptr) return 0;
  return static_cast<int32_t>(fields.tm_gmtoff);
}
