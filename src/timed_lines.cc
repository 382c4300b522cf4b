#include "timed_lines.h"

#include "byte_words.h"

bool ReadTimeOfLine(const char* text, size_t length, uint64_t start_milliseconds,
                    SecondText* second, uint32_t* relative_time) {
  uint64_t minute_bytes, rest;
  const int minute_digits = MatchUsualShape(text + 1, &minute_bytes, &rest);
  // A timed line with no text of its second to match the next line by:
  // the next is read in full, and so compared with this one.
  const auto forget_second = [&] {
    second->text = kNoSecondText.text;
    second->mask = kNoSecondText.mask;
  };
  if (minute_digits == 0) {
    if (!ScanRelativeTime(text, length, relative_time)) return false;
    forget_second();
    return true;
  }
  *relative_time = UsualShapeMilliseconds(minute_bytes, rest, minute_digits);
  if (minute_digits > 3) forget_second();
  // With up to three digits of minutes, " M:SS." fits in eight bytes. Such
  // a time is below 2^32 milliseconds, so its second begins at a multiple
  // of 1,000.
  if (minute_digits <= 3) {
    const size_t key_length = static_cast<size_t>(minute_digits) + 5;
    const uint64_t mask = key_length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * key_length)) - 1;
    const uint32_t relative_start = *relative_time - *relative_time % 1000;
    // A word at a time, as the loop reads them (see LoadWords).
    second->text = LoadEightBytes(text) & mask;
    second->mask = mask;
    second->length = key_length;
    second->start = start_milliseconds + relative_start;
  }
  return true;
}
