#include "time_zone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "file_io.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the Gregorian date, and the year of such a day,
// by the standard library's calendar, as the clock's: the rule's days are
// only worked out within years it holds (kRuleReach).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  const std::chrono::sys_days date{std::chrono::year{static_cast<int>(year)} /
                                   std::chrono::month{month} / std::chrono::day{day}};
  return date.time_since_epoch().count();
}

int64_t YearOfDays(int64_t days) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return static_cast<int>(date.year());
}

bool IsLeapYear(int64_t year) { return std::chrono::year{static_cast<int>(year)}.is_leap(); }

int64_t FloorDivide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The day (from 1970-01-01) on which `rule_day` falls in `year`.
int64_t DayOfRule(const RuleDay& rule_day, int64_t year) {
  const int64_t first = DaysFromCivil(year, 1, 1);
  switch (rule_day.kind) {
    case RuleDay::Kind::kJulian:
      return first + rule_day.day - 1 + (IsLeapYear(year) && rule_day.day >= 60 ? 1 : 0);
    case RuleDay::Kind::kDayOfYear:
      return first + rule_day.day;
    case RuleDay::Kind::kMonthWeek:
      break;
  }
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t month_first = DaysFromCivil(year, rule_day.month, 1);
  // 1970-01-01 was a Thursday (4).
  const int64_t first_weekday = (month_first % 7 + 11) % 7;
  int64_t day = (rule_day.weekday - first_weekday + 7) % 7 + 7 * (rule_day.week - 1);
  const int64_t length =
      kMonthDays[rule_day.month - 1] + (rule_day.month == 2 && IsLeapYear(year) ? 1 : 0);
  while (day >= length) day -= 7;
  return month_first + day;
}

// The changes a rule makes in `year`: when summer time starts and ends, in
// UTC seconds, with the offset each brings.
struct RuleChange {
  int64_t at;
  int32_t offset;
};

void ChangesOfRule(const ZoneRule& rule, int64_t year, RuleChange (&changes)[2]) {
  changes[0] = {
      DayOfRule(rule.start, year) * kSecondsPerDay + rule.start.time - rule.standard_offset,
      rule.daylight_offset};
  changes[1] = {DayOfRule(rule.end, year) * kSecondsPerDay + rule.end.time - rule.daylight_offset,
                rule.standard_offset};
}

// The moments, in UTC seconds either side of 1970, within which a rule's
// days are worked out: some 17,000 years each way, far past any moment a
// stamp names (1601 to 9999), and within the years of the calendar (up to
// 32,767 either side of year 0). A zone file may list a change at any
// moment of 64 bits; past these, the rule's standard time is taken to hold.
constexpr int64_t kRuleReach = int64_t{1} << 39;

// The span of a rule at `utc_seconds`, not before `from`: the changes of
// the years around it, in order, the last one at or before it.
ZoneSpan RuleSpanAt(const ZoneRule& rule, int64_t utc_seconds, int64_t from) {
  if (!rule.has_daylight) return {rule.standard_offset, from, INT64_MAX};
  if (utc_seconds >= kRuleReach) {
    return {rule.standard_offset, std::max(from, kRuleReach), INT64_MAX};
  }
  if (utc_seconds < -kRuleReach) return {rule.standard_offset, from, -kRuleReach};
  const int64_t year = YearOfDays(FloorDivide(utc_seconds, kSecondsPerDay));
  RuleChange changes[6];
  for (int i = 0; i < 3; ++i) {
    RuleChange of_year[2];
    ChangesOfRule(rule, year - 1 + i, of_year);
    changes[2 * i] = of_year[0];
    changes[2 * i + 1] = of_year[1];
  }
  // In time order. The end of a summer time that lasts into the next
  // year's start is no change: kept before that start, as a stable sort
  // keeps it (an insertion sort, which needs no memory of the library's).
  for (int i = 1; i < 6; ++i) {
    const RuleChange change = changes[i];
    int j = i;
    for (; j > 0 && changes[j - 1].at > change.at; --j) changes[j] = changes[j - 1];
    changes[j] = change;
  }
  int last = -1;
  for (int i = 0; i < 6; ++i) {
    if (changes[i].at <= utc_seconds) last = i;
  }
  // Before the first change of the years around it, the offset the last of
  // them leaves, as it was a year before.
  const int32_t offset = last >= 0 ? changes[last].offset : changes[5].offset;
  const int64_t start = last >= 0 ? std::max(from, changes[last].at) : from;
  const int64_t until = last + 1 < 6 ? changes[last + 1].at : INT64_MAX;
  return {offset, start, until};
}

// Reading a rule, at `*at`, as the POSIX TZ grammar has it.
bool ReadZoneName(const char** at) {
  const char* text = *at;
  if (*text == '<') {
    const char* const close = strchr(text, '>');
    if (close == nullptr || close - text < 4) return false;
    *at = close + 1;
    return true;
  }
  size_t length = 0;
  while ((text[length] >= 'A' && text[length] <= 'Z') ||
         (text[length] >= 'a' && text[length] <= 'z')) {
    ++length;
  }
  if (length < 3) return false;
  *at = text + length;
  return true;
}

bool ReadNumber(const char** at, int most, int* value) {
  const char* text = *at;
  if (*text < '0' || *text > '9') return false;
  int number = 0;
  while (*text >= '0' && *text <= '9') {
    number = number * 10 + (*text++ - '0');
    if (number > most) return false;
  }
  *at = text;
  *value = number;
  return true;
}

// [+-]hh[:mm[:ss]], hours up to `most_hours`, in seconds.
bool ReadTime(const char** at, int most_hours, int32_t* seconds) {
  const char* text = *at;
  const int sign = *text == '-' ? -1 : 1;
  if (*text == '+' || *text == '-') ++text;
  int hours, minutes = 0, whole_seconds = 0;
  if (!ReadNumber(&text, most_hours, &hours)) return false;
  if (*text == ':') {
    ++text;
    if (!ReadNumber(&text, 59, &minutes)) return false;
    if (*text == ':') {
      ++text;
      if (!ReadNumber(&text, 59, &whole_seconds)) return false;
    }
  }
  *at = text;
  *seconds = sign * (hours * 3600 + minutes * 60 + whole_seconds);
  return true;
}

bool ReadRuleDay(const char** at, RuleDay* rule_day) {
  const char* text = *at;
  int a, b, c;
  if (*text == 'J') {
    ++text;
    if (!ReadNumber(&text, 365, &a) || a < 1) return false;
    *rule_day = {RuleDay::Kind::kJulian, 0, 0, 0, static_cast<int16_t>(a), 0};
  } else if (*text == 'M') {
    ++text;
    if (!ReadNumber(&text, 12, &a) || a < 1 || *text++ != '.' || !ReadNumber(&text, 5, &b) ||
        b < 1 || *text++ != '.' || !ReadNumber(&text, 6, &c)) {
      return false;
    }
    *rule_day = {RuleDay::Kind::kMonthWeek,
                 static_cast<uint8_t>(a),
                 static_cast<uint8_t>(b),
                 static_cast<uint8_t>(c),
                 0,
                 0};
  } else {
    if (!ReadNumber(&text, 365, &a)) return false;
    *rule_day = {RuleDay::Kind::kDayOfYear, 0, 0, 0, static_cast<int16_t>(a), 0};
  }
  rule_day->time = 2 * 3600;
  // RFC 8536 allows the time from -167 to 167 hours.
  if (*text == '/') {
    ++text;
    if (!ReadTime(&text, 167, &rule_day->time)) return false;
  }
  *at = text;
  return true;
}

uint32_t BigEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

int64_t BigEndian64(const unsigned char* bytes) {
  return static_cast<int64_t>(uint64_t{BigEndian32(bytes)} << 32 | BigEndian32(bytes + 4));
}

}  // namespace

void MakeUtcZone(TimeZone* zone) {
  zone->system_span = nullptr;
  zone->change_count = 0;
  zone->offsets[0] = 0;
  zone->has_rule = false;
}

namespace {

// All zeros, as MakeUtcZone leaves a zone: made when the program is
// loaded, with no guard for a first use.
constinit const TimeZone kUtcZone = {};

}  // namespace

const TimeZone& UtcZone() { return kUtcZone; }

bool ParseZoneRule(const char* text, ZoneRule* rule) {
  int32_t west;
  if (!ReadZoneName(&text) || !ReadTime(&text, 24, &west)) return false;
  *rule = {-west, false, 0, {}, {}};
  if (*text == '\0') return true;
  if (!ReadZoneName(&text)) return false;
  rule->has_daylight = true;
  rule->daylight_offset = rule->standard_offset + 3600;
  if (*text != ',' && *text != '\0') {
    if (!ReadTime(&text, 24, &west)) return false;
    rule->daylight_offset = -west;
  }
  if (*text == '\0') {
    // No dates: today's rule of the United States, as POSIX leaves it to
    // the implementation (glibc takes New York's history from posixrules).
    rule->start = {RuleDay::Kind::kMonthWeek, 3, 2, 0, 0, 2 * 3600};
    rule->end = {RuleDay::Kind::kMonthWeek, 11, 1, 0, 0, 2 * 3600};
    return true;
  }
  return *text++ == ',' && ReadRuleDay(&text, &rule->start) && *text++ == ',' &&
         ReadRuleDay(&text, &rule->end) && *text == '\0';
}

bool MakeRuleZone(const char* text, TimeZone* zone) {
  MakeUtcZone(zone);
  ZoneRule rule;
  if (!ParseZoneRule(text, &rule)) return false;
  zone->has_rule = true;
  zone->rule = rule;
  zone->offsets[0] = rule.standard_offset;
  return true;
}

ZoneSpan ZoneSpanAt(const TimeZone& zone, int64_t utc_seconds) {
  if (zone.system_span != nullptr) return zone.system_span(utc_seconds);
  const int64_t* const changes = zone.changes;
  const int count = zone.change_count;
  // The last change at or before the moment.
  const int index =
      static_cast<int>(std::upper_bound(changes, changes + count, utc_seconds) - changes) - 1;
  if (index < 0) {
    if (count == 0 && zone.has_rule) return RuleSpanAt(zone.rule, utc_seconds, INT64_MIN);
    return {zone.offsets[0], INT64_MIN, count > 0 ? changes[0] : INT64_MAX};
  }
  if (index == count - 1 && zone.has_rule) {
    return RuleSpanAt(zone.rule, utc_seconds, changes[index]);
  }
  return {zone.offsets[zone.offset_after[index]], changes[index],
          index + 1 < count ? changes[index + 1] : INT64_MAX};
}

bool ParseZoneData(const unsigned char* bytes, size_t length, TimeZone* zone) {
  // A header: "TZif", the version, 15 bytes unused, and six counts.
  constexpr size_t kHeader = 44;
  const auto counts = [&](const unsigned char* header, uint32_t(&count)[6]) {
    for (int i = 0; i < 6; ++i) count[i] = BigEndian32(header + 20 + 4 * i);
  };
  if (length < kHeader || memcmp(bytes, "TZif", 4) != 0) return false;
  uint32_t
      count[6];  // UT/local indicators, standard/wall, leap seconds, changes, types, characters
  counts(bytes, count);
  size_t time_size = 4;
  const unsigned char* header = bytes;
  // From version 2 on, 64-bit data follows the 32-bit data, and then a rule.
  const bool version2 = bytes[4] >= '2';
  if (version2) {
    const size_t first_data = size_t{count[3]} * 5 + size_t{count[4]} * 6 + count[5] +
                              size_t{count[2]} * 8 + count[1] + count[0];
    if (length < kHeader + first_data + kHeader) return false;
    header = bytes + kHeader + first_data;
    if (memcmp(header, "TZif", 4) != 0) return false;
    counts(header, count);
    time_size = 8;
  }
  const uint32_t changes = count[3], types = count[4];
  if (changes > kMostZoneChanges || types == 0 || types > kMostZoneOffsets) return false;
  const unsigned char* const times = header + kHeader;
  const unsigned char* const indexes = times + size_t{changes} * time_size;
  const unsigned char* const type_records = indexes + changes;
  const size_t data = size_t{changes} * (time_size + 1) + size_t{types} * 6 + count[5] +
                      size_t{count[2]} * (time_size + 4) + count[1] + count[0];
  if (static_cast<size_t>(bytes + length - times) < data) return false;
  zone->system_span = nullptr;
  // Each type: its offset, within what RFC 8536 allows (-25 to +26 hours,
  // more than any zone has had), whether it is summer time, 0 or 1, and
  // its abbreviation, which begins within the characters listed.
  const uint32_t characters = count[5];
  for (uint32_t i = 0; i < types; ++i) {
    const int32_t offset = static_cast<int32_t>(BigEndian32(type_records + 6 * i));
    if (offset < -89999 || offset > 93599 || type_records[6 * i + 4] > 1 ||
        type_records[6 * i + 5] >= characters) {
      return false;
    }
    zone->offsets[i] = offset;
  }
  // The standard/wall and UT/local indicators, one byte a type, 0 or 1.
  const unsigned char* const indicators =
      type_records + size_t{types} * 6 + characters + size_t{count[2]} * (time_size + 4);
  for (uint32_t i = 0; i < count[1] + count[0]; ++i) {
    if (indicators[i] > 1) return false;
  }
  for (uint32_t i = 0; i < changes; ++i) {
    zone->changes[i] = time_size == 8 ? BigEndian64(times + 8 * i)
                                      : static_cast<int32_t>(BigEndian32(times + 4 * i));
    if (indexes[i] >= types || (i > 0 && zone->changes[i] <= zone->changes[i - 1])) return false;
    zone->offset_after[i] = indexes[i];
  }
  zone->change_count = static_cast<int>(changes);
  zone->has_rule = false;
  if (!version2) return true;
  // The rule for the moments after the last change, between line feeds.
  const unsigned char* footer = times + data;
  const unsigned char* const end = bytes + length;
  if (footer >= end || *footer != '\n') return false;
  const unsigned char* const close = static_cast<const unsigned char*>(
      memchr(footer + 1, '\n', static_cast<size_t>(end - footer - 1)));
  if (close == nullptr) return false;
  char rule[128];
  const size_t rule_length = static_cast<size_t>(close - footer - 1);
  if (rule_length == 0) return true;
  if (rule_length >= sizeof(rule)) return false;
  memcpy(rule, footer + 1, rule_length);
  rule[rule_length] = '\0';
  zone->has_rule = ParseZoneRule(rule, &zone->rule);
  if (!zone->has_rule) return false;
  // With no change listed, the rule holds from the start.
  if (changes == 0) zone->offsets[0] = zone->rule.standard_offset;
  return true;
}

ZoneFileReading ReadZoneFile(const char* path, TimeZone* zone) {
  int file;
  const SourceOpening opened = OpenSourceFile(path, &file);
  switch (opened.status) {
    case SourceStatus::kOpened:
      break;
    case SourceStatus::kFolder:
      // A folder of zones ("Europe") is no zone of its own.
      return {ZoneFileStatus::kMissing, kSucceeded};
    case SourceStatus::kNotRegularFile:
      return {ZoneFileStatus::kNoZone, kSucceeded};
    case SourceStatus::kFailed:
      // Windows opens no folder as a file, and tells it as access denied.
      if (IsMissingFile(opened.error) || IsFolder(path)) {
        return {ZoneFileStatus::kMissing, kSucceeded};
      }
      return {ZoneFileStatus::kFailed, opened.error};
  }
  // The largest zone file of the IANA database is some 4 KB.
  static unsigned char data[64 * 1024];
  size_t length = 0;
  SystemError error = kSucceeded;
  for (;;) {
    size_t count;
    error =
        ReadFileBytes(file, reinterpret_cast<char*>(data) + length, sizeof(data) - length, &count);
    if (Failed(error) || count == 0 || length + count == sizeof(data)) {
      length += count;
      break;
    }
    length += count;
  }
  // Only read.
  IgnoreFailure(CloseFile(file));
  if (Failed(error)) return {ZoneFileStatus::kFailed, error};
  if (length == sizeof(data) || !ParseZoneData(data, length, zone)) {
    return {ZoneFileStatus::kNoZone, kSucceeded};
  }
  return {ZoneFileStatus::kRead, kSucceeded};
}

bool IsZoneName(const char* name) {
  bool part_start = true;
  if (*name == '\0') return false;
  for (const char* at = name; *at != '\0'; ++at) {
    const char c = *at;
    if (c == '/') {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool other = (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
    if (!letter && !other) return false;
    if (part_start && c == '-') return false;
    part_start = false;
  }
  return !part_start;
}
