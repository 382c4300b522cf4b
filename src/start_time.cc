#include "start_time.h"

#include <cstring>

namespace {

// Converts the anchor's date and time in `year`. A date and time that name
// no moment there (29 February of a common year, say) fail.
bool ConvertAnchorTimeIn(uint16_t year, const AnchorFields& fields, uint64_t* anchor) {
  const CalendarTime time = {year,          fields.month,       0,
                             fields.day,    fields.hour,        fields.minute,
                             fields.second, fields.milliseconds};
  return CalendarTimeToTicks(time, anchor);
}

// 29 February comes round again within eight years (none fell between 1896
// and 1904): an anchor that exists in none of nine years exists in none.
constexpr int kYearsToTry = 9;

}  // namespace

bool AnchorMoment(const AnchorFields& fields, const AnchorYear& year, uint64_t* anchor) {
  if (year.named != 0) return ConvertAnchorTimeIn(year.named, fields, anchor);
  CalendarTime latest;
  if (!TicksToCalendarTime(year.latest, &latest)) return false;
  for (int tried = 0; tried < kYearsToTry && latest.year > tried; ++tried) {
    const uint16_t candidate = static_cast<uint16_t>(latest.year - tried);
    if (ConvertAnchorTimeIn(candidate, fields, anchor) && *anchor <= year.latest) return true;
  }
  return false;
}

namespace {

// Whether `text` begins with `shape`, where '9' stands for any digit and
// every other character for itself. Reads no further than a mismatch.
bool HasShape(const char* text, size_t length, const char* shape, size_t* matched) {
  size_t i = 0;
  for (; shape[i] != '\0'; ++i) {
    if (i >= length) return false;
    const char c = text[i];
    if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  *matched = i;
  return true;
}

}  // namespace

bool BeginsWithStamp(const char* text, size_t length) {
  size_t at = 0, matched;
  // "YYYY-MM-DD " or "YYYY-MM-DDT", then "HH:MM:SS.mmm", then in ISO 8601
  // "Z" or the offset, then a blank and the relative time.
  if (HasShape(text, length, "9999-99-99", &matched) && matched < length &&
      (text[matched] == ' ' || text[matched] == 'T')) {
    at = matched + 1;
  }
  if (!HasShape(text + at, length - at, "99:99:99.999", &matched)) return false;
  at += matched;
  if (at < length && text[at] == 'Z') {
    ++at;
  } else if (at < length && (text[at] == '+' || text[at] == '-') &&
             HasShape(text + at + 1, length - at - 1, "99:99", &matched)) {
    at += 1 + matched;
    if (HasShape(text + at, length - at, ":99", &matched)) at += matched;
  }
  uint32_t relative_time;
  return at < length && text[at] == ' ' &&
         ParseRelativeTime(text + at, length - at, &relative_time);
}

AnchorAbove FindLastAnchorBefore(TextReader* source, int64_t before) {
  AnchorAbove above = {0, 0};
  int64_t lines = 0;
  Piece piece;
  ReadByteOrderMark(source, &piece);
  for (;;) {
    const int64_t offset = RawBytesHandedOut(*source);
    if (offset >= before || !ReadPiece(source, &piece)) break;
    if (!piece.begins_line) continue;
    ++lines;
    AnchorFields fields;
    if (piece.text[0] == 'H' && ParseAnchorLine(piece.text, piece.length, &fields)) {
      above = {lines, offset};
    }
  }
  return above;
}

AnchorYear AnchorYearUpTo(const CalendarTime& reference) {
  uint64_t reference_ticks = 0;
  CalendarTimeToTicks(reference, &reference_ticks);
  return {0, reference_ticks + kMillisecondsPerDay * kTicksPerMillisecond};
}

AnchorYear NamedAnchorYear(uint16_t year) { return {year, 0}; }

AnchorStatus FindTraceStartTime(TextReader* source, int64_t size, const AnchorYear& year,
                                const TimeZone& zone, bool earlier, TraceAnchor* anchor) {
  // The search starts at the line the window begins in, so that the line
  // before an anchor at the window's start is read whole.
  const int64_t window = size > kAnchorWindowSize ? size - kAnchorWindowSize : 0;
  int64_t start;
  switch (SeekTextReaderToLineBefore(source, window, kLineStartSearchSize, &start)) {
    case LineSeek::kDone:
      break;
    case LineSeek::kFailed:
      return AnchorStatus::kReadFailed;
    case LineSeek::kSourceEnded:
      return AnchorStatus::kSourceGotShorter;
  }
  Piece piece;
  // A mark at the start of the file is passed over, as if it were not there.
  if (start == 0) ReadByteOrderMark(source, &piece);

  char previous[kMaxPieceLength];
  size_t previous_length = 0;
  bool has_previous = false;
  bool previous_is_line = false;
  // A line that begins before the window is read only as a possible line
  // before the anchor, never as the anchor.
  bool in_window = start == window;
  for (;;) {
    const int64_t offset = start + RawBytesHandedOut(*source);
    if (!ReadPiece(source, &piece)) break;
    if (in_window && piece.begins_line &&
        ParseAnchorLine(piece.text, piece.length, &anchor->fields)) {
      anchor->offset = offset;
      anchor->line_before_stamped = false;
      memcpy(anchor->line, piece.text, piece.length);
      anchor->line_length = piece.length - (piece.text[piece.length - 1] == '\n' ? 1 : 0);
      if (!AnchorMoment(anchor->fields, year, &anchor->moment)) {
        return AnchorStatus::kNoSuchMoment;
      }
      if (!has_previous) return AnchorStatus::kNoLineBefore;
      if (!previous_is_line) return AnchorStatus::kLineBeforeTooLong;
      uint32_t relative_time;
      if (!ParseRelativeTime(previous, previous_length, &relative_time)) {
        anchor->line_before_stamped = BeginsWithStamp(previous, previous_length);
        return AnchorStatus::kNoRelativeTime;
      }
      const uint64_t relative_ticks = relative_time * kTicksPerMillisecond;
      anchor->earlier = earlier;
      if (!ReadLocalTicks(anchor->moment, zone, &anchor->reading)) {
        return AnchorStatus::kBeforeFirstDay;
      }
      const uint64_t anchor_ticks = earlier ? anchor->reading.earlier : anchor->reading.later;
      if (relative_ticks > anchor_ticks) return AnchorStatus::kBeforeFirstDay;
      anchor->start_time = anchor_ticks - relative_ticks;
      return AnchorStatus::kFound;
    }
    memcpy(previous, piece.text, piece.length);
    previous_length = piece.length;
    has_previous = true;
    previous_is_line = piece.begins_line;
    in_window = true;
  }
  return Failed(source->error) ? AnchorStatus::kReadFailed : AnchorStatus::kNoAnchor;
}
