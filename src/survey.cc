#include "survey.h"

#include <cstring>

#include "start_time.h"

namespace {

// A dump that begins at `begin`, on line `line`, as nothing of it is read.
Dump DumpFrom(int64_t begin, int64_t line) {
  Dump dump = {};
  dump.begin = begin;
  dump.first_line = line;
  dump.stamped_from = begin;
  dump.stamped_from_line = line;
  return dump;
}

// Keeps `dump`, ended by an anchor before the last, after the others; when
// there is no room, the oldest is let go, its lines to be left unstamped.
void KeepEarlierDump(TraceSurvey* survey, const Dump& dump) {
  if (survey->dump_count == kMostEarlierDumps) {
    const Dump& oldest = EarlierDump(*survey, 0);
    ++survey->dropped_dumps;
    survey->dropped_timed_lines += oldest.timed_lines;
    survey->first_dump = (survey->first_dump + 1) % kMostEarlierDumps;
    --survey->dump_count;
  }
  EarlierDump(survey, survey->dump_count++) = dump;
  if (survey->dropped_dumps > 0) {
    survey->dropped_until = EarlierDump(*survey, 0).begin;
    survey->dropped_until_line = EarlierDump(*survey, 0).first_line;
  }
}

}  // namespace

void SurveyTrace(TextReader* source, int64_t anchor_offset, TraceSurvey* survey) {
  // Only the counts and the few fields below start at zero: the dumps'
  // room is filled as they are met.
  survey->lines = survey->timed_lines = survey->first_timed_line = survey->last_timed_line = 0;
  survey->first_relative_time = survey->last_relative_time = 0;
  survey->anchor_line = survey->lf_ends = survey->crlf_ends = 0;
  survey->dump_count = survey->first_dump = 0;
  survey->dropped_dumps = survey->dropped_until = survey->dropped_until_line = 0;
  survey->dropped_timed_lines = survey->restart_count = 0;
  Dump dump = DumpFrom(0, 1);
  // The line before the current one, as the anchor search reads it: whole
  // when it began a line and ended within a piece.
  bool previous_whole = false;
  bool previous_timed = false;
  uint32_t previous_relative_time = 0;
  bool dump_has_timed_line = false;
  uint32_t last_time_in_dump = 0;
  // The next dump begins with the line after an anchor's, however long
  // that line is.
  bool dump_begins_next_line = false;
  Piece piece;
  ReadByteOrderMark(source, &piece);
  for (;;) {
    const int64_t begins_at = RawBytesHandedOut(*source);
    if (!ReadPiece(source, &piece)) break;
    if (piece.begins_line) {
      ++survey->lines;
      if (dump_begins_next_line) {
        dump = DumpFrom(begins_at, survey->lines);
        dump_begins_next_line = false;
      }
    }
    const bool ends_line = piece.text[piece.length - 1] == '\n';
    const bool before_last_anchor = begins_at < anchor_offset;
    if (begins_at == anchor_offset && piece.begins_line) survey->anchor_line = survey->lines;
    uint32_t relative_time;
    AnchorFields fields;
    if (IsTimedLine(piece, &relative_time)) {
      ++survey->timed_lines;
      if (survey->first_timed_line == 0) {
        survey->first_timed_line = survey->lines;
        survey->first_relative_time = relative_time;
      }
      survey->last_timed_line = survey->lines;
      survey->last_relative_time = relative_time;
      if (before_last_anchor) {
        if (dump_has_timed_line && RestartsTheClock(last_time_in_dump, relative_time)) {
          if (survey->restart_count < kMostListedRestarts) {
            survey->restarts[survey->restart_count] = {survey->lines, begins_at};
          }
          ++survey->restart_count;
          dump.unstamped_timed_lines = dump.timed_lines;
          dump.stamped_from = begins_at;
          dump.stamped_from_line = survey->lines;
          dump.first_stamped_line = 0;
        }
        dump_has_timed_line = true;
        last_time_in_dump = relative_time;
      }
      // The last dump's anchor stamps the lines after it too.
      ++dump.timed_lines;
      if (dump.first_stamped_line == 0) {
        dump.first_stamped_line = survey->lines;
        dump.first_stamped_time = relative_time;
      }
      dump.last_timed_line = survey->lines;
      dump.last_time = relative_time;
    } else if (before_last_anchor && piece.begins_line && piece.text[0] == 'H' &&
               ParseAnchorLine(piece.text, piece.length, &fields)) {
      // An anchor before the last ends a dump.
      dump.anchor_line = survey->lines;
      dump.fields = fields;
      dump.has_relative_time = previous_whole && previous_timed;
      dump.relative_time = previous_relative_time;
      KeepEarlierDump(survey, dump);
      dump_begins_next_line = true;
      dump_has_timed_line = false;
    }
    // The line before an anchor holds its relative time as the anchor
    // search reads it, blank or no blank before it (a line that begins
    // with a blank and is not timed holds none).
    previous_whole = piece.begins_line && ends_line;
    previous_timed =
        previous_whole &&
        (piece.text[0] == ' ' ? survey->last_timed_line == survey->lines
                              : ParseRelativeTime(piece.text, piece.length, &relative_time));
    if (previous_timed) previous_relative_time = relative_time;
    if (ends_line) {
      // A CR LF pair is one character of the piece, and two raw bytes.
      const bool pair = RawBytesHandedOut(*source) - begins_at > static_cast<int64_t>(piece.length);
      ++(pair ? survey->crlf_ends : survey->lf_ends);
    }
  }
  // A trace that ends with an anchor before the last (which cannot be: the
  // last is the anchor search's) would leave no last dump.
  if (dump_begins_next_line) dump = DumpFrom(RawBytesHandedOut(*source), survey->lines + 1);
  dump.anchor_line = survey->anchor_line;
  survey->last = dump;
}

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
