#include "stamp_lines.h"

#include "byte_words.h"
#include "timed_lines.h"
#include "trace_time.h"

namespace {

// Where the line at `line`, in the reader's bytes, begins in the file.
int64_t OffsetOf(const StampState& state, const char* line) {
  const TextReader& reader = *state.reader;
  return reader.bytes_read - static_cast<int64_t>(reader.end) + (line - reader.buffer);
}

}  // namespace

bool RestartsWatchedClock(StampState* state, const char* line, uint32_t relative_time) {
  const uint32_t second = relative_time / 1000;
  const uint32_t previous_second = state->previous_second;
  state->previous_second = second;
  if (!RestartsTheClock(previous_second * 1000, relative_time)) [[likely]] {
    return false;
  }
  if (OffsetOf(*state, line) >= state->watch_until) return false;
  state->end = StampEnd::kMoreThanOneZero;
  return true;
}

bool IsEarlierAnchor(const char* line, size_t length, StampState* state) {
  AnchorFields fields;
  if (state->watch_until < 0 || OffsetOf(*state, line) >= state->watch_until ||
      !ParseAnchorLine(line, length, &fields)) {
    return false;
  }
  state->end = StampEnd::kMoreThanOneZero;
  return true;
}

// Kept out of the loop even when the linker could inline it.
[[gnu::noinline]] bool IsEarlierAnchorAt(const char* line, StampState* state) {
  const TextReader& reader = *state->reader;
  const size_t left = static_cast<size_t>(reader.buffer + reader.end - line);
  const char* const line_feed = FindLineFeed(line, left < kMaxPieceLength ? left : kMaxPieceLength);
  if (line_feed == nullptr) return false;
  const size_t length = static_cast<size_t>(line_feed - line);
  return IsEarlierAnchor(line, length - (length > 0 && line[length - 1] == '\r' ? 1 : 0) + 1,
                         state);
}

void RefuseMoment(StampState* state, uint64_t milliseconds) {
  state->end = milliseconds * kTicksPerMillisecond >= kTicksToTheYear10000 / 2
                   ? StampEnd::kPastLastDay
                   : StampEnd::kBeforeFirstDay;
}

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
