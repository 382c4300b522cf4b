// Clock records for tests.
#pragma once

#include <cstdint>

#include "trace_time.h"

inline CalendarTime MakeTime(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int milliseconds = 0) {
  CalendarTime time{};
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(month);
  time.day = static_cast<uint16_t>(day);
  time.hour = static_cast<uint16_t>(hour);
  time.minute = static_cast<uint16_t>(minute);
  time.second = static_cast<uint16_t>(second);
  time.milliseconds = static_cast<uint16_t>(milliseconds);
  return time;
}

// A zone's answers, as Berlin's rules give them for 2026: one hour ahead of
// UTC, two in summer time, from 29 March 01:00 UTC to 25 October 01:00 UTC.
inline int32_t BerlinIn2026(int64_t utc_seconds) {
  constexpr int64_t kSummerStarts = 1774746000;  // 2026-03-29 01:00:00 UTC
  constexpr int64_t kSummerEnds = 1792890000;    // 2026-10-25 01:00:00 UTC
  return utc_seconds >= kSummerStarts && utc_seconds < kSummerEnds ? 7200 : 3600;
}
