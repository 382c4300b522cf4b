// Time zones: the offset of local time from UTC at every moment, and the
// stretch of time over which it holds. Read from the zone data the IANA
// time zone database compiles (TZif files, RFC 8536) and from POSIX TZ
// rules, with the same code on every system, so that a zone named gives the
// same copy everywhere; only Windows' own zone, when none is named there,
// is the system's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system_error.h"

// An offset from UTC, in seconds east, and the UTC seconds [from, until)
// over which it holds.
struct ZoneSpan {
  int32_t offset;
  int64_t from;
  int64_t until;
};

// When a POSIX rule changes the clocks in a year: on a day and at a local
// time, in seconds from that day's midnight (which may be negative or past
// a day).
struct RuleDay {
  enum class Kind : uint8_t {
    kJulian,     // "Jn": day n from 1 to 365, 29 February never counted
    kDayOfYear,  // "n": day n from 0 to 365, 29 February counted
    kMonthWeek,  // "Mm.w.d": weekday d (0 Sunday) of week w (5 the last) of month m
  };
  Kind kind;
  uint8_t month;
  uint8_t week;
  uint8_t weekday;
  int16_t day;
  int32_t time;
};

// A POSIX TZ rule, "CET-1CEST,M3.5.0,M10.5.0/3": the standard offset and,
// where there is summer time, its offset and when it starts (in standard
// time) and ends (in summer time) each year.
struct ZoneRule {
  int32_t standard_offset;  // seconds east of UTC
  bool has_daylight;
  int32_t daylight_offset;
  RuleDay start;
  RuleDay end;
};

// The most changes of offset a zone file may list, and the most offsets:
// the largest zone of the IANA database has some 300 changes.
constexpr int kMostZoneChanges = 2400;
constexpr int kMostZoneOffsets = 256;

// A zone: the changes listed, and after them the rule, if any; or else,
// for Windows' own zone, the system asked moment by moment.
struct TimeZone {
  ZoneSpan (*system_span)(int64_t utc_seconds);  // null but for Windows' own zone
  int change_count;
  int64_t changes[kMostZoneChanges];       // UTC seconds, ascending
  uint8_t offset_after[kMostZoneChanges];  // which offset each change brings
  int32_t offsets[kMostZoneOffsets];       // offsets[0] holds before the first change
  bool has_rule;                           // after the last change
  ZoneRule rule;
};

// Makes `*zone` UTC itself.
void MakeUtcZone(TimeZone* zone);

// UTC itself.
const TimeZone& UtcZone();

// The offset at `utc_seconds` and the stretch it holds for.
ZoneSpan ZoneSpanAt(const TimeZone& zone, int64_t utc_seconds);

// Reads a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30") from the
// whole of `text`. False when `text` is no such rule.
bool ParseZoneRule(const char* text, ZoneRule* rule);

// Makes `*zone` the zone of the POSIX TZ rule `text` alone, at all times;
// false, leaving UTC, when `text` is no such rule.
bool MakeRuleZone(const char* text, TimeZone* zone);

// What reading a zone file found.
enum class ZoneFileStatus {
  kRead,
  kMissing,  // no such file
  kNoZone,   // a file, but no zone data (or more than a zone holds)
  kFailed,   // it could not be read: the error says why
};

struct ZoneFileReading {
  ZoneFileStatus status;
  SystemError error;  // with kFailed
};

// Reads the TZif file at `path` into `*zone`.
ZoneFileReading ReadZoneFile(const char* path, TimeZone* zone);

// Reads the TZif data of `bytes`, `length` bytes, into `*zone`. False when
// they are no zone data, or hold more than a zone here may.
bool ParseZoneData(const unsigned char* bytes, size_t length, TimeZone* zone);

// Whether `name` has the shape of a zone's name in the IANA database
// ("Europe/Berlin", "Etc/GMT+5", "UTC"): letters, digits, "_", "+" and "-",
// in parts split by "/", none of them empty or beginning with "." or "-".
// A name of another shape could reach outside the zone data.
bool IsZoneName(const char* name);

// The most bytes of a path of a zone's file.
constexpr size_t kZonePathCapacity = 4096;
