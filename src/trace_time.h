// Trace timestamps: the relative times of timed lines, the host's anchor line,
// and the clock that turns calendar records into 100 ns ticks and back.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// The Windows clock records, laid out as the Windows kernel lays them out.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;  // 1 to 12
  uint16_t wDayOfWeek;  // 0 is Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
#endif

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kMillisecondsPerDay = 86400000;

// The time prefix of a stamped line: "HH:MM:SS.mmm" and one blank.
constexpr size_t kTimePrefixLength = 13;

uint64_t FileTimeToTicks(const FILETIME& file_time);
FILETIME TicksToFileTime(uint64_t ticks);

// Plain Gregorian arithmetic on ticks of 100 ns counted from 1 January 1601,
// the epoch the Windows kernel uses, with no time zone and no daylight saving.
// Records the kernel would reject (a month outside 1 to 12, a day the month
// does not have, an hour above 23, a minute or second above 59, milliseconds
// above 999, a year before 1601 or after 30827) give false and leave
// `file_time` as it was. wDayOfWeek is not read.
bool GregorianSystemTimeToFileTime(const SYSTEMTIME& time, FILETIME* file_time);

// The inverse, filling wDayOfWeek too. Tick counts of 2^63 and above (past
// the year 30827) give false and leave `time` as it was.
bool GregorianFileTimeToSystemTime(const FILETIME& file_time, SYSTEMTIME* time);

#ifndef _WIN32
// Off Windows these stand in for the kernel's clock services of the same names.

// The local date and time of day, read from the system clock.
void GetLocalTime(SYSTEMTIME* now);

inline bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* file_time) {
  return GregorianSystemTimeToFileTime(*time, file_time);
}

inline bool FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* time) {
  return GregorianFileTimeToSystemTime(*file_time, time);
}
#endif

// Formatted input with the rules of the C library's scanf family, restricted
// to what the trace patterns use: white space in `pattern` matches any run of
// white space (0x09 to 0x0D and 0x20) in the text, "%d" reads an optional sign
// and decimal digits into 32 bits that wrap without error, and any other
// pattern character must match the text exactly. The text ends at `length` or
// at its first NUL byte, whichever comes first. Stores each converted integer
// in `values` (which must hold as many as the pattern has) and returns how
// many were converted, or -1 when the text ended before the first conversion.
int ScanFormatted(const char* text, size_t length, const char* pattern,
                  uint32_t* values);

// Reads a relative time with the full scanner: " %d:%d.%d " from the first
// character of `text`, each field taken modulo 65,536. Returns false unless
// all three fields convert; `*milliseconds` is then
// (minutes * 60 + seconds) * 1000 + millis.
bool ScanRelativeTime(const char* text, size_t length, uint32_t* milliseconds);

// Eight bytes from `p` as one number, the first byte in the lowest bits.
inline uint64_t LoadEightBytes(const char* p) {
  uint64_t bytes;
  memcpy(&bytes, p, sizeof(bytes));
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return bytes;
}

// For each byte b of `bytes`, the top bit of the same byte is set when b is no
// decimal digit. Carries can set wrong bits, but only above a byte that is
// rightly marked, so the lowest mark is always true.
inline uint64_t MarkNonDigits(uint64_t bytes) {
  const uint64_t values = bytes ^ 0x3030303030303030u;  // digits become 0 to 9
  return ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
}

// ScanRelativeTime, with a shortcut for the shape nearly every timed line
// has, inline as it runs once a line: an optional blank, one to seven digits
// of minutes, ':', two digits of seconds, '.', three digits of milliseconds
// and then no digit, with sixteen bytes or more to the end of the piece. On
// that shape the full scanner reads the same numbers. A leading blank is not
// required here; callers that need one check for it.
[[gnu::always_inline]] inline bool ParseRelativeTime(const char* text, size_t length,
                                                uint32_t* milliseconds) {
  const size_t start = length > 0 && text[0] == ' ' ? 1 : 0;
  if (length >= start + 16) {
    const char* const minutes = text + start;
    const uint64_t minute_bytes = LoadEightBytes(minutes);
    const int minute_digits = __builtin_ctzll(MarkNonDigits(minute_bytes) | (uint64_t{1} << 63)) / 8;
    // ":SS.mmm" and a byte that is no digit, read as eight bytes at once.
    const uint64_t rest = LoadEightBytes(minutes + minute_digits);
    const uint64_t marks = MarkNonDigits(rest);
    if (minute_digits > 0 && minute_digits < 8 && (rest & 0xFF0000FFu) == 0x2E00003Au &&
        (marks & 0x8080808000808000u) == 0x8000000000000000u) {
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
      *milliseconds = ((static_cast<uint32_t>(value) & 0xFFFF) * 60 + seconds) * 1000 + millis;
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

// Writes the time of day of `ticks` as "HH:MM:SS.mmm " (kTimePrefixLength
// bytes, no terminator): the same hour, minute, second and milliseconds that
// FileTimeToSystemTime gives, without the calendar work for the date.
void FormatTimeOfDay(uint64_t ticks, char* prefix);
