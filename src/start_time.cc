#include "start_time.h"

#include <cstring>

#include "file_io.h"

namespace {

// Where the search reads from: the start of the line that the window begins
// in, or the window itself when that line starts too far back to be found.
struct SearchStart {
  int64_t offset;
  bool begins_line;
};

bool FindSearchStart(int file, int64_t window, SearchStart* start) {
  *start = {window, true};
  if (window == 0) return true;
  const int64_t from = window > kLineStartSearchSize ? window - kLineStartSearchSize : 0;
  char before[kLineStartSearchSize];
  const size_t length = static_cast<size_t>(window - from);
  if (!SeekFile(file, from) || !ReadFileBytesFully(file, before, length)) return false;
  // The line that holds the byte just before the window: when that byte is a
  // LF, the window begins a line, and the line before it, which may be the
  // one before the anchor, lies wholly in front of the window.
  for (size_t i = length - 1; i > 0; --i) {
    if (before[i - 1] == '\n') {
      start->offset = from + static_cast<int64_t>(i);
      return true;
    }
  }
  if (from == 0) {
    start->offset = 0;
  } else {
    start->begins_line = false;
  }
  return true;
}

// Converts the anchor's date and time in `year`. A record that names no
// existing moment fails. Some implementations of the clock services (Wine's,
// for one) roll such a record over instead, 29 February of a common year
// into 1 March, so a moment must also convert back to itself.
bool ConvertAnchorTimeIn(uint16_t year, const AnchorFields& fields, FILETIME* anchor) {
  const SYSTEMTIME time = {year,        fields.month,  0,
                           fields.day,  fields.hour,   fields.minute,
                           fields.second, fields.milliseconds};
  SYSTEMTIME back;
  return SystemTimeToFileTime(&time, anchor) && FileTimeToSystemTime(anchor, &back) &&
         back.wYear == time.wYear && back.wMonth == time.wMonth && back.wDay == time.wDay &&
         back.wHour == time.wHour && back.wMinute == time.wMinute &&
         back.wSecond == time.wSecond && back.wMilliseconds == time.wMilliseconds;
}

// 29 February comes round again within eight years (none fell between 1896
// and 1904): an anchor that exists in none of nine years exists in none.
constexpr int kYearsToTry = 9;

bool ConvertAnchorTime(const AnchorFields& fields, const AnchorYear& year, FILETIME* anchor) {
  if (year.named != 0) return ConvertAnchorTimeIn(year.named, fields, anchor);
  SYSTEMTIME latest;
  if (!FileTimeToSystemTime(&year.latest, &latest)) return false;
  for (int tried = 0; tried < kYearsToTry && latest.wYear > tried; ++tried) {
    const uint16_t candidate = static_cast<uint16_t>(latest.wYear - tried);
    if (ConvertAnchorTimeIn(candidate, fields, anchor) &&
        FileTimeToTicks(*anchor) <= FileTimeToTicks(year.latest)) {
      return true;
    }
  }
  return false;
}

}  // namespace

AnchorYear AnchorYearUpTo(const SYSTEMTIME& reference) {
  FILETIME reference_time = {};
  SystemTimeToFileTime(&reference, &reference_time);
  return {0, TicksToFileTime(FileTimeToTicks(reference_time) +
                             kMillisecondsPerDay * kTicksPerMillisecond)};
}

AnchorYear NamedAnchorYear(uint16_t year) { return {year, {}}; }

AnchorStatus FindTraceStartTime(TextReader* source, const AnchorYear& year, ZoneOffset zone,
                                TraceAnchor* anchor) {
  const int64_t size = GetFileSize(source->file);
  const int64_t window = size > kAnchorWindowSize ? size - kAnchorWindowSize : 0;
  SearchStart start;
  if (size < 0 || !FindSearchStart(source->file, window, &start) ||
      !SeekTextReader(source, start.offset)) {
    source->read_failed = true;
    source->error = LastSystemError();
    return AnchorStatus::kReadFailed;
  }
  source->at_line_start = start.begins_line;
  Piece piece;
  // A mark at the start of the file is passed over, as if it were not there.
  if (start.offset == 0) ReadByteOrderMark(source, &piece);

  char previous[kMaxPieceLength];
  size_t previous_length = 0;
  bool has_previous = false;
  bool previous_is_line = false;
  // A line that begins before the window is read only as a possible line
  // before the anchor, never as the anchor.
  bool in_window = start.offset == window;
  for (;;) {
    const int64_t offset = start.offset + RawBytesHandedOut(*source);
    if (!ReadPiece(source, &piece)) break;
    if (in_window && piece.begins_line &&
        ParseAnchorLine(piece.text, piece.length, &anchor->fields)) {
      anchor->offset = offset;
      memcpy(anchor->line, piece.text, piece.length);
      anchor->line_length = piece.length - (piece.text[piece.length - 1] == '\n' ? 1 : 0);
      if (!ConvertAnchorTime(anchor->fields, year, &anchor->moment)) {
        return AnchorStatus::kNoSuchMoment;
      }
      if (!has_previous) return AnchorStatus::kNoLineBefore;
      if (!previous_is_line) return AnchorStatus::kLineBeforeTooLong;
      uint32_t relative_time;
      if (!ParseRelativeTime(previous, previous_length, &relative_time)) {
        return AnchorStatus::kNoRelativeTime;
      }
      uint64_t anchor_ticks;
      const uint64_t relative_ticks = relative_time * kTicksPerMillisecond;
      if (!LocalTicksToUtc(FileTimeToTicks(anchor->moment), zone, &anchor_ticks) ||
          relative_ticks > anchor_ticks) {
        return AnchorStatus::kBeforeFirstDay;
      }
      anchor->start_time = TicksToFileTime(anchor_ticks - relative_ticks);
      return AnchorStatus::kFound;
    }
    memcpy(previous, piece.text, piece.length);
    previous_length = piece.length;
    has_previous = true;
    previous_is_line = piece.begins_line;
    in_window = true;
  }
  return source->read_failed ? AnchorStatus::kReadFailed : AnchorStatus::kNoAnchor;
}
