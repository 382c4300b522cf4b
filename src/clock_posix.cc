// The local clock on POSIX systems, through the C library's time zone.
#include <time.h>

#include "clock.h"

bool UnixSecondsToLocalTime(int64_t seconds, CalendarTime* local) {
  const time_t moment = static_cast<time_t>(seconds);
  tm fields{};
  if (moment != seconds || localtime_r(&moment, &fields) == nullptr) return false;
  local->year = static_cast<uint16_t>(fields.tm_year + 1900);
  local->month = static_cast<uint16_t>(fields.tm_mon + 1);
  local->day_of_week = static_cast<uint16_t>(fields.tm_wday);
  local->day = static_cast<uint16_t>(fields.tm_mday);
  local->hour = static_cast<uint16_t>(fields.tm_hour);
  local->minute = static_cast<uint16_t>(fields.tm_min);
  // A leap second is shown as the last second of its minute.
  local->second = static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  local->milliseconds = 0;
  return true;
}

void GetLocalCalendarTime(CalendarTime* now) {
  timespec clock_now{};
  clock_gettime(CLOCK_REALTIME, &clock_now);
  *now = {};
  UnixSecondsToLocalTime(clock_now.tv_sec, now);
  now->milliseconds = static_cast<uint16_t>(clock_now.tv_nsec / 1000000);
}

int32_t LocalZoneOffset(int64_t utc_seconds) {
  const time_t moment = static_cast<time_t>(utc_seconds);
  tm fields{};
  if (moment != utc_seconds || localtime_r(&moment, &fields) == nullptr) return 0;
  return static_cast<int32_t>(fields.tm_gmtoff);
}
