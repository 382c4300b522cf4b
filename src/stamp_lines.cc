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
