// Trace timestamps: the relative times of timed lines, the host's anchor line,
// and the time of day written before each timed line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_words.h"
#include "clock.h"

// The time prefix of a stamped line: "HH:MM:SS.mmm" and one blank.
constexpr size_t kTimePrefixLength = 13;

// Formatted input with the rules of the C library's scanf family, restricted
// to what the trace patterns use: white space in `pattern` matches any run of
// white space (0x09 to 0x0D and 0x20) in the text, "%d" reads an optional sign
// and decimal digits into 32 bits that wrap without error, and any other
// pattern character must match the text exactly. The text ends at `length` or
// at its first NUL byte, whichever comes first. Stores each converted integer
// in `values` (which must hold as many as the pattern has) and returns how
// many were converted, or -1 when the text ended before the first conversion.
int ScanFormatted(const char* text, size_t length, const char* pattern, uint32_t* values);

// Reads a relative time as ScanFormatted reads " %d:%d.%d " from the first
// character of `text`, each field taken modulo 65,536. Returns false unless
// all three fields convert; `*milliseconds` is then
// (minutes * 60 + seconds) * 1000 + millis.
bool ScanRelativeTime(const char* text, size_t length, uint32_t* milliseconds);

// For each byte b of `bytes`, the top bit of the same byte is set when b is no
// decimal digit. Carries can set wrong bits, but only above a byte that is
// rightly marked, so the lowest mark is always true.
inline uint64_t MarkNonDigits(uint64_t bytes) {
  const uint64_t values = bytes ^ 0x3030303030303030u;  // digits become 0 to 9
  return ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
}

// Whether the text at `minutes` has the shape nearly every relative time
// has: one to seven digits of minutes, ':', two digits of seconds, '.',
// three digits of milliseconds and then no digit. Gives the number of
// digits of minutes, with the eight bytes from the first (`*minute_bytes`)
// and the eight from the ':' (`*rest`); 0 when the shape is not there.
// Reads sixteen bytes.
[[gnu::always_inline]] inline int MatchUsualShape(const char* minutes, uint64_t* minute_bytes,
                                                  uint64_t* rest) {
  *minute_bytes = LoadEightBytes(minutes);
  const int minute_digits = __builtin_ctzll(MarkNonDigits(*minute_bytes) | (uint64_t{1} << 63)) / 8;
  // ":SS.mmm" and a byte that is no digit, read as eight bytes at once.
  *rest = LoadEightBytes(minutes + minute_digits);
  const uint64_t marks = MarkNonDigits(*rest);
  const bool usual = minute_digits > 0 && minute_digits < 8 &&
                     (*rest & 0xFF0000FFu) == 0x2E00003Au &&
                     (marks & 0x8080808000808000u) == 0x8000000000000000u;
  return usual ? minute_digits : 0;
}

// The relative time, in milliseconds, of a usual shape that
// MatchUsualShape found with `minute_digits` digits of minutes and the
// bytes it gave.
[[gnu::always_inline]] inline uint32_t UsualShapeMilliseconds(uint64_t minute_bytes, uint64_t rest,
                                                              int minute_digits) {
  // Each multiplication joins neighbouring groups of digits into one
  // number, the first digit being the most significant: pairs, then
  // fours, then all eight. Minutes are moved to the top, behind zeros.
  uint64_t value = (minute_bytes ^ 0x3030303030303030u) << (64 - 8 * minute_digits);
  value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFu;
  value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFu;
  value = (value * 10000 + (value >> 32)) & 0xFFFFFFFFu;
  // In ":SS.mmm" the same step joins S and S, and the first two m; the
  // separators are cleared first, so that nothing carries into them.
  const uint64_t digits = (rest ^ 0x3030303030303030u) & 0x00FFFFFF00FFFF00u;
  const uint64_t pairs = digits * 10 + (digits >> 8);
  const uint32_t seconds = static_cast<uint32_t>((pairs >> 8) & 0xFF);
  const uint32_t millis =
      static_cast<uint32_t>(((pairs >> 32) & 0xFF) * 10 + ((digits >> 48) & 0xFF));
  return ((static_cast<uint32_t>(value) & 0xFFFF) * 60 + seconds) * 1000 + millis;
}

// ScanRelativeTime, with a shortcut for the shape nearly every timed line
// has, inline as it runs once a line: an optional blank and the usual shape
// (MatchUsualShape), with sixteen bytes or more to the end of the piece. On
// that shape the full scanner reads the same numbers. A leading blank is not
// required here; callers that need one check for it.
[[gnu::always_inline]] inline bool ParseRelativeTime(const char* text, size_t length,
                                                     uint32_t* milliseconds) {
  const size_t start = length > 0 && text[0] == ' ' ? 1 : 0;
  if (length >= start + 16) {
    uint64_t minute_bytes, rest;
    const int minute_digits = MatchUsualShape(text + start, &minute_bytes, &rest);
    if (minute_digits > 0) {
      *milliseconds = UsualShapeMilliseconds(minute_bytes, rest, minute_digits);
      return true;
    }
  }
  return ScanRelativeTime(text, length, milliseconds);
}

// The fields of the host's anchor line, each taken modulo 65,536.
struct AnchorFields {
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Reads "Host trace dump timestamp is %d/%d %d:%d:%d.%d" from the first
// character of `text`. Returns false unless all six fields convert.
bool ParseAnchorLine(const char* text, size_t length, AnchorFields* fields);

// The time of day of `ticks` as "HH:MM:SS.mmm " (kTimePrefixLength bytes,
// then three bytes of no meaning): the same hour, minute, second and
// milliseconds that FileTimeToSystemTime gives, without the calendar work
// for the date. Built in registers, so that it can be written out with two
// stores and nothing is read back from memory.
SixteenBytes FormatTimeOfDay(uint64_t ticks);

// The same time of day with its milliseconds (bytes 9 to 11) replaced by
// the three digits of `milliseconds`, which is below 1,000.
inline SixteenBytes ReplaceMilliseconds(SixteenBytes prefix, uint64_t milliseconds) {
  // Bytes 8 to 15 of every time of day, ".mmm " and three NUL bytes, for
  // each of the thousand milliseconds: looked up rather than divided out.
  struct Fractions {
    uint64_t text[1000];
    constexpr Fractions() : text() {
      for (uint32_t i = 0; i < 1000; ++i) {
        text[i] = uint64_t{'.'} | uint64_t{'0' + i / 100} << 8 | uint64_t{'0' + i / 10 % 10} << 16 |
                  uint64_t{'0' + i % 10} << 24 | uint64_t{' '} << 32;
      }
    }
  };
  static constexpr Fractions kFractions;
  prefix.high = kFractions.text[milliseconds];
  return prefix;
}

// The same time of day with its seconds (bytes 6 and 7) replaced by the
// two digits of `second`, below 60, and its milliseconds by those of
// `milliseconds`, below 1,000: a new second within the same minute.
inline SixteenBytes ReplaceSecond(SixteenBytes prefix, uint32_t second, uint32_t milliseconds) {
  struct SecondTexts {
    uint64_t text[60];
    constexpr SecondTexts() : text() {
      for (uint32_t i = 0; i < 60; ++i) {
        text[i] = uint64_t{'0' + i / 10} << 48 | uint64_t{'0' + i % 10} << 56;
      }
    }
  };
  static constexpr SecondTexts kSecondTexts;
  prefix.low = (prefix.low & 0x0000FFFFFFFFFFFFu) | kSecondTexts.text[second];
  return ReplaceMilliseconds(prefix, milliseconds);
}
