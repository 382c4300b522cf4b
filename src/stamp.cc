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
  SixteenBytes date;   // "YYYY-MM-DD " or, in ISO 8601, "YYYY-MM-DDT"
};

constexpr size_t kDateLength = 11;

constexpr bool IsIso(StampFormat format) {
  return format == StampFormat::kIso || format == StampFormat::kIsoUtc;
}

// The calendar's date of `ticks` as "YYYY-MM-DD" and `separator`. Once a
// day of the trace, so it may go through memory.
SixteenBytes FormatDate(uint64_t ticks, char separator) {
  SYSTEMTIME time = {};
  const FILETIME file_time = TicksToFileTime(ticks);
  FileTimeToSystemTime(&file_time, &time);
  char text[32] = {};
  snprintf(text, sizeof(text), "%04u-%02u-%02u%c", time.wYear % 10000u, time.wMonth, time.wDay,
           separator);
  return LoadSixteenBytes(text);
}

// The offset of `offset_seconds` from UTC as ISO 8601 writes it, "+HH:MM"
// (whole minutes), and a blank; "Z " for UTC itself, with --utc.
SixteenBytes FormatZone(int64_t offset_seconds, StampFormat format) {
  char text[32] = {};
  if (format == StampFormat::kIsoUtc) {
    snprintf(text, sizeof(text), "Z ");
  } else {
    const int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    snprintf(text, sizeof(text), "%c%02lld:%02lld ", offset_seconds < 0 ? '-' : '+',
             static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  }
  return LoadSixteenBytes(text);
}

// The prefix of a UTC moment in another second than `prefix`'s: its local
// time of day, by the zone's offset at that moment, formatted anew, and
// with a date the date when the day changed too; in ISO 8601 the offset
// goes to `*offset` (kept out of the prefix, which the usual copy passes
// from line to line in registers). Out of line, as it runs about once in
// thirty lines and the loop's fast path is kept small. Zones change their
// offsets on whole seconds, so within one UTC second only the milliseconds
// change.
template <StampFormat kFormat>
[[gnu::noinline]] TimePrefix StartSecond(TimePrefix prefix, uint64_t milliseconds, ZoneCache* zone,
                                         SixteenBytes* offset) {
  const uint64_t utc_ticks = milliseconds * kTicksPerMillisecond;
  const uint64_t local_ticks = UtcTicksToLocal(utc_ticks, zone);
  const uint64_t local = local_ticks / kTicksPerMillisecond;
  prefix.text = FormatTimeOfDay(local_ticks);
  prefix.second_start = milliseconds - milliseconds % 1000;
  if (kFormat != StampFormat::kTime && local - prefix.day_start >= kMillisecondsPerDay) {
    prefix.date = FormatDate(local_ticks, IsIso(kFormat) ? 'T' : ' ');
    prefix.day_start = local - local % kMillisecondsPerDay;
  }
  if (IsIso(kFormat)) {
    const int64_t offset_ticks = static_cast<int64_t>(local_ticks - utc_ticks);
    *offset = FormatZone(offset_ticks / static_cast<int64_t>(kTicksPerSecond), kFormat);
  }
  return prefix;
}

// The prefix of the time `milliseconds`. Inline, and by value rather than
// through a pointer: when the compiler left it out of line, it stored the
// new milliseconds as one word and the loop read the prefix back as one
// sixteen-byte load, which waited for the store to reach the cache on every
// timed line (a third of the stamping function's samples).
template <StampFormat kFormat>
[[gnu::always_inline]] inline TimePrefix SetTimePrefix(TimePrefix prefix, uint64_t milliseconds,
                                                       ZoneCache* zone, SixteenBytes* offset) {
  // Within the same second (a time before it wraps around to a large
  // difference), no division: a 64-bit one cost a fifth of the loop.
  const uint64_t into_second = milliseconds - prefix.second_start;
  if (into_second < 1000) [[likely]] {
    prefix.text = ReplaceMilliseconds(prefix.text, static_cast<uint32_t>(into_second));
    return prefix;
  }
  return StartSecond<kFormat>(prefix, milliseconds, zone, offset);
}

// The loop itself, once for each format, so that the usual copy pays
// nothing for the others.
template <StampFormat kFormat>
void StampPieces(TextReader* source, TextWriter* destination, uint64_t start_milliseconds,
                 ZoneOffset zone, Progress* progress) {
  // The time of day without its blank in ISO 8601, where the offset follows it.
  constexpr size_t kTimeLength = IsIso(kFormat) ? kTimePrefixLength - 1 : kTimePrefixLength;
  constexpr size_t kLeadLength = kFormat == StampFormat::kTime ? 0 : kDateLength;
  constexpr size_t kZoneLength = kFormat == StampFormat::kIso      ? 7
                                 : kFormat == StampFormat::kIsoUtc ? 2
                                                                   : 0;
  ZoneCache zone_cache = StartZoneCache(zone);
  // A second and a day far from any real time: the first timed line formats
  // its prefix.
  TimePrefix prefix = {~uint64_t{0} / 2, {}, ~uint64_t{0} / 2, {}};
  SixteenBytes offset = {};
  int64_t next_progress_at = 0;
  Piece piece;
  if (ReadByteOrderMark(source, &piece)) WritePiece(destination, prefix.text, 0, piece);
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!destination->write_failed && ReadPiece(source, &piece)) {
    uint32_t relative_time;
    if (IsTimedLine(piece, &relative_time)) {
      prefix =
          SetTimePrefix<kFormat>(prefix, start_milliseconds + relative_time, &zone_cache, &offset);
      WritePiece(destination, prefix.text, kTimeLength, piece, prefix.date, kLeadLength, offset,
                 kZoneLength);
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

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time,
                StampFormat format, ZoneOffset zone, Progress* progress) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = FileTimeToTicks(start_time) / kTicksPerMillisecond;
  switch (format) {
    case StampFormat::kTime:
      return StampPieces<StampFormat::kTime>(source, destination, start_milliseconds, zone,
                                             progress);
    case StampFormat::kDated:
      return StampPieces<StampFormat::kDated>(source, destination, start_milliseconds, zone,
                                              progress);
    case StampFormat::kIso:
      return StampPieces<StampFormat::kIso>(source, destination, start_milliseconds, zone,
                                            progress);
    case StampFormat::kIsoUtc:
      return StampPieces<StampFormat::kIsoUtc>(source, destination, start_milliseconds,
                                               NoZoneOffset, progress);
  }
}
