// The calendar conversions between dates and ticks, and time zones.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_times.h"
#include "trace_time.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The days of each month in a common year.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// From 1 January 1601, where ticks start, to 1 January 1970, where time_t does.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

std::string Describe(const CalendarTime& time) {
  return std::to_string(time.year) + "-" + std::to_string(time.month) + "-" +
         std::to_string(time.day) + " " + std::to_string(time.hour) + ":" +
         std::to_string(time.minute) + ":" + std::to_string(time.second) + "." +
         std::to_string(time.milliseconds);
}

bool SameMoment(const CalendarTime& a, const CalendarTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

struct KnownMoment {
  CalendarTime time;
  uint64_t ticks;
  int day_of_week;
};

// Our own calendar stands in for the Windows kernel's clock services off
// Windows; on Windows it is still built, and compared with the kernel's.
const KnownMoment kKnownMoments[] = {
    {MakeTime(1601, 1, 1), 0, 1},
    {MakeTime(1970, 1, 1), 116444736000000000u, 4},
    {MakeTime(2000, 1, 1), 125911584000000000u, 6},
    {MakeTime(2024, 2, 29, 23, 59, 59, 999), 133537247999990000u, 4},
    {MakeTime(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000u, 5},
};

TEST(ClockTest, ConvertsKnownMomentsBothWays) {
  for (const KnownMoment& known : kKnownMoments) {
    uint64_t ticks{};
    ASSERT_TRUE(CalendarTimeToTicks(known.time, &ticks)) << known.ticks;
    EXPECT_EQ(ticks, known.ticks);
    CalendarTime back{};
    ASSERT_TRUE(TicksToCalendarTime(ticks, &back));
    EXPECT_TRUE(SameMoment(back, known.time)) << known.ticks;
    EXPECT_EQ(back.day_of_week, known.day_of_week) << known.ticks;
  }
}

const CalendarTime kNoMoments[] = {
    MakeTime(2023, 2, 29),
    MakeTime(1900, 2, 29),
    MakeTime(2026, 4, 31),
    MakeTime(2026, 6, 31),
    MakeTime(2026, 0, 1),
    MakeTime(2026, 13, 1),
    MakeTime(2026, 1, 0),
    MakeTime(2026, 1, 32),
    MakeTime(2026, 1, 1, 24),
    MakeTime(2026, 1, 1, 0, 60),
    MakeTime(2026, 1, 1, 0, 0, 60),
    MakeTime(2026, 1, 1, 0, 0, 0, 1000),
    MakeTime(2026, 65535, 1),
    MakeTime(2026, 257, 1),
    MakeTime(2026, 1, 257),
    MakeTime(2026, 1, 65535),
    MakeTime(1600, 12, 31, 23, 59, 59, 999),
    MakeTime(30828, 1, 1),
};

TEST(ClockTest, RejectsRecordsThatNameNoMoment) {
  for (const CalendarTime& time : kNoMoments) {
    uint64_t ticks = 42;
    EXPECT_FALSE(CalendarTimeToTicks(time, &ticks)) << Describe(time);
    EXPECT_EQ(ticks, 42u);
  }
}

TEST(ClockTest, AcceptsTheLeapDayOnlyInLeapYears) {
  const int leap_years[] = {1604, 2000, 2024, 2028, 2400};
  const int common_years[] = {1700, 1800, 1900, 2023, 2026, 2100};
  uint64_t ticks;
  for (int year : leap_years) {
    const CalendarTime time = MakeTime(year, 2, 29);
    EXPECT_TRUE(CalendarTimeToTicks(time, &ticks)) << year;
  }
  for (int year : common_years) {
    const CalendarTime time = MakeTime(year, 2, 29);
    EXPECT_FALSE(CalendarTimeToTicks(time, &ticks)) << year;
  }
}

TEST(ClockTest, RejectsTickCountsPastTheLastYear) {
  CalendarTime time{};
  const uint64_t last = (uint64_t{1} << 63) - 1;
  EXPECT_TRUE(TicksToCalendarTime(last, &time));
  EXPECT_EQ(time.year, 30828);
  const uint64_t beyond = uint64_t{1} << 63;
  EXPECT_FALSE(TicksToCalendarTime(beyond, &time));
}

// A slow and obvious calendar: count days one by one from 1 January 1601,
// and each day must convert to its midnight and back.
TEST(ClockTest, AgreesWithDayByDayCountingFrom1601To2500) {
  uint64_t day_number = 0;
  for (int year = 1601; year <= 2500; ++year) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    for (int month = 1; month <= 12; ++month) {
      const int days = kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day, ++day_number) {
        const CalendarTime time = MakeTime(year, month, day, 12, 34, 56, 789);
        uint64_t ticks;
        ASSERT_TRUE(CalendarTimeToTicks(time, &ticks));
        const uint64_t expected = day_number * 864000000000u + 45296789u * kTicksPerMillisecond;
        ASSERT_EQ(ticks, expected) << year << "-" << month << "-" << day;
        CalendarTime back;
        ASSERT_TRUE(TicksToCalendarTime(ticks, &back));
        ASSERT_TRUE(SameMoment(back, time)) << year << "-" << month << "-" << day;
        ASSERT_EQ(back.day_of_week, (day_number + 1) % 7);
      }
    }
  }
}

struct Advance {
  CalendarTime from;
  uint32_t milliseconds;
  CalendarTime to;
};

TEST(ClockTest, AddingTicksAdvancesAcrossMidnightMonthAndYearEnds) {
  const Advance cases[] = {
      {MakeTime(2026, 7, 22, 23, 59, 59, 999), 1, MakeTime(2026, 7, 23)},
      {MakeTime(2026, 1, 31, 23, 0), 3600000, MakeTime(2026, 2, 1)},
      {MakeTime(2023, 2, 28, 12), 43200000, MakeTime(2023, 3, 1)},
      {MakeTime(2024, 2, 28, 12), 43200000, MakeTime(2024, 2, 29)},
      {MakeTime(2026, 12, 31, 23, 59, 59, 500), 500, MakeTime(2027, 1, 1)},
      {MakeTime(2026, 6, 7, 7, 1, 16, 500), 3932100000u, MakeTime(2026, 7, 22, 19, 16, 16, 500)},
      {MakeTime(2026, 12, 1), 3997700535u, MakeTime(2027, 1, 16, 6, 28, 20, 535)},
  };
  for (const Advance& c : cases) {
    uint64_t ticks;
    ASSERT_TRUE(CalendarTimeToTicks(c.from, &ticks));
    const uint64_t later = ticks + c.milliseconds * kTicksPerMillisecond;
    CalendarTime result;
    ASSERT_TRUE(TicksToCalendarTime(later, &result));
    EXPECT_TRUE(SameMoment(result, c.to)) << Describe(result);
  }
}

TEST(ClockTest, LocalClockGivesAPlausibleMoment) {
  CalendarTime now{};
  GetLocalCalendarTime(UtcZone(), &now);
  uint64_t ticks;
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(CalendarTimeToTicks(now, &ticks));
}

// A second opinion from a calendar we did not write: the kernel's clock
// services on Windows, the C library's calendar (timegm, gmtime_r) elsewhere.
// Gives whether `time` names a moment and, if so, its tick count.
bool SecondOpinionToTicks(const CalendarTime& time, uint64_t* ticks) {
#ifdef _WIN32
  const SYSTEMTIME record = {time.year, time.month,  time.day_of_week, time.day,
                             time.hour, time.minute, time.second,      time.milliseconds};
  FILETIME kernel_time;
  if (!SystemTimeToFileTime(&record, &kernel_time)) return false;
  *ticks = (uint64_t{kernel_time.dwHighDateTime} << 32) | kernel_time.dwLowDateTime;
  return true;
#else
  // timegm moves fields that are out of range into the next ones (13 months
  // become a year and a month); a record names a moment exactly when its
  // fields come back unchanged. The years are the record format's own limits.
  tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  const time_t seconds = timegm(&fields);
  if (time.year < 1601 || time.year > 30827 || time.milliseconds > 999 ||
      fields.tm_year != time.year - 1900 || fields.tm_mon != time.month - 1 ||
      fields.tm_mday != time.day || fields.tm_hour != time.hour || fields.tm_min != time.minute ||
      fields.tm_sec != time.second) {
    return false;
  }
  *ticks = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000u +
           time.milliseconds * kTicksPerMillisecond;
  return true;
#endif
}

bool SecondOpinionToCalendarTime(uint64_t ticks, CalendarTime* time) {
#ifdef _WIN32
  const FILETIME kernel_time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME record;
  if (!FileTimeToSystemTime(&kernel_time, &record)) return false;
  *time = {record.wYear, record.wMonth,  record.wDayOfWeek, record.wDay,
           record.wHour, record.wMinute, record.wSecond,    record.wMilliseconds};
  return true;
#else
  const time_t seconds = static_cast<time_t>(ticks / 10000000) - kSecondsFrom1601To1970;
  tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
  *time =
      MakeTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
               fields.tm_min, fields.tm_sec, static_cast<int>(ticks / kTicksPerMillisecond % 1000));
  time->day_of_week = static_cast<uint16_t>(fields.tm_wday);
  return true;
#endif
}

// Wine's clock services, unlike Windows', accept two kinds of record that
// name no moment: a day past its month's end, rolled over into the next
// month (29 February of a common year becomes 1 March), and any day of the
// year 30828. Gives whether `time` is one of those, converted that way.
bool IsWinesKnownDifference(const CalendarTime& time, uint64_t platform_ticks) {
#ifdef _WIN32
  if (!RunningUnderWine()) return false;
  if (time.year == 30828) return true;
  if (time.month < 1 || time.month > 12 || time.day <= kMonthDays[time.month - 1]) {
    return false;
  }
  CalendarTime month_end = time;
  month_end.day = static_cast<uint16_t>(kMonthDays[time.month - 1]);
  uint64_t month_end_ticks;
  return CalendarTimeToTicks(month_end, &month_end_ticks) &&
         platform_ticks == month_end_ticks + (time.day - month_end.day) * kMillisecondsPerDay *
                                                 kTicksPerMillisecond;
#else
  (void)time;
  (void)platform_ticks;
  return false;
#endif
}

// Every record tried above, and a sweep of months and days in years at the
// edges, must convert the same way with both calendars, and back.
TEST(ClockTest, AgreesWithASecondOpinion) {
  std::vector<CalendarTime> records;
  for (const KnownMoment& known : kKnownMoments) records.push_back(known.time);
  for (const CalendarTime& time : kNoMoments) records.push_back(time);
  for (int year : {1600, 1601, 1900, 2023, 2024, 2026, 30827, 30828}) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day)
        records.push_back(MakeTime(year, month, day, 23, 59, 59, 999));
    }
  }
  for (const CalendarTime& time :
       {MakeTime(2026, 1, 1, 24), MakeTime(2026, 1, 1, 0, 60), MakeTime(2026, 1, 1, 0, 0, 60),
        MakeTime(2026, 1, 1, 0, 0, 0, 1000)}) {
    records.push_back(time);
  }
  int compared = 0;
  for (const CalendarTime& time : records) {
    uint64_t ours = 1;
    uint64_t theirs = 1;
    const bool ours_ok = CalendarTimeToTicks(time, &ours);
    const bool theirs_ok = SecondOpinionToTicks(time, &theirs);
    if (!ours_ok && theirs_ok && IsWinesKnownDifference(time, theirs)) continue;
    EXPECT_EQ(ours_ok, theirs_ok) << Describe(time);
    if (!ours_ok || !theirs_ok) continue;
    EXPECT_EQ(ours, theirs) << Describe(time);
    CalendarTime back_ours{}, back_theirs{};
    ASSERT_TRUE(TicksToCalendarTime(ours, &back_ours));
    ASSERT_TRUE(SecondOpinionToCalendarTime(ours, &back_theirs)) << Describe(time);
    EXPECT_TRUE(SameMoment(back_ours, back_theirs))
        << Describe(back_ours) << " " << Describe(back_theirs);
    EXPECT_EQ(back_ours.day_of_week, back_theirs.day_of_week) << Describe(time);
    ++compared;
  }
  EXPECT_GT(compared, 1000);  // the second opinion was asked, not skipped
}

}  // namespace

namespace {

uint64_t TicksOf(const CalendarTime& time) {
  uint64_t ticks{};
  EXPECT_TRUE(CalendarTimeToTicks(time, &ticks));
  return ticks;
}

}  // namespace

// A local time names the UTC moment the zone's offset then gives: the later
// of two in the hour the clocks went back; in the hour they skipped, the
// moment as the clock before the change would have shown it.
TEST(ZoneTest, TurnsLocalTimesIntoMomentsByTheZonesRules) {
  const struct {
    const char* name;
    CalendarTime local;
    CalendarTime utc;
  } cases[] = {
      {"winter", MakeTime(2026, 1, 15, 12), MakeTime(2026, 1, 15, 11)},
      {"summer", MakeTime(2026, 7, 22, 19, 16, 16, 500), MakeTime(2026, 7, 22, 17, 16, 16, 500)},
      {"just before the clocks go forward", MakeTime(2026, 3, 29, 1, 59, 59, 999),
       MakeTime(2026, 3, 29, 0, 59, 59, 999)},
      {"in the skipped hour", MakeTime(2026, 3, 29, 2, 30), MakeTime(2026, 3, 29, 1, 30)},
      {"just after the clocks went forward", MakeTime(2026, 3, 29, 3), MakeTime(2026, 3, 29, 1)},
      {"the repeated hour: the later", MakeTime(2026, 10, 25, 2, 30),
       MakeTime(2026, 10, 25, 1, 30)},
      {"after the repeated hour", MakeTime(2026, 10, 25, 3, 30), MakeTime(2026, 10, 25, 2, 30)},
      {"before the repeated hour", MakeTime(2026, 10, 25, 1, 59, 59, 999),
       MakeTime(2026, 10, 24, 23, 59, 59, 999)},
  };
  for (const auto& c : cases) {
    uint64_t utc = 0;
    ASSERT_TRUE(LocalTicksToUtc(TicksOf(c.local), Berlin(), &utc)) << c.name;
    EXPECT_EQ(utc, TicksOf(c.utc)) << c.name;
  }
  uint64_t utc = 0;
  EXPECT_FALSE(LocalTicksToUtc(0, Berlin(), &utc)) << "an hour before tick zero";
}

// Moment after moment, the local time follows the zone's offset across its
// changes, whichever way the moments go.
TEST(ZoneTest, GivesEachMomentsLocalTimeAcrossTheZonesChanges) {
  const CalendarTime moments[] = {
      MakeTime(2026, 10, 24, 23, 59, 59),
      MakeTime(2026, 10, 25, 0, 30),
      MakeTime(2026, 10, 25, 0, 59, 59, 999),
      MakeTime(2026, 10, 25, 1),
      MakeTime(2026, 10, 25, 1, 30),
      MakeTime(2026, 10, 25, 0, 30),
      MakeTime(2026, 3, 29, 0, 59, 59),
      MakeTime(2026, 3, 29, 1),
      MakeTime(2027, 1, 1),
  };
  ZoneCache cache = StartZoneCache(Berlin());
  for (const CalendarTime& moment : moments) {
    const uint64_t utc = TicksOf(moment);
    const int64_t offset = BerlinOffsetIn2026(TicksToUnixSeconds(utc));
    uint64_t local = 0;
    EXPECT_TRUE(UtcTicksToLocal(utc, &cache, &local));
    EXPECT_EQ(local, utc + offset * kTicksPerSecond)
        << moment.year << "-" << moment.month << "-" << moment.day << " " << moment.hour << ":"
        << moment.minute;
  }
  ZoneCache utc_only = StartZoneCache(UtcZone());
  uint64_t local = 0;
  EXPECT_TRUE(UtcTicksToLocal(12345, &utc_only, &local));
  EXPECT_EQ(local, 12345u);
  EXPECT_EQ(TicksToUnixSeconds(116444736000000000u), 0);
}
