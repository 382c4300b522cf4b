// The calendar behind the clock records: exact Gregorian arithmetic on ticks
// of 100 ns from 1 January 1601, and, off Windows, the local clock.
#include "trace_time.h"

#ifndef _WIN32
#include <time.h>
#endif

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = kTicksPerMillisecond * kMillisecondsPerDay;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;
// The largest tick count that stays positive as a signed 64-bit number. It falls in the year
// 30828, one past kLastYear, so ticks of that last partial year convert to a date but that date
// does not convert back.
constexpr uint64_t kLastTick = (uint64_t{1} << 63) - 1;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 March of year 0 to the given date, counting years from March so
// that the leap day falls at the end of a year (the usual civil-days method).
constexpr int64_t DaysFromMarchOfYearZero(int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before: 1 January 1601 lies in year
  // 1600.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = year / 400;  // no negative years here
  const int64_t year_of_era = year - era * 400;
  // From March, each run of five months has 153 days, and the rounding spreads them over the
  // months: for 1 May, (153 * 2 + 2) / 5 = 61, the days of March and April.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

constexpr int64_t kEpochDay = DaysFromMarchOfYearZero(1601, 1, 1);

}  // namespace

bool GregorianSystemTimeToFileTime(const SYSTEMTIME& time, FILETIME* file_time) {
  // The month's range is tested before DaysInMonth, which indexes its table with it unchecked. The
  // day of the week is not looked at, and a refused time leaves `*file_time` as it was.
  if (time.wYear < kFirstYear || time.wYear > kLastYear || time.wMonth < 1 ||
      time.wMonth > 12 || time.wDay < 1 || time.wDay > DaysInMonth(time.wYear, time.wMonth) ||
      time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 ||
      time.wMilliseconds > 999) {
    return false;
  }
  const uint64_t days =
      static_cast<uint64_t>(DaysFromMarchOfYearZero(time.wYear, time.wMonth, time.wDay) - kEpochDay);
  const uint64_t seconds = time.wHour * 3600u + time.wMinute * 60u + time.wSecond;
  *file_time = TicksToFileTime(days * kTicksPerDay + seconds * kTicksPerSecond +
                               time.wMilliseconds * kTicksPerMillisecond);
  return true;
}

bool GregorianFileTimeToSystemTime(const FILETIME& file_time, SYSTEMTIME* time) {
  const uint64_t ticks = FileTimeToTicks(file_time);
  if (ticks > kLastTick) return false;
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  // The remainder is taken first, then divided; ticks short of a whole millisecond are dropped.
  const uint64_t millis_of_day = ticks % kTicksPerDay / kTicksPerMillisecond;

  // The inverse of DaysFromMarchOfYearZero.
  const int64_t day_number = days + kEpochDay;
  const int64_t era = day_number / 146097;
  const int64_t day_of_era = day_number - era * 146097;
  // Takes the leap days out so that 365 divides evenly. The last term is 1 only on day 146096, the
  // era's leap day, which would otherwise give year 400 instead of 399.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Day 60 gives 302 / 153 = 1, April; day 61 gives 307 / 153 = 2, May.
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;

  // January and February go back to the calendar year they open.
  time->wYear = static_cast<uint16_t>(era * 400 + year_of_era + (month <= 2 ? 1 : 0));
  time->wMonth = static_cast<uint16_t>(month);
  time->wDay = static_cast<uint16_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  time->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1 January 1601 was a Monday
  time->wHour = static_cast<uint16_t>(millis_of_day / 3600000);
  time->wMinute = static_cast<uint16_t>(millis_of_day / 60000 % 60);
  time->wSecond = static_cast<uint16_t>(millis_of_day / 1000 % 60);
  time->wMilliseconds = static_cast<uint16_t>(millis_of_day % 1000);
  return true;
}

#ifndef _WIN32
void GetLocalTime(SYSTEMTIME* now) {
  timespec clock_now{};
  // Seconds and milliseconds come from this one reading, so they cannot disagree.
  clock_gettime(CLOCK_REALTIME, &clock_now);
  tm local{};
  localtime_r(&clock_now.tv_sec, &local);
  now->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  now->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  now->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  now->wDay = static_cast<uint16_t>(local.tm_mday);
  now->wHour = static_cast<uint16_t>(local.tm_hour);
  now->wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second may show as 60, which GregorianSystemTimeToFileTime would refuse.
  now->wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  now->wMilliseconds = static_cast<uint16_t>(clock_now.tv_nsec / 1000000);
}
#endif
