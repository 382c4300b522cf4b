#include "stamp.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "chunks.h"

namespace {

// How far ahead of its stores the stamping loop asks for lines (see
// PrefetchForWriting): a kilobyte, two lines of output being a little
// longer than a cache line.
constexpr size_t kPrefetchDistance = 1024;

// Asks for the cache line at `address` with the intent to write it, so
// that the stores that follow find it already this processor's: a ring
// block's lines were last read by the I/O thread's kernel, on the other
// processor (see io_thread.h). The one x86 instruction for it is not in
// the compilers' baseline for x86-64, though every x86-64 processor that
// Windows 8.1 and later run on has it; elsewhere the compiler's own.
inline void PrefetchForWriting(const char* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*address));
#else
  __builtin_prefetch(address, 1, 3);
#endif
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

// Queues a stamp (`lead`, `prefix` and `tail`, as PutStamp stores them) and
// then `piece`, whose closing LF, if it has one, goes out as CR LF. A piece
// holds no other LF, so nothing needs searching. Inline, as it runs once a
// line.
[[gnu::always_inline]] inline void WriteStampedPiece(TextWriter* writer, SixteenBytes prefix,
                                                     size_t prefix_length, const Piece& piece,
                                                     SixteenBytes lead = {}, size_t lead_length = 0,
                                                     SixteenBytes tail = {},
                                                     size_t tail_length = 0) {
  static_assert(sizeof(SixteenBytes) == kMaxPrefixLength);
  static_assert(kWriteRoom >= 3 * kMaxPrefixLength + kMaxPieceLength + 1);
  // Still inside the block: kWriteRoom holds them after kWriteBlockSize.
  static_assert(kWriteRoom >= kPrefetchDistance + 2 * kCacheLine);
  char* target = RoomToWrite(writer);
  PrefetchForWriting(target + kPrefetchDistance);
  PrefetchForWriting(target + kPrefetchDistance + kCacheLine);
  target = PutStamp(target, lead, lead_length, prefix, prefix_length, tail, tail_length);
  const bool ends_line = piece.text[piece.length - 1] == '\n';
  const size_t body = piece.length - (ends_line ? 1 : 0);
  memcpy(target, piece.text, body);
  target += body;
  if (ends_line) {
    memcpy(target, "\r\n", 2);
    target += 2;
  }
  CommitWritten(writer, target);
}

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
  CalendarTime time = {};
  TicksToCalendarTime(ticks, &time);
  char text[32] = {};
  snprintf(text, sizeof(text), "%04u-%02u-%02u%c", time.year % 10000u, time.month, time.day,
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
// through a pointer: out of line, the new milliseconds were stored as one
// word and the prefix read back as one sixteen-byte load, which waited for
// the store to reach the cache on every timed line.
template <StampFormat kFormat>
[[gnu::always_inline]] inline TimePrefix SetTimePrefix(TimePrefix prefix, uint64_t milliseconds,
                                                       ZoneCache* zone, SixteenBytes* offset) {
  // Within the same second (a time before it wraps around to a large
  // difference), no division: a 64-bit one is costly once a line.
  const uint64_t into_second = milliseconds - prefix.second_start;
  if (into_second < 1000) [[likely]] {
    prefix.text = ReplaceMilliseconds(prefix.text, static_cast<uint32_t>(into_second));
    return prefix;
  }
  return StartSecond<kFormat>(prefix, milliseconds, zone, offset);
}

// Where the parts of a stamp end in each format: the time of day (without
// its blank in ISO 8601, where the offset follows it), the date before it
// and the zone's offset after it.
template <StampFormat kFormat>
struct StampLayout {
  static constexpr size_t kTimeLength = IsIso(kFormat) ? kTimePrefixLength - 1 : kTimePrefixLength;
  static constexpr size_t kLeadLength = kFormat == StampFormat::kTime ? 0 : kDateLength;
  static constexpr size_t kZoneLength = kFormat == StampFormat::kIso      ? 7
                                        : kFormat == StampFormat::kIsoUtc ? 2
                                                                          : 0;
};

// The relative second of the last timed line read in full, as the text it
// began with, " M:SS." (one to three digits of minutes): a timed line that
// begins with the same text needs only its milliseconds read. A line that
// begins so, with three digits and then no digit, has the usual shape of
// a relative time, which ParseRelativeTime reads as the same second.
struct SecondText {
  uint64_t text;  // in the low `length` bytes, as LoadEightBytes reads them
  uint64_t mask;  // the bits of those bytes
  size_t length;
  uint64_t start;  // the UTC milliseconds at which the second begins
};

// Matches no line: the lines compared begin with a blank, not a NUL byte.
constexpr SecondText kNoSecondText = {0, ~uint64_t{0}, 0, 0};

// What the stamping carries from line to line.
struct StampState {
  uint64_t start_milliseconds;  // the trace's zero, UTC
  TimePrefix prefix;
  SixteenBytes offset;  // the zone's offset in ISO 8601
  ZoneCache zone;
  SecondText second;
};

// The three digits at `text`, when a byte that is no digit follows them;
// otherwise -1. Reads four bytes.
inline int ReadMilliseconds(const char* text) {
  const uint32_t digits = LoadFourBytes(text) ^ 0x30303030u;
  // The top bit of each byte that is no digit, as MarkNonDigits marks them,
  // written out here on four bytes, which a four-byte MarkNonDigits did in
  // more instructions: exact for these bytes, as a wrong mark needs a carry
  // from a byte below that is no digit.
  if ((((digits + 0x76767676u) | digits) & 0x80808080u) != 0x80000000u) return -1;
  // The first two digits joined in the low byte, then the third.
  const uint32_t pairs = digits * 10 + (digits >> 8);
  return static_cast<int>((pairs & 0xFF) * 10 + (digits >> 16 & 0xFF));
}

// Whether the line `text`, `length` characters long (as its piece would
// be) and beginning with a blank, is a timed line, and its relative time;
// a relative time of the usual shape becomes `*second`, for a trace whose
// zero is `start_milliseconds`. Reads seventeen bytes, past a shorter
// line. Out of line: it runs for untimed lines that begin with a blank and
// once a second.
[[gnu::noinline]] bool ReadTimeOfLine(const char* text, size_t length, uint64_t start_milliseconds,
                                      SecondText* second, uint32_t* relative_time) {
  if (!ParseRelativeTime(text, length, relative_time)) return false;
  uint64_t minute_bytes, rest;
  const int minute_digits = MatchUsualShape(text + 1, &minute_bytes, &rest);
  // With up to three digits of minutes, " M:SS." fits in eight bytes. Such
  // a time is below 2^32 milliseconds, so its second begins at a multiple
  // of 1,000.
  if (minute_digits >= 1 && minute_digits <= 3) {
    const size_t key_length = static_cast<size_t>(minute_digits) + 5;
    const uint64_t mask = key_length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * key_length)) - 1;
    const uint32_t relative_start = *relative_time - *relative_time % 1000;
    *second = {LoadEightBytes(text) & mask, mask, key_length, start_milliseconds + relative_start};
  }
  return true;
}

// Copies `length` bytes, at least 64 and then in steps of 32: up to 63
// bytes past them are read and written too, for which both sides must have
// room. Most lines are shorter than 64 bytes, and take one fixed copy.
template <class Chunks>
[[gnu::always_inline]] inline void CopyWithSlack(char* to, const char* from, size_t length) {
  Chunks::Copy64(to, from);
  for (size_t done = 64; done < length; done += 32) memcpy(to + done, from + done, 32);
}

// The time of day of the UTC moment `milliseconds`, written at `target`;
// returns where the line's text goes.
template <StampFormat kFormat>
[[gnu::always_inline]] inline char* PutTimeOfDay(char* target, uint64_t milliseconds,
                                                 TimePrefix* prefix, StampState* state) {
  using Layout = StampLayout<kFormat>;
  *prefix = SetTimePrefix<kFormat>(*prefix, milliseconds, &state->zone, &state->offset);
  return PutStamp(target, prefix->date, Layout::kLeadLength, prefix->text, Layout::kTimeLength,
                  state->offset, Layout::kZoneLength);
}

// The general way, one piece at a time: any piece, at any place.
template <StampFormat kFormat>
[[gnu::always_inline]] inline void StampPiece(const Piece& piece, TextWriter* destination,
                                              StampState* state) {
  using Layout = StampLayout<kFormat>;
  uint32_t relative_time;
  if (IsTimedLine(piece, &relative_time)) {
    state->prefix = SetTimePrefix<kFormat>(state->prefix, state->start_milliseconds + relative_time,
                                           &state->zone, &state->offset);
    WriteStampedPiece(destination, state->prefix.text, Layout::kTimeLength, piece,
                      state->prefix.date, Layout::kLeadLength, state->offset, Layout::kZoneLength);
  } else {
    WriteStampedPiece(destination, state->prefix.text, 0, piece);
  }
}

// The quick way, for whole lines in the middle of the bytes read: stamps
// lines from the start of a line for as long as each ends within
// kMaxPieceLength characters and in a whole 64-byte chunk with 64 bytes
// after it still read, and leaves the rest to StampPiece. Each such line is
// one piece, and comes out as StampPiece would write it. The positions
// stay in registers from line to line, the line ends come from one mask a
// chunk, a timed line in the second of the one before has only its
// milliseconds read, and lines are copied in fixed steps.
template <StampFormat kFormat, class Chunks>
[[gnu::always_inline]] inline void StampWholeLines(TextReader* source, TextWriter* destination,
                                                   StampState* state) {
  // The copy's steps read and write past a line: the next line's bytes,
  // which are still in the buffer, and the block's room for a long line.
  constexpr ptrdiff_t kSlack = 64;
  static_assert(kWriteRoom >= 3 * kMaxPrefixLength + (kMaxPieceLength + 31) / 32 * 32);
  const char* line = source->buffer + source->begin;
  const char* const end = source->buffer + source->end;
  char* out = RoomToWrite(destination);
  char* block_end = destination->block + kWriteBlockSize;
  TimePrefix prefix = state->prefix;
  SecondText second = state->second;
  if (end - line < 64 + kSlack) return;
  // The last chunk to search, and the last line end with the slack after it.
  const char* const last = end - 64;
  static_assert(kSlack <= 64);
  const char* chunk = line;  // the next chunk to search
  uint64_t feeds = 0;        // the line ends of the last chunk not yet taken
  const Chunks chunks;
  for (;;) {
    if (feeds == 0) {
      // A line longer than kMaxPieceLength is searched to its end or the
      // block's; then StampPiece cuts it into pieces.
      if (chunk > last) break;
      feeds = chunks.FindLineFeeds(chunk);
      chunk += 64;
      continue;
    }
    const char* const line_feed = chunk - 64 + static_cast<uint64_t>(std::countr_zero(feeds));
    feeds &= feeds - 1;
    const size_t raw_length = static_cast<size_t>(line_feed - line);
    if (raw_length >= kMaxPieceLength || line_feed > last) break;
    // A CR LF pair is the line's end as a LF alone is.
    const size_t length = raw_length - (raw_length > 0 && line_feed[-1] == '\r' ? 1 : 0);
    PrefetchForWriting(out + kPrefetchDistance);
    PrefetchForWriting(out + kPrefetchDistance + kCacheLine);
    if (line[0] == ' ') {
      uint32_t relative_time;
      const int milliseconds = (LoadEightBytes(line) & second.mask) == second.text
                                   ? ReadMilliseconds(line + second.length)
                                   : -1;
      if (milliseconds >= 0) {
        out = PutTimeOfDay<kFormat>(out, second.start + static_cast<unsigned>(milliseconds),
                                    &prefix, state);
      } else if (ReadTimeOfLine(line, length + 1, state->start_milliseconds, &second,
                                &relative_time)) {
        out = PutTimeOfDay<kFormat>(out, state->start_milliseconds + relative_time, &prefix, state);
      }
    }
    CopyWithSlack<Chunks>(out, line, length);
    memcpy(out + length, "\r\n", 2);
    out += length + 2;
    line = line_feed + 1;
    if (out >= block_end) [[unlikely]] {
      CommitWritten(destination, out);
      out = RoomToWrite(destination);
      block_end = destination->block + kWriteBlockSize;
      if (Failed(destination->error)) break;
    }
  }
  source->begin = static_cast<size_t>(line - source->buffer);
  CommitWritten(destination, out);
  state->prefix = prefix;
  state->second = second;
}

// StampWholeLines with each way of finding line ends, everything it calls
// but the rare paths inlined into it, each a function of its own so that
// the AVX2 one alone is compiled for AVX2.
template <StampFormat kFormat, class Chunks>
[[gnu::flatten]] void StampWholeLinesWith(TextReader* source, TextWriter* destination,
                                          StampState* state) {
  StampWholeLines<kFormat, Chunks>(source, destination, state);
}

#if defined(__x86_64__)
template <StampFormat kFormat>
[[gnu::target("avx2,bmi"), gnu::flatten]] void StampWholeLinesWithAvx2(TextReader* source,
                                                                       TextWriter* destination,
                                                                       StampState* state) {
  StampWholeLines<kFormat, Avx2Chunks>(source, destination, state);
}
#endif

using WholeLinesStamper = void (*)(TextReader*, TextWriter*, StampState*);

template <StampFormat kFormat>
WholeLinesStamper ChooseWholeLinesStamper(LineScan scan) {
  switch (scan) {
    case LineScan::kPieceByPiece:
      return nullptr;
    case LineScan::kPortable:
      return StampWholeLinesWith<kFormat, PortableChunks>;
#if defined(__x86_64__)
    case LineScan::kSse2:
      return StampWholeLinesWith<kFormat, Sse2Chunks>;
    case LineScan::kAvx2:
      return StampWholeLinesWithAvx2<kFormat>;
#endif
#if defined(__ARM_NEON)
    case LineScan::kNeon:
      return StampWholeLinesWith<kFormat, NeonChunks>;
#endif
    default:
      return nullptr;
  }
}

// The loop itself, once for each format, so that the usual copy pays
// nothing for the others.
template <StampFormat kFormat>
void StampPieces(TextReader* source, TextWriter* destination, uint64_t start_milliseconds,
                 ZoneOffset zone, Progress* progress, LineScan scan) {
  const WholeLinesStamper stamp_whole_lines = ChooseWholeLinesStamper<kFormat>(scan);
  // A second and a day far from any real time: the first timed line formats
  // its prefix.
  StampState state = {start_milliseconds,
                      {~uint64_t{0} / 2, {}, ~uint64_t{0} / 2, {}},
                      {},
                      StartZoneCache(zone),
                      kNoSecondText};
  int64_t next_progress_at = 0;
  Piece piece;
  if (ReadByteOrderMark(source, &piece))
    WriteStampedPiece(destination, state.prefix.text, 0, piece);
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!Failed(destination->error)) {
    if (stamp_whole_lines != nullptr && source->at_line_start) {
      stamp_whole_lines(source, destination, &state);
      if (Failed(destination->error)) break;
    }
    if (!ReadPiece(source, &piece)) break;
    StampPiece<kFormat>(piece, destination, &state);
    if (source->bytes_read >= next_progress_at && progress != nullptr) {
      ShowProgress(progress, source->bytes_read);
      next_progress_at = source->bytes_read + static_cast<int64_t>(kReadBlockSize);
    }
  }
}

}  // namespace

LineScans AvailableLineScans() {
  LineScans available = {{LineScan::kPieceByPiece, LineScan::kPortable}, 2};
#if defined(__x86_64__)
  available.scans[available.count++] = LineScan::kSse2;
  // The AVX2 loop is also built for BMI1's tzcnt and blsr, which every
  // processor with AVX2 has; both are asked, as a virtual machine may hide
  // one.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) {
    available.scans[available.count++] = LineScan::kAvx2;
  }
#elif defined(__ARM_NEON)
  available.scans[available.count++] = LineScan::kNeon;
#endif
  return available;
}

LineScan BestLineScan() {
  const LineScans available = AvailableLineScans();
  return available.scans[available.count - 1];
}

void StampTrace(TextReader* source, TextWriter* destination, uint64_t start_time,
                StampFormat format, ZoneOffset zone, Progress* progress, LineScan scan) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = start_time / kTicksPerMillisecond;
  switch (format) {
    case StampFormat::kTime:
      return StampPieces<StampFormat::kTime>(source, destination, start_milliseconds, zone,
                                             progress, scan);
    case StampFormat::kDated:
      return StampPieces<StampFormat::kDated>(source, destination, start_milliseconds, zone,
                                              progress, scan);
    case StampFormat::kIso:
      return StampPieces<StampFormat::kIso>(source, destination, start_milliseconds, zone, progress,
                                            scan);
    case StampFormat::kIsoUtc:
      return StampPieces<StampFormat::kIsoUtc>(source, destination, start_milliseconds,
                                               NoZoneOffset, progress, scan);
  }
}
