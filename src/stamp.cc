#include "stamp.h"

#include <cstdio>
#include <cstring>

namespace {

// Timed lines come many to a second, and then only the milliseconds of their
// prefix change: the rest is formatted again only when the second does. The
// prefix lives in registers and goes straight into the output block: built
// in memory with narrow stores and read back whole, it would make the copy
// wait for every earlier store to drain, those into the block included.
struct TimePrefix {
  uint64_t second_start;  // the UTC milliseconds at which the second of `text` begins
  SixteenBytes text;
  uint64_t day_start;  // the local milliseconds at which the day of `date` begins
  SixteenBytes date;   // "YYYY-MM-DD ", when dated
};

constexpr size_t kDateLength = 11;

// The calendar's date of `ticks` as "YYYY-MM-DD ". Once a day of the trace,
// so it may go through memory.
SixteenBytes FormatDate(uint64_t ticks) {
  SYSTEMTIME time = {};
  const FILETIME file_time = TicksToFileTime(ticks);
  FileTimeToSystemTime(&file_time, &time);
  char text[32] = {};
  snprintf(text, sizeof(text), "%04u-%02u-%02u ", time.wYear % 10000u, time.wMonth, time.wDay);
  return LoadSixteenBytes(text);
}

// The prefix of a UTC moment in another second than `prefix`'s: its local
// time of day, by the zone's offset at that moment, formatted anew, and
// with `dated` the date when the day changed too. Out of line, as it runs
// about once in thirty lines and the loop's fast path is kept small. Zones
// change their offsets on whole seconds, so within one UTC second only the
// milliseconds change.
[[gnu::noinline]] TimePrefix StartSecond(TimePrefix prefix, uint64_t milliseconds, bool dated,
                                         ZoneCache* zone) {
  const uint64_t local =
      UtcTicksToLocal(milliseconds * kTicksPerMillisecond, zone) / kTicksPerMillisecond;
  prefix.text = FormatTimeOfDay(local * kTicksPerMillisecond);
  prefix.second_start = milliseconds - milliseconds % 1000;
  if (dated && local - prefix.day_start >= kMillisecondsPerDay) {
    prefix.date = FormatDate(local * kTicksPerMillisecond);
    prefix.day_start = local - local % kMillisecondsPerDay;
  }
  return prefix;
}

// The prefix of the time `milliseconds`. Inline, and by value rather than
// through a pointer: when the compiler left it out of line, it stored the
// new milliseconds as one word and the loop read the prefix back as one
// sixteen-byte load, which waited for the store to reach the cache on every
// timed line (a third of the stamping function's samples).
[[gnu::always_inline]] inline TimePrefix SetTimePrefix(TimePrefix prefix, uint64_t milliseconds,
                                                       bool dated, ZoneCache* zone) {
  // Within the same second (a time before it wraps around to a large
  // difference), no division: a 64-bit one cost a fifth of the loop.
  const uint64_t into_second = milliseconds - prefix.second_start;
  if (into_second < 1000) [[likely]] {
    prefix.text = ReplaceMilliseconds(prefix.text, static_cast<uint32_t>(into_second));
    return prefix;
  }
  return StartSecond(prefix, milliseconds, dated, zone);
}

// The loop itself, once with dates and once without, so that the usual
// copy pays nothing for them.
template <bool kDated>
void StampPieces(TextReader* source, TextWriter* destination, uint64_t start_milliseconds,
                 ZoneOffset zone, Progress* progress) {
  ZoneCache zone_cache = StartZoneCache(zone);
  // A second and a day far from any real time: the first timed line formats
  // its prefix.
  TimePrefix prefix = {~uint64_t{0} / 2, {}, ~uint64_t{0} / 2, {}};
  int64_t next_progress_at = 0;
  Piece piece;
  if (ReadByteOrderMark(source, &piece)) WritePiece(destination, prefix.text, 0, piece);
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!destination->write_failed && ReadPiece(source, &piece)) {
    uint32_t relative_time;
    if (IsTimedLine(piece, &relative_time)) {
      prefix = SetTimePrefix(prefix, start_milliseconds + relative_time, kDated, &zone_cache);
      WritePiece(destination, prefix.text, kTimePrefixLength, piece, prefix.date,
                 kDated ? kDateLength : 0);
    } else {
      WritePiece(destination, prefix.text, 0, piece);
    }
    if (source->bytes_read >= next_progress_at && progress != nullptr) {
      ShowProgress(progress, source->bytes_read);
      next_progress_at = source->bytes_read + static_cast<int64_t>(kReadBlockSize);
    }
  }
}

}  // namespace

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time, bool dated,
                ZoneOffset zone, Progress* progress) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = FileTimeToTicks(start_time) / kTicksPerMillisecond;
  if (dated) {
    StampPieces<true>(source, destination, start_milliseconds, zone, progress);
  } else {
    StampPieces<false>(source, destination, start_milliseconds, zone, progress);
  }
}
