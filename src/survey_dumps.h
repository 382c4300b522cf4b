// What a survey's dumps come to: each placed by its anchor, and the
// stretches of lines no anchor places; and surveys made from what the
// stamping pass recorded as it went past another zero (StampTrace), where
// that tells enough without a read of every line.
#pragma once

#include <cstdint>

#include "clock.h"
#include "stamp_end.h"
#include "survey.h"
#include "text_stream.h"

// Why a stretch of lines is left unstamped.
enum class UnstampedWhy {
  kBeforeRestart,   // before a restart of the clock, with no anchor between
  kNoSuchMoment,    // a dump whose anchor names no moment
  kNoRelativeTime,  // a dump whose line before the anchor holds no relative time
  kBeforeFirstDay,  // a dump whose anchor puts its zero before the year 1601
  kTooManyDumps,    // dumps more than kMostEarlierDumps before the last
};

// Lines from `first_line` to `last_line` that no anchor places: the
// restart's line, or the dump's anchor line, is `line`.
struct UnstampedStretch {
  int64_t first_line;
  int64_t last_line;
  UnstampedWhy why;
  int64_t line;
};

// The stretches of timed lines the survey, placed, leaves unstamped, in
// the file's order: up to `capacity` of them into `stretches`. Gives how
// many there are in all.
int ListUnstampedStretches(const TraceSurvey& survey, UnstampedStretch* stretches, int capacity);

// The timed lines a run stamps: those of each dump placed from its
// anchor's first line on; a dump's lines before a restart, a dump not
// placed and dumps too many to place are left unstamped.
int64_t CountStampedTimedLines(const TraceSurvey& survey);

// Places each dump before the last by its anchor, back from the last,
// whose anchor's local time is `last_moment` and whose zero is
// `last_start_time`: the year of each dump's anchor is the latest that
// puts its moment (its local time in `zone`, the later where it names
// two or none, or with `earlier` the earlier) at or before the next
// dump's, and its zero is that moment less the relative time of the line
// before it.
void PlaceDumps(TraceSurvey* survey, uint64_t last_moment, uint64_t last_start_time, bool earlier,
                const TimeZone& zone);

// Fills `*survey` from the anchor lines before the last that a watched
// pass recorded (StampTrace), for a trace with no restart before its last
// anchor: a dump to each anchor line, and the last after the last of them,
// each with its start and first line's start, its anchor line's fields and
// the relative time of the line before it, read through `source` as
// SurveyTrace reads them. No counts or line numbers: what placing the
// dumps and stamping them needs (NumberRecordedDumps adds the numbers);
// and in `*last_marked` whether the last dump begins with a UTF-8
// byte-order mark, which a dump stamped on its own is read past. False
// when a read fails (`source->error`), or where a line recorded is no
// anchor line now (the trace changed).
bool SurveyRecordedAnchors(TextReader* source, const EarlierAnchors& anchors, TraceSurvey* survey,
                           bool* last_marked);

// Fills `*survey` for a trace whose clock restarts at the raw offset
// `restart`, the start of line `line`, before its last anchor, with no
// other sign of another zero: one dump, whose anchor stamps the lines from
// the restart on and leaves those before unstamped. No counts: what
// telling what is left unstamped needs (its timed lines before the
// restart are one or more, given as one).
void DescribeRestartedTrace(int64_t restart, int64_t line, TraceSurvey* survey);

// Numbers the first lines and anchor lines of the dumps of a survey that
// SurveyRecordedAnchors made, counting the line ends before them through
// `source`. False when a read or seek fails
// (`source->error`), or the source ends sooner (no error).
bool NumberRecordedDumps(TextReader* source, TraceSurvey* survey);
