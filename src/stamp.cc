#include "stamp.h"

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time) {
  const uint64_t start_ticks = FileTimeToTicks(start_time);
  Piece piece;
  char prefix[kTimePrefixLength];
  // Once a write has failed the copy is lost, and reading on would only waste time.
  while (!destination->write_failed && ReadPiece(source, &piece)) {
    uint32_t relative_time;
    if (piece.begins_line && piece.text[0] == ' ' &&
        ParseRelativeTime(piece.text, piece.length, &relative_time)) {
      FormatTimeOfDay(start_ticks + relative_time * kTicksPerMillisecond, prefix);
      WriteText(destination, prefix, kTimePrefixLength);
    }
    WriteText(destination, piece.text, piece.length);
  }
}
