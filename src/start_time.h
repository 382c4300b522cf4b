// Finding when a trace's relative zero was, from the host's anchor line.
#pragma once

#include "text_stream.h"
#include "trace_time.h"

// How far from the end of the source the anchor line is looked for.
constexpr int64_t kAnchorWindowSize = 512;

// How far before that window the search looks for the start of the line the
// window begins in, so that the line before the anchor is read whole.
constexpr int64_t kLineStartSearchSize = 2048;

// Finds the first anchor line that begins in the last kAnchorWindowSize raw
// bytes of `source` and takes the line just before it to have been written at
// the anchor's date and time, in the year of `local_now` (the local clock).
// Only whole lines count: a piece that does not begin a line is neither an
// anchor nor the line before one. Returns false, with `start_time` untouched,
// when there is no anchor, when the first anchor names no existing moment,
// when the line before it is no relative time, or when reading, seeking or
// learning the size fails: `source->read_failed` then tells the last apart.
// Leaves `source` wherever the search stopped.
bool FindTraceStartTime(TextReader* source, const SYSTEMTIME& local_now, FILETIME* start_time);
