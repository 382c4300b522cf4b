// Clock records for tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "time_zone.h"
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

// The zone of a POSIX TZ rule alone, with no zone data: made once for
// each rule a test names.
inline const TimeZone& RuleZone(const std::string& rule) {
  static std::map<std::string, std::unique_ptr<TimeZone>> zones;
  std::unique_ptr<TimeZone>& zone = zones[rule];
  if (zone == nullptr) {
    zone = std::make_unique<TimeZone>();
    if (!MakeRuleZone(rule.c_str(), zone.get())) abort();
  }
  return *zone;
}

// Berlin's zone by today's rule: an hour ahead of UTC, two in summer time,
// from the last Sunday of March, 02:00, to the last Sunday of October,
// 03:00, local time.
inline const TimeZone& Berlin() { return RuleZone("CET-1CEST,M3.5.0,M10.5.0/3"); }

// Berlin's offset in 2026, worked out by hand, to check the zone against:
// summer time from 29 March 01:00 UTC to 25 October 01:00 UTC.
inline int32_t BerlinOffsetIn2026(int64_t utc_seconds) {
  constexpr int64_t kSummerStarts = 1774746000;  // 2026-03-29 01:00:00 UTC
  constexpr int64_t kSummerEnds = 1792890000;    // 2026-10-25 01:00:00 UTC
  return utc_seconds >= kSummerStarts && utc_seconds < kSummerEnds ? 7200 : 3600;
}
