// What the stamping pass carries from line to line, and what it does with
// a line it reads in full: the line's relative time, and the watch for a
// sign of a second zero. Only the stamping (stamp.cc) uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clock.h"
#include "stamp_end.h"
#include "stamp_prefix.h"
#include "text_stream.h"
#include "timed_lines.h"

// What the stamping carries from line to line.
struct StampState {
  uint64_t start_milliseconds;  // the trace's zero, UTC
  TimePrefix prefix;
  ZoneText zone_text;  // the zone's offset in ISO 8601
  ZoneCache zone;
  SecondText second;
  StampEnd end;  // other than kDone once the pass is to stop
  // Where the trace has more than one zero, the pass stops at the first
  // sign of it before `watch_until`, or records an earlier anchor in
  // `anchors` (see StampTrace): the reader, to tell where a line begins,
  // the writer, where its copy begins, and the relative time of the timed
  // line before, which is the second of `second` whenever that matches a
  // line.
  const TextReader* reader;
  const TextWriter* writer;
  int64_t watch_until;
  EarlierAnchors* anchors;
  uint32_t previous_second;  // 0 before a dump's first timed line, which no line restarts
  int64_t lines_copied;      // lines begun, where nothing is stamped (CopyUnstamped)
};

// Whether the timed line at `line`, of `relative_time`, shows that the
// DSP clock restarted before the watched part ends, when the pass is to
// stop, the line's offset recorded where the pass records anchors; the
// time is the one before from now on.
bool RestartsWatchedClock(StampState* state, const char* line, uint32_t relative_time);

// Whether the line at `line`, `length` characters long and beginning with
// "H", is an anchor line before the last, its copy to begin at `out` in
// the writer's block. Then the pass is to stop (`state->end`), or where
// the anchor is recorded, goes on with the next dump, whose first timed
// line is read in full and restarts nothing.
bool IsEarlierAnchor(const char* line, size_t length, const char* out, StampState* state);

// IsEarlierAnchor for a line of the whole-line path, whose LF lies in the
// reader's bytes: its length is found here, out of the loop, as few lines
// begin with "H".
bool IsEarlierAnchorAt(const char* line, const char* out, StampState* state);

// Records that the UTC moment `milliseconds` is one no stamp can name:
// past the year 9999, or else, in local time, before 1601.
void RefuseMoment(StampState* state, uint64_t milliseconds);
