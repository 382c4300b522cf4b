// The calendar conversions between clock records and ticks.
#include <gtest/gtest.h>

#include "trace_time.h"

#include <string>
#include <vector>

#include "test_files.h"
#include "test_times.h"

namespace {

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
    MakeTime(1600, 12, 31, 23, 59, 59, 999), MakeTime(30828, 1, 1),
};

TEST(ClockTest, RejectsRecordsThatNameNoMoment) {
  for (const SYSTEMTIME& time : kNoMoments) {
    FILETIME file_time = TicksToFileTime(42);
    EXPECT_FALSE(GregorianSystemTimeToFileTime(time, &file_time))
        << time.wYear << "-" << time.wMonth << "-" << time.wDay << " " << time.wHour << ":"
        << time.wMinute << ":" << time.wSecond << "." << time.wMilliseconds;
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
  const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint64_t day_number = 0;
  for (int year = 1601; year <= 2500; ++year) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    for (int month = 1; month <= 12; ++month) {
      const int days = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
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
    EXPECT_TRUE(SameMoment(result, c.to))
        << result.wYear << "-" << result.wMonth << "-" << result.wDay << " " << result.wHour
        << ":" << result.wMinute << ":" << result.wSecond << "." << result.wMilliseconds;
  }
}

TEST(ClockTest, LocalClockGivesAPlausibleMoment) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME file_time;
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(SystemTimeToFileTime(&now, &file_time));
}

// The platform's clock services are a second opinion on our calendar: every
// record and tick count tried above must convert the same way with both.
TEST(ClockTest, PlatformClockAgreesWithOurCalendar) {
  std::vector<SYSTEMTIME> records;
  for (const KnownMoment& known : kKnownMoments) records.push_back(known.time);
  for (const SYSTEMTIME& time : kNoMoments) records.push_back(time);
  for (int year : {1600, 1601, 1900, 2023, 2024, 2026, 30827, 30828}) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) records.push_back(MakeTime(year, month, day, 23, 59, 59, 999));
    }
  }
  std::vector<std::string> differences;
  for (const SYSTEMTIME& time : records) {
    FILETIME ours = TicksToFileTime(1), platform = TicksToFileTime(1);
    const bool ours_ok = GregorianSystemTimeToFileTime(time, &ours);
    const bool platform_ok = SystemTimeToFileTime(&time, &platform) != 0;
    if (ours_ok != platform_ok || (ours_ok && FileTimeToTicks(ours) != FileTimeToTicks(platform))) {
      differences.push_back(std::to_string(time.wYear) + "-" + std::to_string(time.wMonth) + "-" +
                            std::to_string(time.wDay) + ": ours " +
                            (ours_ok ? std::to_string(FileTimeToTicks(ours)) : "rejects") +
                            ", the platform's " +
                            (platform_ok ? std::to_string(FileTimeToTicks(platform)) : "rejects"));
    }
    if (ours_ok) {
      SYSTEMTIME back_ours{}, back_platform{};
      const bool converted = GregorianFileTimeToSystemTime(ours, &back_ours) &&
                             FileTimeToSystemTime(&ours, &back_platform) != 0;
      if (!converted || !SameMoment(back_ours, back_platform) ||
          back_ours.wDayOfWeek != back_platform.wDayOfWeek) {
        differences.push_back("ticks " + std::to_string(FileTimeToTicks(ours)) +
                              " convert back differently");
      }
    }
  }
  std::string report;
  for (const std::string& difference : differences) report += "  " + difference + "\n";
#ifdef _WIN32
  if (RunningUnderWine()) {
    if (!differences.empty()) {
      printf("Wine's clock services differ from Windows' and ours in %zu cases:\n%s",
             differences.size(), report.c_str());
    }
    return;
  }
#endif
  EXPECT_TRUE(differences.empty()) << report;
}

}  // namespace
