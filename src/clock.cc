#include "clock.h"

#include <chrono>

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr uint64_t kTicksPerDay = kTicksPerMillisecond * kMillisecondsPerDay;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;
constexpr uint64_t kLastTick = (uint64_t{1} << 63) - 1;
// Tick zero, 1 January 1601, as the standard calendar counts days.
constexpr sys_days kEpoch = sys_days{std::chrono::year{kFirstYear} / 1 / 1};

}  // namespace

bool CalendarTimeToTicks(const CalendarTime& time, uint64_t* ticks) {
  // ok() rejects a month outside 1 to 12 and a day the month does not have,
  // 29 February of a common year included. The standard's month and day keep
  // only eight bits (257 would become 1), so larger values are turned away first.
  const year_month_day date{std::chrono::year{time.year}, std::chrono::month{time.month},
                            std::chrono::day{time.day}};
  if (time.year < kFirstYear || time.year > kLastYear || time.month > 12 || time.day > 31 ||
      !date.ok() || time.hour > 23 || time.minute > 59 || time.second > 59 ||
      time.milliseconds > 999) {
    return false;
  }
  const uint64_t day_number = static_cast<uint64_t>((sys_days{date} - kEpoch).count());
  const uint64_t seconds = time.hour * 3600u + time.minute * 60u + time.second;
  *ticks = day_number * kTicksPerDay + seconds * kTicksPerSecond +
           time.milliseconds * kTicksPerMillisecond;
  return true;
}

bool TicksToCalendarTime(uint64_t ticks, CalendarTime* time) {
  if (ticks > kLastTick) return false;
  const sys_days day = kEpoch + days{static_cast<int64_t>(ticks / kTicksPerDay)};
  const year_month_day date{day};
  const uint64_t millis_of_day = ticks % kTicksPerDay / kTicksPerMillisecond;
  time->year = static_cast<uint16_t>(static_cast<int>(date.year()));
  time->month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  time->day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  time->day_of_week = static_cast<uint16_t>(std::chrono::weekday{day}.c_encoding());
  time->hour = static_cast<uint16_t>(millis_of_day / 3600000);
  time->minute = static_cast<uint16_t>(millis_of_day / 60000 % 60);
  time->second = static_cast<uint16_t>(millis_of_day / 1000 % 60);
  time->milliseconds = static_cast<uint16_t>(millis_of_day % 1000);
  return true;
}

int64_t TicksToUnixSeconds(uint64_t ticks) {
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds;
}

int32_t ZoneOffsetAt(uint64_t utc_ticks, ZoneCache* cache) {
  const int64_t seconds = TicksToUnixSeconds(utc_ticks);
  if (seconds < cache->from || seconds >= cache->until) {
    const ZoneSpan span = ZoneSpanAt(*cache->zone, seconds);
    *cache = {cache->zone, span.from, span.until, span.offset};
  }
  return cache->offset;
}

bool UtcTicksToLocal(uint64_t utc_ticks, ZoneCache* cache, uint64_t* local_ticks) {
  const int64_t shift = int64_t{ZoneOffsetAt(utc_ticks, cache)} * int64_t{kTicksPerSecond};
  if (shift < 0 && static_cast<uint64_t>(-shift) > utc_ticks) return false;
  *local_ticks = utc_ticks + static_cast<uint64_t>(shift);
  return true;
}

bool UnixSecondsToLocalTime(int64_t seconds, const TimeZone& zone, CalendarTime* local) {
  if (seconds < -kUnixEpochSeconds) return false;
  ZoneCache cache = StartZoneCache(zone);
  uint64_t local_ticks;
  return UtcTicksToLocal(static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond,
                         &cache, &local_ticks) &&
         TicksToCalendarTime(local_ticks, local);
}

void GetLocalCalendarTime(const TimeZone& zone, CalendarTime* now) {
  const uint64_t utc = UtcTicksNow();
  ZoneCache cache = StartZoneCache(zone);
  uint64_t local = utc;
  *now = {};
  if (UtcTicksToLocal(utc, &cache, &local)) TicksToCalendarTime(local, now);
}

bool ReadLocalTicks(uint64_t local_ticks, const TimeZone& zone, LocalTimeReading* reading) {
  // The local time read as if it were UTC is within a day of the moment;
  // the offsets in force a day before and a day after it, and at it, are
  // the ones it may have been shown with. An offset fits when the moment
  // it gives has that offset.
  const int64_t naive = TicksToUnixSeconds(local_ticks);
  constexpr int64_t kDay = 86400;
  const auto offset_at = [&](int64_t seconds) { return ZoneSpanAt(zone, seconds).offset; };
  const int32_t before = offset_at(naive - kDay);
  const int32_t after = offset_at(naive + kDay);
  const int32_t candidates[] = {before, offset_at(naive), after};
  int fitting = 0;
  int32_t largest = INT32_MIN, smallest = INT32_MAX;
  for (const int32_t offset : candidates) {
    if (offset_at(naive - offset) != offset) continue;
    if (offset != largest && offset != smallest) ++fitting;
    largest = offset > largest ? offset : largest;
    smallest = offset < smallest ? offset : smallest;
  }
  if (fitting == 0) {
    // Past it the clocks went forward: the offset before the change is the
    // smaller, and gives the later moment.
    largest = before > after ? before : after;
    smallest = before < after ? before : after;
  }
  reading->shown = fitting == 0   ? LocalTimeShown::kNever
                   : fitting == 1 ? LocalTimeShown::kOnce
                                  : LocalTimeShown::kTwice;
  reading->earlier_offset = largest;
  reading->later_offset = smallest;
  const auto moment = [local_ticks](int32_t offset, uint64_t* utc) {
    const int64_t shift = -int64_t{offset} * int64_t{kTicksPerSecond};
    if (shift < 0 && static_cast<uint64_t>(-shift) > local_ticks) return false;
    *utc = local_ticks + static_cast<uint64_t>(shift);
    return true;
  };
  return moment(largest, &reading->earlier) && moment(smallest, &reading->later);
}

bool LocalTicksToUtc(uint64_t local_ticks, const TimeZone& zone, uint64_t* utc_ticks,
                     bool earlier) {
  LocalTimeReading reading;
  if (!ReadLocalTicks(local_ticks, zone, &reading)) return false;
  *utc_ticks = earlier ? reading.earlier : reading.later;
  return true;
}
