// The calendar conversions between clock records and ticks.
#include <gtest/gtest.h>

#include "trace_time.h"

#include <ctime>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_times.h"

namespace {

// The days of each month in a common year.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// From 1 January 1601, where ticks start, to 1 January 1970, where time_t does.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

std::string Describe(const SYSTEMTIME& time) {
  return std::to_string(time.wYear) + "-" + std::to_string(time.wMonth) + "-" +
         std::to_string(time.wDay) + " " + std::to_string(time.wHour) + ":" +
         std::to_string(time.wMinute) + ":" + std::to_string(time.wSecond) + "." +
         std::to_string(time.wMilliseconds);
}

bool SameMoment(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

struct KnownMoment {
  SYSTEMTIME time;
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
    FILETIME file_time{};
    ASSERT_TRUE(GregorianSystemTimeToFileTime(known.time, &file_time)) << known.ticks;
    EXPECT_EQ(FileTimeToTicks(file_time), known.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(GregorianFileTimeToSystemTime(file_time, &back));
    EXPECT_TRUE(SameMoment(back, known.time)) << known.ticks;
    EXPECT_EQ(back.wDayOfWeek, known.day_of_week) << known.ticks;
  }
}

const SYSTEMTIME kNoMoments[] = {
    MakeTime(2023, 2, 29),  MakeTime(1900, 2, 29), MakeTime(2026, 4, 31),
    MakeTime(2026, 6, 31),  MakeTime(2026, 0, 1),  MakeTime(2026, 13, 1),
    MakeTime(2026, 1, 0),   MakeTime(2026, 1, 32), MakeTime(2026, 1, 1, 24),
    MakeTime(2026, 1, 1, 0, 60), MakeTime(2026, 1, 1, 0, 0, 60),
    MakeTime(2026, 1, 1, 0, 0, 0, 1000), MakeTime(2026, 65535, 1),
    MakeTime(2026, 257, 1), MakeTime(2026, 1, 257), MakeTime(2026, 1, 65535),
    MakeTime(1600, 12, 31, 23, 59, 59, 999), MakeTime(30828, 1, 1),
};

TEST(ClockTest, RejectsRecordsThatNameNoMoment) {
  for (const SYSTEMTIME& time : kNoMoments) {
    FILETIME file_time = TicksToFileTime(42);
    EXPECT_FALSE(GregorianSystemTimeToFileTime(time, &file_time)) << Describe(time);
    EXPECT_EQ(FileTimeToTicks(file_time), 42u);
  }
}

TEST(ClockTest, AcceptsTheLeapDayOnlyInLeapYears) {
  const int leap_years[] = {1604, 2000, 2024, 2028, 2400};
  const int common_years[] = {1700, 1800, 1900, 2023, 2026, 2100};
  FILETIME file_time;
  for (int year : leap_years) {
    const SYSTEMTIME time = MakeTime(year, 2, 29);
    EXPECT_TRUE(GregorianSystemTimeToFileTime(time, &file_time)) << year;
  }
  for (int year : common_years) {
    const SYSTEMTIME time = MakeTime(year, 2, 29);
    EXPECT_FALSE(GregorianSystemTimeToFileTime(time, &file_time)) << year;
  }
}

TEST(ClockTest, RejectsTickCountsPastTheLastYear) {
  SYSTEMTIME time{};
  const FILETIME last = TicksToFileTime((uint64_t{1} << 63) - 1);
  EXPECT_TRUE(GregorianFileTimeToSystemTime(last, &time));
  EXPECT_EQ(time.wYear, 30828);
  const FILETIME beyond = TicksToFileTime(uint64_t{1} << 63);
  EXPECT_FALSE(GregorianFileTimeToSystemTime(beyond, &time));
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
        const SYSTEMTIME time = MakeTime(year, month, day, 12, 34, 56, 789);
        FILETIME file_time;
        ASSERT_TRUE(GregorianSystemTimeToFileTime(time, &file_time));
        const uint64_t expected = day_number * 864000000000u + 45296789u * kTicksPerMillisecond;
        ASSERT_EQ(FileTimeToTicks(file_time), expected) << year << "-" << month << "-" << day;
        SYSTEMTIME back;
        ASSERT_TRUE(GregorianFileTimeToSystemTime(file_time, &back));
        ASSERT_TRUE(SameMoment(back, time)) << year << "-" << month << "-" << day;
        ASSERT_EQ(back.wDayOfWeek, (day_number + 1) % 7);
      }
    }
  }
}

struct Advance {
  SYSTEMTIME from;
  uint32_t milliseconds;
  SYSTEMTIME to;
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
    FILETIME file_time;
    ASSERT_TRUE(GregorianSystemTimeToFileTime(c.from, &file_time));
    const FILETIME later =
        TicksToFileTime(FileTimeToTicks(file_time) + c.milliseconds * kTicksPerMillisecond);
    SYSTEMTIME result;
    ASSERT_TRUE(GregorianFileTimeToSystemTime(later, &result));
    EXPECT_TRUE(SameMoment(result, c.to)) << Describe(result);
  }
}

TEST(ClockTest, LocalClockGivesAPlausibleMoment) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME file_time;
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(SystemTimeToFileTime(&now, &file_time));
}

// A second opinion from a calendar we did not write: the kernel's clock
// services on Windows, the C library's calendar (timegm, gmtime_r) elsewhere.
// Gives whether `time` names a moment and, if so, its tick count.
bool SecondOpinionToFileTime(const SYSTEMTIME& time, uint64_t* ticks) {
#ifdef _WIN32
  FILETIME file_time;
  if (!SystemTimeToFileTime(&time, &file_time)) return false;
  *ticks = FileTimeToTicks(file_time);
  return true;
#else
  // timegm moves fields that are out of range into the next ones (13 months
  // become a year and a month); a record names a moment exactly when its
  // fields come back unchanged. The years are the record format's own limits.
  tm fields{};
  fields.tm_year = time.wYear - 1900;
  fields.tm_mon = time.wMonth - 1;
  fields.tm_mday = time.wDay;
  fields.tm_hour = time.wHour;
  fields.tm_min = time.wMinute;
  fields.tm_sec = time.wSecond;
  const time_t seconds = timegm(&fields);
  if (time.wYear < 1601 || time.wYear > 30827 || time.wMilliseconds > 999 ||
      fields.tm_year != time.wYear - 1900 || fields.tm_mon != time.wMonth - 1 ||
      fields.tm_mday != time.wDay || fields.tm_hour != time.wHour ||
      fields.tm_min != time.wMinute || fields.tm_sec != time.wSecond) {
    return false;
  }
  *ticks = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000u +
           time.wMilliseconds * kTicksPerMillisecond;
  return true;
#endif
}

bool SecondOpinionToSystemTime(uint64_t ticks, SYSTEMTIME* time) {
#ifdef _WIN32
  const FILETIME file_time = TicksToFileTime(ticks);
  return FileTimeToSystemTime(&file_time, time);
#else
  const time_t seconds = static_cast<time_t>(ticks / 10000000) - kSecondsFrom1601To1970;
  tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
  *time = MakeTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                   fields.tm_min, fields.tm_sec,
                   static_cast<int>(ticks / kTicksPerMillisecond % 1000));
  time->wDayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  return true;
#endif
}

// Wine's clock services, unlike Windows', accept two kinds of record that
// name no moment: a day past its month's end, rolled over into the next
// month (29 February of a common year becomes 1 March), and any day of the
// year 30828. Gives whether `time` is one of those, converted that way.
bool IsWinesKnownDifference(const SYSTEMTIME& time, uint64_t platform_ticks) {
#ifdef _WIN32
  if (!RunningUnderWine()) return false;
  if (time.wYear == 30828) return true;
  if (time.wMonth < 1 || time.wMonth > 12 || time.wDay <= kMonthDays[time.wMonth - 1]) {
    return false;
  }
  SYSTEMTIME month_end = time;
  month_end.wDay = static_cast<uint16_t>(kMonthDays[time.wMonth - 1]);
  FILETIME month_end_ticks;
  return GregorianSystemTimeToFileTime(month_end, &month_end_ticks) &&
         platform_ticks == FileTimeToTicks(month_end_ticks) +
                               (time.wDay - month_end.wDay) * kMillisecondsPerDay * kTicksPerMillisecond;
#else
  (void)time;
  (void)platform_ticks;
  return false;
#endif
}

// Every record tried above, and a sweep of months and days in years at the
// edges, must convert the same way with both calendars, and back.
TEST(ClockTest, AgreesWithASecondOpinion) {
  std::vector<SYSTEMTIME> records;
  for (const KnownMoment& known : kKnownMoments) records.push_back(known.time);
  for (const SYSTEMTIME& time : kNoMoments) records.push_back(time);
  for (int year : {1600, 1601, 1900, 2023, 2024, 2026, 30827, 30828}) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) records.push_back(MakeTime(year, month, day, 23, 59, 59, 999));
    }
  }
  for (const SYSTEMTIME& time : {MakeTime(2026, 1, 1, 24), MakeTime(2026, 1, 1, 0, 60),
                                 MakeTime(2026, 1, 1, 0, 0, 60), MakeTime(2026, 1, 1, 0, 0, 0, 1000)}) {
    records.push_back(time);
  }
  int compared = 0;
  for (const SYSTEMTIME& time : records) {
    FILETIME ours = TicksToFileTime(1);
    uint64_t theirs = 1;
    const bool ours_ok = GregorianSystemTimeToFileTime(time, &ours);
    const bool theirs_ok = SecondOpinionToFileTime(time, &theirs);
    if (!ours_ok && theirs_ok && IsWinesKnownDifference(time, theirs)) continue;
    EXPECT_EQ(ours_ok, theirs_ok) << Describe(time);
    if (!ours_ok || !theirs_ok) continue;
    EXPECT_EQ(FileTimeToTicks(ours), theirs) << Describe(time);
    SYSTEMTIME back_ours{}, back_theirs{};
    ASSERT_TRUE(GregorianFileTimeToSystemTime(ours, &back_ours));
    ASSERT_TRUE(SecondOpinionToSystemTime(FileTimeToTicks(ours), &back_theirs)) << Describe(time);
    EXPECT_TRUE(SameMoment(back_ours, back_theirs)) << Describe(back_ours) << " " << Describe(back_theirs);
    EXPECT_EQ(back_ours.wDayOfWeek, back_theirs.wDayOfWeek) << Describe(time);
    ++compared;
  }
  EXPECT_GT(compared, 1000);  // the second opinion was asked, not skipped
}

}  // namespace

namespace {

uint64_t TicksOf(const SYSTEMTIME& time) {
  FILETIME file_time{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &file_time));
  return FileTimeToTicks(file_time);
}

}  // namespace

// A local time names the UTC moment the zone's offset then gives: the later
// of two in the hour the clocks went back; in the hour they skipped, the
// moment as the clock before the change would have shown it.
TEST(ZoneTest, TurnsLocalTimesIntoMomentsByTheZonesRules) {
  const struct {
    const char* name;
    SYSTEMTIME local;
    SYSTEMTIME utc;
  } cases[] = {
      {"winter", MakeTime(2026, 1, 15, 12), MakeTime(2026, 1, 15, 11)},
      {"summer", MakeTime(2026, 7, 22, 19, 16, 16, 500), MakeTime(2026, 7, 22, 17, 16, 16, 500)},
      {"just before the clocks go forward", MakeTime(2026, 3, 29, 1, 59, 59, 999),
       MakeTime(2026, 3, 29, 0, 59, 59, 999)},
      {"in the skipped hour", MakeTime(2026, 3, 29, 2, 30), MakeTime(2026, 3, 29, 1, 30)},
      {"just after the clocks went forward", MakeTime(2026, 3, 29, 3), MakeTime(2026, 3, 29, 1)},
      {"the repeated hour: the later", MakeTime(2026, 10, 25, 2, 30), MakeTime(2026, 10, 25, 1, 30)},
      {"after the repeated hour", MakeTime(2026, 10, 25, 3, 30), MakeTime(2026, 10, 25, 2, 30)},
      {"before the repeated hour", MakeTime(2026, 10, 25, 1, 59, 59, 999),
       MakeTime(2026, 10, 24, 23, 59, 59, 999)},
  };
  for (const auto& c : cases) {
    uint64_t utc = 0;
    ASSERT_TRUE(LocalTicksToUtc(TicksOf(c.local), BerlinIn2026, &utc)) << c.name;
    EXPECT_EQ(utc, TicksOf(c.utc)) << c.name;
  }
  uint64_t utc = 0;
  EXPECT_FALSE(LocalTicksToUtc(0, BerlinIn2026, &utc)) << "an hour before tick zero";
}

// Moment after moment, the local time follows the zone's offset across its
// changes, whichever way the moments go.
TEST(ZoneTest, GivesEachMomentsLocalTimeAcrossTheZonesChanges) {
  const SYSTEMTIME moments[] = {
      MakeTime(2026, 10, 24, 23, 59, 59),  MakeTime(2026, 10, 25, 0, 30),
      MakeTime(2026, 10, 25, 0, 59, 59, 999), MakeTime(2026, 10, 25, 1),
      MakeTime(2026, 10, 25, 1, 30),       MakeTime(2026, 10, 25, 0, 30),
      MakeTime(2026, 3, 29, 0, 59, 59),    MakeTime(2026, 3, 29, 1),
      MakeTime(2027, 1, 1),
  };
  ZoneCache cache = StartZoneCache(BerlinIn2026);
  for (const SYSTEMTIME& moment : moments) {
    const uint64_t utc = TicksOf(moment);
    const int64_t offset = BerlinIn2026(TicksToUnixSeconds(utc));
    EXPECT_EQ(UtcTicksToLocal(utc, &cache), utc + offset * kTicksPerSecond)
        << moment.wYear << "-" << moment.wMonth << "-" << moment.wDay << " " << moment.wHour << ":"
        << moment.wMinute;
  }
  ZoneCache utc_only = StartZoneCache(NoZoneOffset);
  EXPECT_EQ(UtcTicksToLocal(12345, &utc_only), 12345u);
  EXPECT_EQ(TicksToUnixSeconds(116444736000000000u), 0);
}
