#include "stamp.h"

#include <cstring>

namespace {

// Timed lines come many to a second, and then only the milliseconds of their
// prefix change: the rest is formatted again only when the second does.
struct TimePrefix {
  uint64_t second;  // milliseconds / 1000 of the text below
  char text[kMaxPrefixLength];
};

// "000" to "999", so that the milliseconds are copied rather than divided out.
struct ThreeDigits {
  char digits[1000][3];
  constexpr ThreeDigits() : digits() {
    for (int i = 0; i < 1000; ++i) {
      digits[i][0] = static_cast<char>('0' + i / 100);
      digits[i][1] = static_cast<char>('0' + i / 10 % 10);
      digits[i][2] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr ThreeDigits kThreeDigits;

void SetTimePrefix(TimePrefix* prefix, uint64_t milliseconds) {
  const uint64_t second = milliseconds / 1000;
  if (second != prefix->second) {
    FormatTimeOfDay(milliseconds * kTicksPerMillisecond, prefix->text);
    prefix->second = second;
    return;
  }
  memcpy(prefix->text + 9, kThreeDigits.digits[milliseconds - second * 1000], 3);
}

}  // namespace

void StampTrace(TextReader* source, TextWriter* destination, FILETIME start_time) {
  // Whole milliseconds suffice: floor(start + r ms) = floor(start) + r ms.
  const uint64_t start_milliseconds = FileTimeToTicks(start_time) / kTicksPerMillisecond;
  TimePrefix prefix = {~uint64_t{0}, {}};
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
