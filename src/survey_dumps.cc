#include "survey_dumps.h"

#include <algorithm>

#include "start_time.h"
#include "text_stream.h"

namespace {

// The latest year in which the anchor of `fields` names a moment at or
// before the UTC moment `next_utc`, the next dump's anchor, whose local
// time is `next_local`: compared in UTC, as in the hour the clocks went
// back 02:30 summer time comes before 02:00 winter time. Gives the local
// time and how the zone showed it there. 29 February comes round within
// eight years, so nine are tried. kBeforeFirstDay where the local time is
// there but its moment lies before the clock's first day.
DumpPlacing PlaceAnchorBefore(const AnchorFields& fields, uint64_t next_local, uint64_t next_utc,
                              const TimeZone& zone, bool earlier, uint64_t* local,
                              LocalTimeReading* reading) {
  CalendarTime next;
  if (!TicksToCalendarTime(next_local, &next)) return DumpPlacing::kNoSuchMoment;
  DumpPlacing placing = DumpPlacing::kNoSuchMoment;
  for (int tried = 0; tried < 9 && next.year > tried; ++tried) {
    if (!AnchorMoment(fields, NamedAnchorYear(static_cast<uint16_t>(next.year - tried)), local)) {
      continue;
    }
    if (!ReadLocalTicks(*local, zone, reading)) {
      placing = DumpPlacing::kBeforeFirstDay;
    } else if ((earlier ? reading->earlier : reading->later) <= next_utc) {
      return DumpPlacing::kPlaced;
    }
  }
  return placing;
}

}  // namespace

void PlaceDumps(TraceSurvey* survey, uint64_t last_moment, uint64_t last_start_time, bool earlier,
                const TimeZone& zone) {
  survey->last.placing = DumpPlacing::kPlaced;
  survey->last.moment = last_moment;
  survey->last.start_time = last_start_time;
  uint64_t next_local = last_moment;
  uint64_t next_utc = 0;
  if (!LocalTicksToUtc(last_moment, zone, &next_utc, earlier)) next_utc = 0;
  for (int i = survey->dump_count - 1; i >= 0; --i) {
    Dump& dump = EarlierDump(survey, i);
    dump.placing = PlaceAnchorBefore(dump.fields, next_local, next_utc, zone, earlier, &dump.moment,
                                     &dump.reading);
    if (dump.placing != DumpPlacing::kPlaced) continue;
    const uint64_t anchor_utc = earlier ? dump.reading.earlier : dump.reading.later;
    // A dump that cannot be placed still tells the year of the one before.
    next_local = dump.moment;
    next_utc = anchor_utc;
    const uint64_t relative_ticks = dump.relative_time * kTicksPerMillisecond;
    if (!dump.has_relative_time) {
      dump.placing = DumpPlacing::kNoRelativeTime;
    } else if (relative_ticks > anchor_utc) {
      dump.placing = DumpPlacing::kBeforeFirstDay;
    } else {
      // Its zero before 1601 in the zone's time (west of UTC, where it is
      // not in UTC) leaves the dump unstamped too: no stamp names it.
      dump.start_time = anchor_utc - relative_ticks;
      ZoneCache cache = StartZoneCache(zone);
      uint64_t local_zero;
      dump.placing = UtcTicksToLocal(dump.start_time, &cache, &local_zero)
                         ? DumpPlacing::kPlaced
                         : DumpPlacing::kBeforeFirstDay;
    }
  }
}

int ListUnstampedStretches(const TraceSurvey& survey, UnstampedStretch* stretches, int capacity) {
  int count = 0;
  const auto add = [&](const UnstampedStretch& stretch) {
    if (count < capacity) stretches[count] = stretch;
    ++count;
  };
  if (survey.dropped_timed_lines > 0) {
    add({1, survey.dropped_until_line - 1, UnstampedWhy::kTooManyDumps, 0});
  }
  for (int i = 0; i <= survey.dump_count; ++i) {
    const Dump& dump = i < survey.dump_count ? EarlierDump(survey, i) : survey.last;
    switch (dump.placing) {
      case DumpPlacing::kPlaced:
        if (dump.unstamped_timed_lines > 0) {
          add({dump.first_line, dump.stamped_from_line - 1, UnstampedWhy::kBeforeRestart,
               dump.stamped_from_line});
        }
        break;
      case DumpPlacing::kNoSuchMoment:
      case DumpPlacing::kNoRelativeTime:
      case DumpPlacing::kBeforeFirstDay:
        if (dump.timed_lines > 0) {
          const UnstampedWhy why =
              dump.placing == DumpPlacing::kNoSuchMoment     ? UnstampedWhy::kNoSuchMoment
              : dump.placing == DumpPlacing::kNoRelativeTime ? UnstampedWhy::kNoRelativeTime
                                                             : UnstampedWhy::kBeforeFirstDay;
          add({dump.first_line, dump.anchor_line, why, dump.anchor_line});
        }
        break;
    }
  }
  return count;
}

int64_t CountStampedTimedLines(const TraceSurvey& survey) {
  int64_t stamped = 0;
  for (int i = 0; i <= survey.dump_count; ++i) {
    const Dump& dump = i < survey.dump_count ? EarlierDump(survey, i) : survey.last;
    if (dump.placing == DumpPlacing::kPlaced)
      stamped += dump.timed_lines - dump.unstamped_timed_lines;
  }
  return stamped;
}

bool SurveyRecordedAnchors(TextReader* source, const EarlierAnchors& anchors, TraceSurvey* survey,
                           bool* last_marked) {
  *survey = {};
  survey->last = DumpFrom(0, 0);
  for (int i = 0; i < anchors.count; ++i) {
    const int64_t anchor = anchors.offsets[i];
    int64_t start;
    if (SeekTextReaderToLineBefore(source, anchor, kLineStartSearchSize, &start) !=
        LineSeek::kDone) {
      return false;
    }
    Piece piece;
    // A mark at the start of the file is passed over, as the survey does.
    if (start == 0) ReadByteOrderMark(source, &piece);
    Dump& dump = EarlierDump(survey, survey->dump_count++);
    dump = survey->last;
    bool before_whole = false;
    uint32_t before_time = 0;
    bool before_timed = false;
    for (;;) {
      const int64_t offset = start + RawBytesHandedOut(*source);
      if (!ReadPiece(source, &piece)) return false;
      if (offset == anchor) break;
      before_whole = piece.begins_line && piece.text[piece.length - 1] == '\n';
      before_timed = ParseRelativeTime(piece.text, piece.length, &before_time);
    }
    if (!piece.begins_line || !ParseAnchorLine(piece.text, piece.length, &dump.fields)) {
      return false;
    }
    dump.anchor_line = 0;
    dump.has_relative_time = before_whole && before_timed;
    dump.relative_time = before_time;
    // The next dump begins with the line after, however long this one is.
    while (piece.text[piece.length - 1] != '\n') {
      if (!ReadPiece(source, &piece)) return false;
    }
    survey->last = DumpFrom(start + RawBytesHandedOut(*source), 0);
  }
  // The last dump's first bytes follow the last anchor line read.
  Piece mark;
  *last_marked = ReadByteOrderMark(source, &mark);
  return !Failed(source->error);
}

namespace {

// The line ends in the raw bytes of a source, counted up to `offset`.
struct LineEndCount {
  int64_t offset;
  int64_t line_feeds;
};

// Counts on through `source` up to the raw offset `to`. False when the
// source ends sooner or a read fails.
bool CountLineEnds(TextReader* source, int64_t to, LineEndCount* count) {
  while (count->offset < to) {
    if (source->begin == source->end) {
      if (source->input_ended) return false;
      RefillTextReader(source);
      continue;
    }
    const size_t in_buffer = source->end - source->begin;
    const size_t taken = static_cast<uint64_t>(to - count->offset) < in_buffer
                             ? static_cast<size_t>(to - count->offset)
                             : in_buffer;
    const char* const bytes = source->buffer + source->begin;
    count->line_feeds += std::count(bytes, bytes + taken, '\n');
    source->begin += taken;
    count->offset += static_cast<int64_t>(taken);
  }
  return true;
}

}  // namespace

void DescribeRestartedTrace(int64_t restart, int64_t line, TraceSurvey* survey) {
  *survey = {};
  survey->last = DumpFrom(0, 1);
  survey->last.stamped_from = restart;
  survey->last.stamped_from_line = line;
  survey->last.unstamped_timed_lines = 1;
  survey->restart_count = 1;
  survey->restarts[0] = {line, restart};
}

bool NumberRecordedDumps(TextReader* source, TraceSurvey* survey) {
  const SystemError sought = SeekTextReader(source, 0);
  if (Failed(sought)) {
    source->error = sought;
    return false;
  }
  LineEndCount count = {};
  for (int i = 0; i <= survey->dump_count; ++i) {
    Dump& dump = i < survey->dump_count ? EarlierDump(survey, i) : survey->last;
    if (!CountLineEnds(source, dump.begin, &count)) return false;
    // Each line's number is the line ends before it, and one.
    dump.first_line = dump.stamped_from_line = count.line_feeds + 1;
    if (i == survey->dump_count) break;
    // The anchor line is the last line of its dump.
    const int64_t next =
        i + 1 < survey->dump_count ? EarlierDump(*survey, i + 1).begin : survey->last.begin;
    if (!CountLineEnds(source, next - 1, &count)) return false;
    dump.anchor_line = count.line_feeds + 1;
  }
  return true;
}
