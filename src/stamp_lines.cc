/*
 * Judges single lines for a sign of a second zero and leaves the verdict in the shared StampState.
 * Timed lines must come in file order, as each is compared with the second the one before left
 * there. An anchor check that gives true stops the pass only if `end` was set too; a recorded
 * anchor leaves `end` alone.
 */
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
  const int64_t offset = OffsetOf(*state, line);
  // A negative `watch_until` ends here for every offset, with the second already updated.
  if (offset >= state->watch_until) return false;
  if (state->anchors != nullptr) state->anchors->restart = offset;
  state->end = StampEnd::kMoreThanOneZero;
  return true;
}

bool IsEarlierAnchor(const char* line, size_t length, const char* out, StampState* state) {
  AnchorFields fields;
  const int64_t offset = OffsetOf(*state, line);
  if (state->watch_until < 0 || offset >= state->watch_until ||
      !ParseAnchorLine(line, length, &fields)) {
    return false;
  }
  EarlierAnchors* const anchors = state->anchors;
  // A full table stops the pass like no table, the anchor unrecorded.
  if (anchors == nullptr || anchors->count == kMostRecordedAnchors) {
    state->end = StampEnd::kMoreThanOneZero;
    return true;
  }
  const TextWriter& writer = *state->writer;
  anchors->offsets[anchors->count] = offset;
  anchors->copy_offsets[anchors->count] = writer.passed_on + (out - writer.block);
  ++anchors->count;
  // Forgets the old dump's second, or the new dump's smaller times would look like a restart.
  state->previous_second = 0;
  state->second.text = kNoSecondText.text;
  state->second.mask = kNoSecondText.mask;
  return true;
}

// Kept out of the loop even when the linker could inline it.
[[gnu::noinline]] bool IsEarlierAnchorAt(const char* line, const char* out, StampState* state) {
  const TextReader& reader = *state->reader;
  const size_t left = static_cast<size_t>(reader.buffer + reader.end - line);
  const char* const line_feed = FindLineFeed(line, left < kMaxPieceLength ? left : kMaxPieceLength);
  if (line_feed == nullptr) return false;
  const size_t length = static_cast<size_t>(line_feed - line);
  // Leaves out the CR but counts the LF: "H", CR, LF gives 2.
  return IsEarlierAnchor(line, length - (length > 0 && line[length - 1] == '\r' ? 1 : 0) + 1, out,
                         state);
}

void RefuseMoment(StampState* state, uint64_t milliseconds) {
  // Refused moments lie near tick zero or near or past the upper limit, so the midpoint tells them
  // apart.
  state->end = milliseconds * kTicksPerMillisecond >= kTicksToTheYear10000 / 2
                   ? StampEnd::kPastLastDay
                   : StampEnd::kBeforeFirstDay;
}
