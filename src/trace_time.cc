// Reading relative times and anchor lines, and writing times of day.
#include "trace_time.h"

namespace {

constexpr bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ScanFormatted(const char* text, size_t length, const char* pattern, uint32_t* values) {
  size_t pos = 0;
  int converted = 0;
  // A NUL byte ends the text as its length does; no other test below
  // accepts a NUL, so only these two checks need to know it.
  const auto at_end = [&] { return pos == length || text[pos] == '\0'; };
  const auto skip_white_space = [&] {
    while (pos < length && IsWhiteSpace(text[pos])) ++pos;
  };
  // Running out of text before the first conversion is an input failure.
  const auto stopped = [&] { return converted == 0 && at_end() ? -1 : converted; };
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (IsWhiteSpace(*p)) {
      skip_white_space();
    } else if (p[0] == '%' && p[1] == 'd') {
      ++p;
      skip_white_space();
      const bool negative = pos < length && text[pos] == '-';
      if (pos < length && (text[pos] == '+' || text[pos] == '-')) ++pos;
      if (pos == length || !IsDigit(text[pos])) return stopped();
      uint32_t value = 0;
      while (pos < length && IsDigit(text[pos])) {
        value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
      }
      values[converted++] = negative ? 0u - value : value;
    } else {
      if (at_end() || text[pos] != *p) return stopped();
      ++pos;
    }
  }
  return converted;
}

namespace {

// Which bytes are white space, looked up rather than compared: the
// relative-time scanner below tests every byte it skips.
struct WhiteSpaceTable {
  bool is[256];
  constexpr WhiteSpaceTable() : is() {
    for (int c = 0; c < 256; ++c) is[c] = IsWhiteSpace(static_cast<unsigned char>(c));
  }
};
constexpr WhiteSpaceTable kWhiteSpace;

}  // namespace

bool ScanRelativeTime(const char* text, size_t length, uint32_t* milliseconds) {
  // ScanFormatted's steps for " %d:%d.%d ", written out: this runs for every
  // line that begins with a blank and not with the usual shape (a hex dump,
  // say), where reading the pattern as well cost twice the time. A NUL byte
  // is no white space, sign, digit or separator, so it ends the text here
  // too; the pattern's closing white space matches anything.
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = at + length;
  uint32_t fields[3];
  for (int field = 0; field < 3; ++field) {
    while (at != end && kWhiteSpace.is[*at]) ++at;
    if (at == end) return false;
    const bool negative = *at == '-';
    if ((*at == '+' || negative) && ++at == end) return false;
    uint32_t digit = *at - uint32_t{'0'};
    if (digit > 9) return false;
    uint32_t value = 0;
    do {
      value = value * 10 + digit;
      if (++at == end) break;
      digit = *at - uint32_t{'0'};
    } while (digit <= 9);
    fields[field] = (negative ? 0u - value : value) & 0xFFFF;
    if (field < 2) {
      if (at == end || *at != ":."[field]) return false;
      ++at;
    }
  }
  *milliseconds = (fields[0] * 60 + fields[1]) * 1000 + fields[2];
  return true;
}

bool ParseAnchorLine(const char* text, size_t length, AnchorFields* fields) {
  uint32_t values[6];
  if (ScanFormatted(text, length, "Host trace dump timestamp is %d/%d %d:%d:%d.%d", values) != 6) {
    return false;
  }
  fields->month = static_cast<uint16_t>(values[0]);
  fields->day = static_cast<uint16_t>(values[1]);
  fields->hour = static_cast<uint16_t>(values[2]);
  fields->minute = static_cast<uint16_t>(values[3]);
  fields->second = static_cast<uint16_t>(values[4]);
  fields->milliseconds = static_cast<uint16_t>(values[5]);
  return true;
}

SixteenBytes FormatTimeOfDay(uint64_t ticks) {
  // Tick zero is a midnight and every day has the same length, so the time of
  // day is the remainder of a division: no calendar is needed for it.
  uint32_t rest = static_cast<uint32_t>((ticks / kTicksPerMillisecond) % kMillisecondsPerDay);
  const uint32_t hour = rest / 3600000;
  rest %= 3600000;
  const uint32_t minute = rest / 60000;
  rest %= 60000;
  const uint32_t second = rest / 1000;
  const auto two_digits = [](uint32_t value, int at) {
    return uint64_t{'0' + value / 10} << (8 * at) | uint64_t{'0' + value % 10} << (8 * (at + 1));
  };
  const SixteenBytes prefix = {two_digits(hour, 0) | uint64_t{':'} << 16 | two_digits(minute, 3) |
                                   uint64_t{':'} << 40 | two_digits(second, 6),
                               uint64_t{'.'} | uint64_t{' '} << 32};
  return ReplaceMilliseconds(prefix, rest % 1000);
}
