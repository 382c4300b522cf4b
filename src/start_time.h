// Finding when a trace's relative zero was, from the host's anchor line.
#pragma once

#include "clock.h"
#include "text_stream.h"
#include "trace_time.h"

// How far from the end of the source the anchor line is looked for.
constexpr int64_t kAnchorWindowSize = 512;

// How far before that window the search looks for the start of the line the
// window begins in, so that the line before the anchor is read whole.
constexpr int64_t kLineStartSearchSize = 2048;

// The year of an anchor line, which names none. The host writes the anchor
// when it dumps the trace, so the trace file was last written at or after
// the anchor's moment: of the years in which the anchor's month, day and
// time exist, the anchor is in the one that puts it latest, but not more
// than a day (for clocks that disagree) after the file's time. A trace
// dumped on 31 December and stamped on 2 January is then dated 31 December
// of the year before, and a 29 February anchor of 2028 stays in 2028.
struct AnchorYear {
  uint16_t named;   // --year: this year and no other; 0 when not named
  uint64_t latest;  // otherwise the latest moment the anchor may name, in ticks
};

// Where an anchor's year comes from: named by --year, or judged by the
// file's time or, where that cannot be read, by the local clock.
enum class YearSource { kNamed, kFileTime, kClock };

// The years up to a day after `reference`, the file's last write as local
// time (or, where that cannot be read, the local clock's present moment).
AnchorYear AnchorYearUpTo(const CalendarTime& reference);

// The year `year` and no other.
AnchorYear NamedAnchorYear(uint16_t year);

// What the anchor search found, or why it found no start time.
enum class AnchorStatus {
  kFound,
  kReadFailed,         // reading or seeking failed: source->error says why
  kSourceGotShorter,   // the source ended before the size it was searched at
  kNoAnchor,           // no anchor line begins in the window
  kNoSuchMoment,       // the anchor's date and time exist in no year allowed
  kBeforeFirstDay,     // the trace would start before the clock's first day
  kNoLineBefore,       // the anchor is the trace's first line
  kLineBeforeTooLong,  // the line before is longer than a piece: it cannot be read whole
  kNoRelativeTime,     // the line before holds no relative time
};

// The anchor, and the start time it gives.
struct TraceAnchor {
  uint64_t start_time;  // the UTC moment of the trace's relative zero, in ticks
  uint64_t moment;      // the anchor's local date and time, in the year found, in ticks
  // How the zone's clocks showed that local time, and the moments it names:
  // the later is taken, or with `earlier` the earlier.
  LocalTimeReading reading;
  bool earlier;
  AnchorFields fields;
  int64_t offset;              // where the anchor line begins, in raw bytes
  char line[kMaxPieceLength];  // the anchor line as read, without its line end
  size_t line_length;
  // With kNoRelativeTime: the line before begins with a stamp of this
  // tool's, as in a copy it wrote.
  bool line_before_stamped;
};

// Where the last anchor line that begins before the raw offset `before`
// stands: its line, from 1, and its offset; line 0 where there is none.
struct AnchorAbove {
  int64_t line;
  int64_t offset;
};

// Reads `source` from its start to find it: for a trace whose window
// holds no anchor, to say where one is. A read failure is left in
// `source->error`.
AnchorAbove FindLastAnchorBefore(TextReader* source, int64_t before);

// Whether the line `text`, `length` characters, begins with a stamp of
// this tool's in any of its forms and then holds a relative time, as the
// lines of a copy it wrote do.
bool BeginsWithStamp(const char* text, size_t length);

// The local date and time of an anchor of `fields` in the year `year`
// gives, in ticks, into `*moment`; false when they name no moment in any
// year allowed.
bool AnchorMoment(const AnchorFields& fields, const AnchorYear& year, uint64_t* moment);

// Finds the first anchor line that begins in the last kAnchorWindowSize raw
// bytes of `source`, whose size is `size`, and takes the line just before it to have been written
// at the anchor's date and time, in the year `year` gives, as local time in `zone` (the later
// moment, where the clocks went back and it names two or went forward past it, or with
// `earlier` the earlier). Only whole lines count: a piece that does
// not begin a line is neither an anchor nor the line before one. Fills `anchor` when it gives
// kFound; from kNoSuchMoment on, `anchor->fields`, `offset` and `line` tell which anchor was meant.
// Leaves `source` wherever the search stopped.
AnchorStatus FindTraceStartTime(TextReader* source, int64_t size, const AnchorYear& year,
                                const TimeZone& zone, bool earlier, TraceAnchor* anchor);
