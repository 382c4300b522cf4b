// What makes a line timed, and when a timed line restarted the DSP clock:
// the rules the stamping pass and the survey of a trace both follow.
#pragma once

#include <cstdint>

#include "text_stream.h"
#include "trace_time.h"

// Whether `piece` is a timed line: one that begins a line with a blank and
// a relative time, read up to its first NUL byte; `*relative_time` is then
// that time. Inline, as it runs once a line.
[[gnu::always_inline]] inline bool IsTimedLine(const Piece& piece, uint32_t* relative_time) {
  return piece.begins_line && piece.text[0] == ' ' &&
         ParseRelativeTime(piece.text, piece.length, relative_time);
}

// Whether a timed line of relative time `relative_time` after one of
// `previous` restarted the DSP clock: its second lies two whole seconds or
// more before the second of the one before, and less than half as far from
// the zero. A clock that starts again goes back towards its zero; a line
// that a deferred task logs late (seconds, even minutes, in a long trace)
// or tasks that log out of order step back less than that.
inline bool RestartsTheClock(uint32_t previous, uint32_t relative_time) {
  const uint32_t previous_second = previous / 1000;
  const uint32_t second = relative_time / 1000;
  return second + 2 <= previous_second && 2 * second < previous_second;
}
