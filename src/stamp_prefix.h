// The stamp before a timed line, for the stamping pass (stamp.cc): its
// time of day, formatted anew only when the second does, its date and the
// zone's offset, and how each format lays them out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>

#include "stamp_format.h"
#include "trace_time.h"

// Timed lines come many to a second, and then only the milliseconds of their
// prefix change: the rest is formatted again only when the second does, and
// within a minute only the seconds are. The prefix is kept in the stamping's
// state and changed in place, a word at a time: a load of sixteen bytes
// that two stores of eight had just written, or one built from words on the
// stack, would wait until those stores reached the cache, behind every
// store of the copy before them (see LoadWords).
struct TimePrefix {
  uint64_t second_start;  // the UTC milliseconds at which the second of `text` begins
  SixteenBytes text;
  uint64_t minute_start;  // the local milliseconds at which the minute of `text` begins
  uint64_t day_start;     // the local milliseconds at which the day of `date` begins
  SixteenBytes date;      // "YYYY-MM-DD " or, in ISO 8601, "YYYY-MM-DDT"
};

// The sixteen bytes at `from` as two words in general registers, and two
// words stored as such: never one vector load or store, which the compiler
// would otherwise make of them, through the stack where the words are in
// general registers.
[[gnu::always_inline]] inline SixteenBytes LoadWords(const SixteenBytes& from) {
  SixteenBytes words = from;
  asm("" : "+r"(words.low), "+r"(words.high));
  return words;
}

[[gnu::always_inline]] inline void StoreWords(SixteenBytes* to, SixteenBytes words) {
  asm("" : "+r"(words.low), "+r"(words.high));
  to->low = words.low;
  to->high = words.high;
}

// A prefix of no second, minute or day: the first timed line formats it.
constexpr TimePrefix kNoTimePrefix = {~uint64_t{0} / 2, {}, ~uint64_t{0} / 2, ~uint64_t{0} / 2, {}};

// The zone's offset as ISO 8601 writes it, remembered with the offset it
// was made for: made again only when the offset changes.
struct ZoneText {
  int64_t offset_seconds;
  SixteenBytes text;
  size_t length;
};

// No offset is this far from UTC: the first timed line makes the text.
constexpr ZoneText kNoZoneText = {INT64_MIN, {}, 0};

constexpr size_t kDateLength = 11;

constexpr bool IsIso(StampFormat format) {
  return format == StampFormat::kIso || format == StampFormat::kIsoUtc;
}

// Where the parts of a stamp end in each format: the time of day (without
// its blank in ISO 8601, where the offset follows it), the date before it
// and the zone's offset after it.
template <StampFormat kFormat>
struct StampLayout {
  static constexpr size_t kTimeLength = IsIso(kFormat) ? kTimePrefixLength - 1 : kTimePrefixLength;
  static constexpr size_t kLeadLength = kFormat == StampFormat::kTime ? 0 : kDateLength;
  // The offset's, "+HH:MM " or "Z ", and at most: "+HH:MM:SS " where the
  // offset has seconds.
  static constexpr size_t kZoneLength = kFormat == StampFormat::kIso      ? 7
                                        : kFormat == StampFormat::kIsoUtc ? 2
                                                                          : 0;
  static constexpr size_t kMostZoneLength = kFormat == StampFormat::kIso ? 10 : kZoneLength;
  static constexpr size_t kLength = kLeadLength + kTimeLength + kMostZoneLength;

  // The offset's length in this format, where `zone_text` is the offset.
  static size_t ZoneLength(const ZoneText& zone_text) {
    return kFormat == StampFormat::kIso ? zone_text.length : kZoneLength;
  }
};

// The calendar's date of `ticks` as "YYYY-MM-DD" and `separator`. Once a
// day of the trace, so it may go through memory.
inline SixteenBytes FormatDate(uint64_t ticks, char separator) {
  CalendarTime time = {};
  TicksToCalendarTime(ticks, &time);
  char text[32] = {};
  snprintf(text, sizeof(text), "%04u-%02u-%02u%c", time.year % 10000u, time.month, time.day,
           separator);
  return LoadSixteenBytes(text);
}

// The offset of `offset_seconds` from UTC as ISO 8601 writes it, "+HH:MM",
// or "+HH:MM:SS" where it has seconds (as zones had before standard time),
// so that it names the very moment; and a blank. "Z " for UTC itself, with
// --utc.
inline ZoneText FormatZone(int64_t offset_seconds, StampFormat format) {
  char text[32] = {};
  int length;
  if (format == StampFormat::kIsoUtc) {
    length = snprintf(text, sizeof(text), "Z ");
  } else {
    const int64_t size = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    const char sign = offset_seconds < 0 ? '-' : '+';
    const auto part = [](int64_t value) { return static_cast<long long>(value); };
    length = size % 60 == 0 ? snprintf(text, sizeof(text), "%c%02lld:%02lld ", sign,
                                       part(size / 3600), part(size / 60 % 60))
                            : snprintf(text, sizeof(text), "%c%02lld:%02lld:%02lld ", sign,
                                       part(size / 3600), part(size / 60 % 60), part(size % 60));
  }
  return {offset_seconds, LoadSixteenBytes(text), static_cast<size_t>(length)};
}

// The moments a stamp may name, in UTC and in local time alike: before the
// end of the year 9999, the last a date of four digits can show (the first,
// 1601-01-01, is tick zero).
constexpr uint64_t kTicksToTheYear10000 =
    static_cast<uint64_t>((std::chrono::sys_days{std::chrono::year{10000} / 1 / 1} -
                           std::chrono::sys_days{std::chrono::year{1601} / 1 / 1})
                              .count()) *
    kMillisecondsPerDay * kTicksPerMillisecond;

// Makes `*prefix` the prefix of a UTC moment in another second than its
// own: the moment's local time of day, by the zone's offset at that moment,
// with only the seconds replaced within the same minute and formatted anew
// otherwise, and with a date the date when the day changed too; in ISO 8601
// the offset's text goes to `*zone_text` when the offset changed. Out of
// line, as it runs about once in thirty lines and the loop's fast path is
// kept small. Zones change their offsets on whole seconds, so within one
// UTC second only the milliseconds change. False, changing nothing, when
// the moment in UTC or in local time lies past the year 9999 (or, local,
// before 1601): a stamp never names another moment than the line's.
template <StampFormat kFormat>
[[gnu::noinline]] bool StartSecond(TimePrefix* prefix, uint64_t milliseconds, ZoneCache* zone,
                                   ZoneText* zone_text) {
  const uint64_t utc_ticks = milliseconds * kTicksPerMillisecond;
  uint64_t local_ticks;
  if (utc_ticks >= kTicksToTheYear10000 || !UtcTicksToLocal(utc_ticks, zone, &local_ticks) ||
      local_ticks >= kTicksToTheYear10000) {
    return false;
  }
  const uint64_t local = local_ticks / kTicksPerMillisecond;
  prefix->second_start = milliseconds - milliseconds % 1000;
  const uint64_t into_minute = local - prefix->minute_start;
  if (into_minute < 60000) {
    const uint32_t into = static_cast<uint32_t>(into_minute);
    StoreWords(&prefix->text, ReplaceSecond({prefix->text.low, 0}, into / 1000, into % 1000));
  } else {
    StoreWords(&prefix->text, FormatTimeOfDay(local_ticks));
    prefix->minute_start = local - local % 60000;
    if (kFormat != StampFormat::kTime && local - prefix->day_start >= kMillisecondsPerDay) {
      StoreWords(&prefix->date, FormatDate(local_ticks, IsIso(kFormat) ? 'T' : ' '));
      prefix->day_start = local - local % kMillisecondsPerDay;
    }
  }
  if (IsIso(kFormat)) {
    const int64_t offset_seconds =
        static_cast<int64_t>(local_ticks - utc_ticks) / static_cast<int64_t>(kTicksPerSecond);
    if (offset_seconds != zone_text->offset_seconds) {
      const ZoneText made = FormatZone(offset_seconds, kFormat);
      zone_text->offset_seconds = offset_seconds;
      zone_text->length = made.length;
      StoreWords(&zone_text->text, made.text);
    }
  }
  return true;
}

// Makes `*prefix` the prefix of the time `milliseconds`; false as
// StartSecond gives it.
template <StampFormat kFormat>
[[gnu::always_inline]] inline bool SetTimePrefix(TimePrefix* prefix, uint64_t milliseconds,
                                                 ZoneCache* zone, ZoneText* zone_text) {
  // Within the same second (a time before it wraps around to a large
  // difference), no division: a 64-bit one is costly once a line.
  const uint64_t into_second = milliseconds - prefix->second_start;
  if (into_second < 1000) [[likely]] {
    StoreWords(&prefix->text, ReplaceMilliseconds({prefix->text.low, 0}, into_second));
    return true;
  }
  return StartSecond<kFormat>(prefix, milliseconds, zone, zone_text);
}

// Stores the first `lead_length` bytes of `lead`, `prefix_length` of
// `prefix` and `tail_length` of `tail` at `target`, one after the other,
// and returns where they end. All sixteen bytes of each are stored, a fixed
// size being quicker than a varying one: up to 48 bytes from `target` must
// be room, and what is not wanted of them is for the text after to write
// over.
[[gnu::always_inline]] inline char* PutStamp(char* target, SixteenBytes lead, size_t lead_length,
                                             SixteenBytes prefix, size_t prefix_length,
                                             SixteenBytes tail, size_t tail_length) {
  if (lead_length > 0) {
    StoreSixteenBytes(target, lead);
    target += lead_length;
  }
  StoreSixteenBytes(target, prefix);
  target += prefix_length;
  if (tail_length > 0) {
    StoreSixteenBytes(target, tail);
    target += tail_length;
  }
  return target;
}

// The stamp of `prefix` in `kFormat`'s layout, with the zone's offset
// `zone_text`, at `target`; returns where the line's text goes.
template <StampFormat kFormat>
[[gnu::always_inline]] inline char* PutTimePrefix(char* target, const TimePrefix& prefix,
                                                  const ZoneText& zone_text) {
  using Layout = StampLayout<kFormat>;
  return PutStamp(target, LoadWords(prefix.date), Layout::kLeadLength, LoadWords(prefix.text),
                  Layout::kTimeLength, LoadWords(zone_text.text), Layout::ZoneLength(zone_text));
}
