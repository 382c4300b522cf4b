#include "stamp.h"

#include <cstring>

namespace {

// Timed lines come many to a second, and then only the milliseconds of their
// prefix change: the rest is formatted again only when the second does. The
// prefix lives in registers and goes straight into the output block: built
// in memory with narrow stores and read back whole, it would make the copy
// wait for every earlier store to drain, those into the block included.
struct TimePrefix {
  uint64_t second_start;  // the milliseconds at which the second of `text` begins
  SixteenBytes text;
};

void SetTimePrefix(TimePrefix* prefix, uint64_t milliseconds) {
  // Within the same second (a time before it wraps around to a large
  // difference), no division: a 64-bit one cost a fifth of the loop.
  const uint64_t into_second = milliseconds - prefix->second_start;
  if (into_second < 1000) {
    prefix->text = ReplaceMilliseconds(prefix->text, static_cast<uint32_t>(into_second));
    return;
  }
  prefix->text = FormatTimeOfDay(milliseconds * kTicksPerMillisecond);
  prefix->second_start = milliseconds - milliseconds % 1000;
}

}  // namespace

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = FileTimeToTicks(start_time) / kTicksPerMillisecond;
  // A second far from any real time: the first timed line formats its prefix.
  TimePrefix prefix = {~uint64_t{0} / 2, {}};
  Piece piece;
  if (ReadByteOrderMark(source, &piece)) WritePiece(destination, prefix.text, 0, piece);
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!destination->write_failed && ReadPiece(source, &piece)) {
    uint32_t relative_time;
    if (piece.begins_line && piece.text[0] == ' ' &&
        ParseRelativeTime(piece.text, piece.length, &relative_time)) {
      SetTimePrefix(&prefix, start_milliseconds + relative_time);
      WritePiece(destination, prefix.text, kTimePrefixLength, piece);
    } else {
      WritePiece(destination, prefix.text, 0, piece);
    }
  }
}
