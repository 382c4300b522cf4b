// How a stamping pass ended: what the pass returns and what it carries
// from line to line until it stops, and what it records of the other
// zeros it goes past or stops at.
#pragma once

#include <cstdint>

// The anchor lines before the last that a watched pass went past (see
// StampTrace), the first ones: where each begins in the trace, in raw
// bytes, and where its copy begins in the copy; and where the pass
// stopped at a restart of the clock, or -1.
constexpr int kMostRecordedAnchors = 64;
struct EarlierAnchors {
  int count;
  int64_t offsets[kMostRecordedAnchors];
  int64_t copy_offsets[kMostRecordedAnchors];
  int64_t restart;
};

// How the stamping pass ended, besides its reads and writes.
enum class StampEnd {
  kDone,
  kBeforeFirstDay,   // a timed line's moment, local, lies before 1601-01-01
  kPastLastDay,      // a timed line's moment, UTC or local, lies past 9999-12-31
  kMoreThanOneZero,  // an anchor line, or a restart of the clock, before `watch_until`
};
