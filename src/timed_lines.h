// What makes a line timed, and when a timed line restarted the DSP clock:
// the rules the stamping pass and the survey of a trace both follow, and
// the quick way both read a timed line in the second of the one before.
#pragma once

#include <cstddef>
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

// Whether `digits`, four bytes of text as LoadFourBytes reads them with
// each byte's '0' taken away, are three digits and then a byte that is no
// digit. The top bit of each byte that is no digit, as MarkNonDigits marks
// them, written out here on four bytes, which a four-byte MarkNonDigits did
// in more instructions: exact for these bytes, as a wrong mark needs a
// carry from a byte below that is no digit.
[[gnu::always_inline]] inline bool AreThreeDigits(uint32_t digits) {
  return (((digits + 0x76767676u) | digits) & 0x80808080u) == 0x80000000u;
}

// The number of three digits that AreThreeDigits found: the first two
// looked up, by their low four bits each (which keeps the table small
// whatever the bytes), and the third added.
[[gnu::always_inline]] inline uint32_t JoinThreeDigits(uint32_t digits) {
  struct TwoDigits {
    uint16_t value[0x0F0F + 1];
    constexpr TwoDigits() : value() {
      for (uint32_t first = 0; first < 10; ++first) {
        for (uint32_t second = 0; second < 10; ++second) {
          value[first | second << 8] = static_cast<uint16_t>(first * 100 + second * 10);
        }
      }
    }
  };
  static constexpr TwoDigits kTwoDigits;
  return kTwoDigits.value[digits & 0x0F0F] + (digits >> 16 & 0xFF);
}

// Whether the line `text`, `length` characters long (as its piece would
// be) and beginning with a blank, is a timed line, and its relative time;
// a relative time of the usual shape becomes `*second`, for a trace whose
// zero is `start_milliseconds`. Reads seventeen bytes, past a shorter line:
// the usual shape, where it is found, ends before the line does, as a LF
// is no part of it.
bool ReadTimeOfLine(const char* text, size_t length, uint64_t start_milliseconds,
                    SecondText* second, uint32_t* relative_time);
