// Reads any bytes as zone data (TZif) and, where they are taken, asks the
// zone at moments across the whole of 64 bits and around each change it
// lists: every answer's span holds the moment asked and gives an offset
// that zone data allows. Run under
// UndefinedBehaviorSanitizer, it holds the rule's day arithmetic to never
// overflow, whatever moment a file lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "time_zone.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// The zone's answer at `at`, held to what any answer must be.
void Ask(const TimeZone& zone, int64_t at) {
  const ZoneSpan span = ZoneSpanAt(zone, at);
  Require(span.from <= at, "a span that begins after the moment asked");
  Require(at < span.until || span.until == INT64_MAX, "a span that ends at or before the moment");
  Require(span.offset >= -89999 && span.offset <= 93599, "an offset past what zone data allows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TimeZone zone;
  if (!ParseZoneData(data, size, &zone)) return 0;
  for (const int64_t at : {INT64_MIN, INT64_MIN + 1, int64_t{-1} << 62, int64_t{-1} << 40,
                           int64_t{0}, int64_t{1} << 31, int64_t{1} << 40, int64_t{1} << 53,
                           int64_t{1} << 62, INT64_MAX - 1, INT64_MAX}) {
    Ask(zone, at);
  }
  for (int i = 0; i < zone.change_count; ++i) {
    for (const int64_t step : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{86400 * 366}}) {
      const int64_t change = zone.changes[i];
      if ((step < 0 && change == INT64_MIN) || (step > 0 && change > INT64_MAX - step)) continue;
      Ask(zone, change + step);
    }
  }
  return 0;
}
