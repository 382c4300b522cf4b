#include "stamp.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "chunks.h"
#include "stamp_lines.h"
#include "stamp_prefix.h"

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

// The room a line needs in the block being filled: its stamp, its text
// copied in steps of 64 bytes, and its line end stored as four bytes.
static_assert(sizeof(SixteenBytes) == kMaxPrefixLength);
static_assert(kWriteRoom >= 3 * kMaxPrefixLength + (kMaxPieceLength + 63) / 64 * 64 + 4);
// The prefetches stay inside the block too.
static_assert(kWriteRoom >= kPrefetchDistance + 2 * kCacheLine);

// Queues a stamp (`lead`, `prefix` and `tail`, as PutStamp stores them) and
// then `piece`, whose closing LF, if it has one, goes out as CR LF. A piece
// holds no other LF, so nothing needs searching. Inline, as it runs once a
// line.
[[gnu::always_inline]] inline void WriteStampedPiece(TextWriter* writer, SixteenBytes prefix,
                                                     size_t prefix_length, const Piece& piece,
                                                     SixteenBytes lead = {}, size_t lead_length = 0,
                                                     SixteenBytes tail = {},
                                                     size_t tail_length = 0) {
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

// The first byte of `line`, read from memory once more: the compiler would
// otherwise load it into a register for the blank test too, where the test
// can compare it in memory (g++ 12: 0.9 instructions more on every line,
// 1.3 % of a run; bench/README.md).
inline char FirstByteAgain(const char* line) { return *static_cast<const volatile char*>(line); }

// A line of `length` characters at `line`, beginning with a blank, that
// is not the usual timed line in the second of the one before: read in
// full, and stamped at `out` when it is timed. Returns where its text goes.
// Out of line: it runs once a second, and for lines that begin with a blank
// and hold no relative time (hex dumps).
template <StampFormat kFormat>
[[gnu::noinline]] char* StampOtherLine(const char* line, size_t length, char* out,
                                       StampState* state) {
  uint32_t relative_time;
  if (!ReadTimeOfLine(line, length, state->start_milliseconds, &state->second, &relative_time) ||
      RestartsWatchedClock(state, line, relative_time)) {
    return out;
  }
  const uint64_t milliseconds = state->start_milliseconds + relative_time;
  if (!SetTimePrefix<kFormat>(&state->prefix, milliseconds, &state->zone, &state->zone_text)) {
    RefuseMoment(state, milliseconds);
    return out;
  }
  return PutTimePrefix<kFormat>(out, state->prefix, state->zone_text);
}

// A timed line in the relative second of the one before whose moment,
// `milliseconds` into that second, lies in another second of the clock
// than the prefix's (a trace's zero need not start a second): stamped at
// `out` with the prefix made for it. Returns where the line's text goes.
// Out of line: it runs about once a second.
template <StampFormat kFormat>
[[gnu::noinline]] char* StampInAnotherSecond(char* out, uint32_t milliseconds, StampState* state) {
  const uint64_t moment = state->second.start + milliseconds;
  if (!StartSecond<kFormat>(&state->prefix, moment, &state->zone, &state->zone_text)) {
    RefuseMoment(state, moment);
    return out;
  }
  return PutTimePrefix<kFormat>(out, state->prefix, state->zone_text);
}

// The general way, one piece at a time: any piece, at any place. Without
// `kStamps`, every piece is copied unstamped.
template <StampFormat kFormat, bool kStamps>
[[gnu::always_inline]] inline void StampPiece(const Piece& piece, TextWriter* destination,
                                              StampState* state) {
  using Layout = StampLayout<kFormat>;
  uint32_t relative_time;
  if (!kStamps) {
    if (piece.begins_line) ++state->lines_copied;
    WriteStampedPiece(destination, {}, 0, piece);
  } else if (IsTimedLine(piece, &relative_time)) {
    // The quick way matches no line by the second it knew, so that the next
    // line is read in full, and compared with this one.
    state->second.text = kNoSecondText.text;
    state->second.mask = kNoSecondText.mask;
    if (RestartsWatchedClock(state, piece.text, relative_time)) return;
    const uint64_t milliseconds = state->start_milliseconds + relative_time;
    if (!SetTimePrefix<kFormat>(&state->prefix, milliseconds, &state->zone, &state->zone_text)) {
      RefuseMoment(state, milliseconds);
      return;
    }
    WriteStampedPiece(destination, LoadWords(state->prefix.text), Layout::kTimeLength, piece,
                      LoadWords(state->prefix.date), Layout::kLeadLength,
                      LoadWords(state->zone_text.text), Layout::ZoneLength(state->zone_text));
  } else if (!(piece.begins_line && piece.text[0] == 'H' &&
               IsEarlierAnchor(piece.text, piece.length, RoomToWrite(destination), state) &&
               state->end != StampEnd::kDone)) {
    WriteStampedPiece(destination, {}, 0, piece);
  }
}

// Queues the bytes written up to `out`, a block's worth and more, and
// gives where the next line goes. Out of line: it runs once a block.
[[gnu::noinline]] char* CommitFullBlock(TextWriter* destination, char* out) {
  CommitWritten(destination, out);
  return RoomToWrite(destination);
}

// The characters of the line at `line` whose LF is `line_feed` bytes on,
// without that LF: a CR LF pair is the line's end as a LF alone is. The
// byte before the LF is found back from it: for an empty line that is the
// byte before the line, and `line_feed - 1` would wrap.
[[gnu::always_inline]] inline size_t LineLength(const char* line, size_t line_feed) {
  const char* const end = line + line_feed;
  return line_feed - (end[-1] == '\r' ? 1 : 0);
}

// Where the quick way has got to: the next line, and where its copy goes.
struct Positions {
  const char* line;
  char* out;
};

// A line of 64 characters or more at `at.line`, the 64 bytes from it
// holding no LF: when it ends within kMaxPieceLength characters and before
// `end`, stamps it at `at.out` as StampWholeLines stamps the others and
// gives the positions past it. Otherwise gives `at` as it was, and leaves
// the line to be cut into pieces.
template <StampFormat kFormat, bool kStamps, class Chunks>
[[gnu::always_inline]] inline Positions StampLongLineWith(Positions at, const char* end,
                                                          StampState* state) {
  const char* const text = at.line;
  size_t line_feed = 64;
  for (;;) {
    if (line_feed >= kMaxPieceLength || text + line_feed + 64 > end) return at;
    const unsigned found = Chunks::FirstLineFeed(Chunks::Load(text + line_feed));
    line_feed += found;
    if (found < 64) break;
  }
  if (line_feed >= kMaxPieceLength) return at;
  const size_t length = LineLength(text, line_feed);
  char* target = at.out;
  if (!kStamps) {
    // Copied as it stands, whatever it begins with.
  } else if (text[0] == ' ') {
    target = StampOtherLine<kFormat>(text, length + 1, target, state);
    if (state->end != StampEnd::kDone) return at;
  } else if (text[0] == 'H' && IsEarlierAnchor(text, length + 1, target, state) &&
             state->end != StampEnd::kDone) {
    return at;
  }
  for (size_t done = 0; done < length; done += 64) {
    Chunks::Store(target + done, Chunks::Load(text + done));
  }
  StoreFourBytes(target + length, 0x0A0D);
  if constexpr (!kStamps) ++state->lines_copied;
  return {text + line_feed + 1, target + length + 2};
}

// StampLongLineWith out of line, as such lines are few (hex dumps,
// separators); the AVX2 one, below, compiled for AVX2.
template <StampFormat kFormat, bool kStamps, class Chunks>
[[gnu::noinline]] Positions StampLongLine(Positions at, const char* end, StampState* state) {
  return StampLongLineWith<kFormat, kStamps, Chunks>(at, end, state);
}

#if defined(__x86_64__)
template <StampFormat kFormat, bool kStamps>
[[gnu::noinline, gnu::target("avx2,bmi"), gnu::flatten]] Positions StampLongLineAvx2(
    Positions at, const char* end, StampState* state) {
  return StampLongLineWith<kFormat, kStamps, Avx2Chunks>(at, end, state);
}
#endif

// The quick way, for whole lines in the middle of the bytes read: stamps
// lines from the start of a line for as long as each ends within
// kMaxPieceLength characters and 64 bytes of it are still read, and leaves
// the rest to StampPiece. Each such line is one piece, and comes out as
// StampPiece would write it. A line's first 64 bytes are loaded once: the
// same registers give its end and its copy. The positions, the second's
// text and the time of day stay in registers from line to line, each a
// plain value of its own; a timed line in the second of the one before has
// only its milliseconds read, and everything else is out of line. The ends
// of the bytes read and of the block are looked at once for as many lines
// as surely fit.
template <StampFormat kFormat, bool kStamps, class Chunks>
[[gnu::always_inline]] inline void StampWholeLines(TextReader* source, TextWriter* destination,
                                                   StampState* state) {
  using Layout = StampLayout<kFormat>;
  // Each line reads the byte before its LF, which for an empty line is the
  // one before the line: the LF that ended the line before, once at least
  // one line of these bytes has been handed out.
  if (source->begin == 0 || source->end - source->begin < 64) return;
  Positions at = {source->buffer + source->begin, RoomToWrite(destination)};
  // The last place a line may start: its 64 bytes are read.
  const char* const last_start = source->buffer + source->end - 64;
  char* block_end = destination->block + kWriteBlockSize;
  // The second's text, and from its start to the prefix's second's (a
  // difference that wraps around), for a line's milliseconds to be added to.
  uint64_t key_text, key_mask, key_to_prefix;
  size_t key_length;
  uint64_t time_of_day;  // "HH:MM:SS" of the prefix
  // After a call that changes them in `state`. The loop only reads them,
  // and never stores them back: a call that read the whole prefix just
  // after a narrower store into it would wait for that store to reach the
  // cache, behind all the copy's stores before it.
  const auto take_back = [&] {
    key_text = state->second.text;
    key_mask = state->second.mask;
    key_length = state->second.length;
    key_to_prefix = state->second.start - state->prefix.second_start;
    time_of_day = state->prefix.text.low;
    // The quick way writes an offset of hours and minutes; one with
    // seconds, as zones had before standard time, takes the full way.
    if constexpr (kFormat == StampFormat::kIso) {
      if (state->zone_text.length != Layout::kZoneLength) {
        key_text = kNoSecondText.text;
        key_mask = kNoSecondText.mask;
      }
    }
  };
  // A short line takes at most 64 bytes of the bytes read and gives at most
  // kMostShortLineOut of the copy (its stamp, 63 characters and CR LF).
  constexpr size_t kMostShortLineOut = 128;
  static_assert(kMostShortLineOut >= Layout::kLength + 63 + 2);
  take_back();
  // A long line, at `*line` with its copy at `*out`: stamped out of line,
  // and both moved past it; false when it is left to be cut into pieces.
  const auto stamp_long_line = [&](const char** line, char** out) {
    const Positions before = {*line, *out};
    Positions after;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Chunks, Avx2Chunks>) {
      after = StampLongLineAvx2<kFormat, kStamps>(before, last_start + 64, state);
    } else
#endif
    {
      after = StampLongLine<kFormat, kStamps, Chunks>(before, last_start + 64, state);
    }
    take_back();
    *line = after.line;
    *out = after.out;
    return after.line != before.line;
  };
  bool going = true;
  while (going && at.line <= last_start) {
    if (at.out >= block_end) {
      at.out = CommitFullBlock(destination, at.out);
      block_end = destination->block + kWriteBlockSize;
      if (Failed(destination->error)) break;
    }
    // Lines that surely start within the bytes read and before the block's end.
    size_t lines = std::min(static_cast<size_t>(last_start - at.line) / 64 + 1,
                            static_cast<size_t>(block_end - at.out - 1) / kMostShortLineOut + 1);
    const char* line = at.line;
    char* out = at.out;
    for (; lines > 0; --lines) {
      typename Chunks::Bytes bytes = Chunks::Load(line);
      char* const line_out = out;
      // Where a processor's comparisons overwrite what they compare (SSE2),
      // the line's bytes are searched once they are stored, and so the
      // search takes their registers; elsewhere, first.
      size_t line_feed = 0;
      size_t length = 0;
      if constexpr (!Chunks::kSearchesInPlace) {
        line_feed = Chunks::FirstLineFeed(bytes);
        if (line_feed == 64) [[unlikely]] {
          going = stamp_long_line(&line, &out);
          break;
        }
        length = LineLength(line, line_feed);
      }
      PrefetchForWriting(out + kPrefetchDistance);
      PrefetchForWriting(out + kPrefetchDistance + kCacheLine);
      if (!kStamps) {
        // Copied as it stands, whatever it begins with.
      } else if (line[0] == ' ') {
        const uint32_t digits = LoadFourBytes(line + key_length) ^ 0x30303030u;
        if ((LoadEightBytes(line) & key_mask) == key_text && AreThreeDigits(digits)) [[likely]] {
          const uint32_t milliseconds = JoinThreeDigits(digits);
          const uint64_t into_second = key_to_prefix + milliseconds;
          if (into_second < 1000) [[likely]] {
            const SixteenBytes time = ReplaceMilliseconds({time_of_day, 0}, into_second);
            // The date and the offset change once in a day or a season: long
            // since in the cache, they are loaded as they come.
            out = PutStamp(out, state->prefix.date, Layout::kLeadLength, time, Layout::kTimeLength,
                           state->zone_text.text, Layout::kZoneLength);
          } else {
            out = StampInAnotherSecond<kFormat>(out, milliseconds, state);
            if (state->end != StampEnd::kDone) [[unlikely]] {
              going = false;
              break;
            }
            take_back();
            // Loaded again rather than kept across the call.
            bytes = Chunks::Load(line);
          }
        } else {
          // A long line, whose end is not yet known here, is read in full on
          // its own way below.
          size_t line_length = length;
          if constexpr (Chunks::kSearchesInPlace) {
            const size_t end = Chunks::FirstLineFeed(bytes);
            line_length = end < 64 ? LineLength(line, end) : kMaxPieceLength;
          }
          if (line_length < kMaxPieceLength) {
            out = StampOtherLine<kFormat>(line, line_length + 1, out, state);
            if (state->end != StampEnd::kDone) [[unlikely]] {
              going = false;
              break;
            }
            take_back();
          }
          bytes = Chunks::Load(line);
        }
      } else if (FirstByteAgain(line) == 'H' && IsEarlierAnchorAt(line, out, state)) [[unlikely]] {
        if (state->end != StampEnd::kDone) {
          going = false;
          break;
        }
        // Recorded: the next dump's first timed line is read in full.
        take_back();
        bytes = Chunks::Load(line);
      }
      if constexpr (Chunks::kSearchesInPlace) {
        line_feed = Chunks::StoreThenFindLineFeed(out, bytes);
        if (line_feed == 64) [[unlikely]] {
          out = line_out;
          going = stamp_long_line(&line, &out);
          break;
        }
        length = LineLength(line, line_feed);
      } else {
        Chunks::Store(out, bytes);
      }
      StoreFourBytes(out + length, 0x0A0D);
      out += length + 2;
      line += line_feed + 1;
      if constexpr (!kStamps) ++state->lines_copied;
    }
    at = {line, out};
  }
  source->begin = static_cast<size_t>(at.line - source->buffer);
  CommitWritten(destination, at.out);
}

// StampWholeLines with each way of finding line ends, everything it calls
// but the rare paths inlined into it, each a function of its own so that
// the AVX2 one alone is compiled for AVX2.
template <StampFormat kFormat, bool kStamps, class Chunks>
[[gnu::flatten]] void StampWholeLinesWith(TextReader* source, TextWriter* destination,
                                          StampState* state) {
  StampWholeLines<kFormat, kStamps, Chunks>(source, destination, state);
}

#if defined(__x86_64__)
template <StampFormat kFormat, bool kStamps>
[[gnu::target("avx2,bmi"), gnu::flatten]] void StampWholeLinesWithAvx2(TextReader* source,
                                                                       TextWriter* destination,
                                                                       StampState* state) {
  StampWholeLines<kFormat, kStamps, Avx2Chunks>(source, destination, state);
}
#endif

using WholeLinesStamper = void (*)(TextReader*, TextWriter*, StampState*);

template <StampFormat kFormat, bool kStamps>
WholeLinesStamper ChooseWholeLinesStamper(LineScan scan) {
  switch (scan) {
    case LineScan::kPieceByPiece:
      return nullptr;
    case LineScan::kPortable:
      return StampWholeLinesWith<kFormat, kStamps, PortableChunks>;
#if defined(__x86_64__)
    case LineScan::kSse2:
      return StampWholeLinesWith<kFormat, kStamps, Sse2Chunks>;
    case LineScan::kAvx2:
      return StampWholeLinesWithAvx2<kFormat, kStamps>;
#endif
#if defined(__ARM_NEON)
    case LineScan::kNeon:
      return StampWholeLinesWith<kFormat, kStamps, NeonChunks>;
#endif
    default:
      return nullptr;
  }
}

// Tells `progress`, when not null, how far `source` has read, once a block.
void TellProgress(const TextReader& source, Progress* progress, int64_t* next_at) {
  if (source.bytes_read >= *next_at && progress != nullptr) {
    ShowProgress(progress, source.bytes_read);
    *next_at = source.bytes_read + static_cast<int64_t>(kReadBlockSize);
  }
}

// The loop itself, once for each format, so that the usual copy pays
// nothing for the others; and once, without `kStamps`, for lines that no
// anchor places, copied unstamped and counted into `*lines_copied`.
template <StampFormat kFormat, bool kStamps = true>
StampEnd StampPieces(TextReader* source, TextWriter* destination, uint64_t start_milliseconds,
                     const TimeZone& zone, int64_t watch_until, Progress* progress, LineScan scan,
                     EarlierAnchors* anchors, int64_t* lines_copied = nullptr) {
  const WholeLinesStamper stamp_whole_lines = ChooseWholeLinesStamper<kFormat, kStamps>(scan);
  const StampState start = {start_milliseconds, kNoTimePrefix,   kNoZoneText, StartZoneCache(zone),
                            kNoSecondText,      StampEnd::kDone, source,      destination,
                            watch_until,        anchors,         0,           0};
  StampState state = start;
  int64_t next_progress_at = 0;
  Piece piece;
  if (ReadByteOrderMark(source, &piece)) WriteStampedPiece(destination, {}, 0, piece);
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!Failed(destination->error)) {
    if (stamp_whole_lines != nullptr && source->at_line_start) {
      stamp_whole_lines(source, destination, &state);
      if (Failed(destination->error) || state.end != StampEnd::kDone) break;
    }
    if (!ReadPiece(source, &piece)) break;
    StampPiece<kFormat, kStamps>(piece, destination, &state);
    if (state.end != StampEnd::kDone) break;
    TellProgress(*source, progress, &next_progress_at);
  }
  if (lines_copied != nullptr) *lines_copied = state.lines_copied;
  return state.end;
}

}  // namespace

int64_t CopyUnstamped(TextReader* source, TextWriter* destination, Progress* progress,
                      LineScan scan) {
  int64_t lines = 0;
  StampPieces<StampFormat::kTime, false>(source, destination, 0, UtcZone(), -1, progress, scan,
                                         nullptr, &lines);
  return lines;
}

StampEnd StampTrace(TextReader* source, TextWriter* destination, uint64_t start_time,
                    StampFormat format, const TimeZone& zone, int64_t watch_until,
                    Progress* progress, LineScan scan, EarlierAnchors* anchors) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = start_time / kTicksPerMillisecond;
  switch (format) {
    case StampFormat::kTime:
      return StampPieces<StampFormat::kTime>(source, destination, start_milliseconds, zone,
                                             watch_until, progress, scan, anchors);
    case StampFormat::kDated:
      return StampPieces<StampFormat::kDated>(source, destination, start_milliseconds, zone,
                                              watch_until, progress, scan, anchors);
    case StampFormat::kIso:
      return StampPieces<StampFormat::kIso>(source, destination, start_milliseconds, zone,
                                            watch_until, progress, scan, anchors);
    case StampFormat::kIsoUtc:
      return StampPieces<StampFormat::kIsoUtc>(source, destination, start_milliseconds, UtcZone(),
                                               watch_until, progress, scan, anchors);
  }
  return StampEnd::kDone;
}
