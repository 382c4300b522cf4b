#include "stamp.h"

namespace {

// Timed lines come many to a second, and then only the milliseconds of their
// prefix change: the rest is formatted again only when the second does.
struct TimePrefix {
  uint64_t second;  // milliseconds / 1000 of the text below
  char text[kTimePrefixLength];
};

void SetTimePrefix(TimePrefix* prefix, uint64_t milliseconds) {
  const uint64_t second = milliseconds / 1000;
  if (second != prefix->second) {
    FormatTimeOfDay(milliseconds * kTicksPerMillisecond, prefix->text);
    prefix->second = second;
    return;
  }
  const uint32_t millis = static_cast<uint32_t>(milliseconds % 1000);
  prefix->text[9] = static_cast<char>('0' + millis / 100);
  prefix->text[10] = static_cast<char>('0' + millis / 10 % 10);
  prefix->text[11] = static_cast<char>('0' + millis % 10);
}

}  // namespace

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = FileTimeToTicks(start_time) / kTicksPerMillisecond;
  TimePrefix prefix = {~uint64_t{0}, {}};
  Piece piece;
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!destination->write_failed && ReadPiece(source, &piece)) {
    uint32_t relative_time;
    if (piece.begins_line && piece.text[0] == ' ' &&
        ParseRelativeTime(piece.text, piece.length, &relative_time)) {
      SetTimePrefix(&prefix, start_milliseconds + relative_time);
      WritePiece(destination, prefix.text, kTimePrefixLength, piece);
    } else {
      WritePiece(destination, nullptr, 0, piece);
    }
  }
}
