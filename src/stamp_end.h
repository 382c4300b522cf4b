// How a stamping pass ended: what the pass returns and what it carries
// from line to line until it stops.
#pragma once

// How the stamping pass ended, besides its reads and writes.
enum class StampEnd {
  kDone,
  kBeforeFirstDay,   // a timed line's moment, local, lies before 1601-01-01
  kPastLastDay,      // a timed line's moment, UTC or local, lies past 9999-12-31
  kMoreThanOneZero,  // an anchor line, or a restart of the clock, before `watch_until`
};
