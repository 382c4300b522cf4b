// Finding when a trace's relative zero was, from the host's anchor line.
#pragma once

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
  FILETIME latest;  // otherwise the latest moment the anchor may name
};

// The years up to a day after `reference`, the file's last write as local
// time (or, where that cannot be read, the local clock's present moment).
AnchorYear AnchorYearUpTo(const SYSTEMTIME& reference);

// The year `year` and no other.
AnchorYear NamedAnchorYear(uint16_t year);

// Finds the first anchor line that begins in the last kAnchorWindowSize raw
// bytes of `source` and takes the line just before it to have been written at
// the anchor's date and time, in the year `year` gives.
// Only whole lines count: a piece that does not begin a line is neither an
// anchor nor the line before one. Returns false, with `start_time` untouched,
// when there is no anchor, when the first anchor names no moment that
// exists in the years allowed,
// when the line before it is no relative time, or when reading, seeking or
// learning the size fails: `source->read_failed` then tells the last apart.
// Leaves `source` wherever the search stopped.
bool FindTraceStartTime(TextReader* source, const AnchorYear& year, FILETIME* start_time);
