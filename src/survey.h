// A read of the whole trace, line by line as the stamping pass reads it:
// what --check tells (its lines, timed lines and line ends), and where the
// trace has more than one zero. A host that dumps several times into one
// file ends each dump with an anchor line, and the last anchor (the one the
// anchor search finds) stamps only the lines after the anchor before it. A
// DSP that restarts starts its relative time again, and the lines before
// the restart had another zero, which no anchor gives unless one comes
// between.
#pragma once

#include <cstdint>

#include "clock.h"
#include "line_scan.h"
#include "text_stream.h"
#include "timed_lines.h"
#include "trace_time.h"

// The most dumps before the last that a survey keeps, the latest of them:
// the year of each dump's anchor is judged by the next one's, back from the
// last, and a file of more dumps than this leaves its first ones unstamped.
constexpr int kMostEarlierDumps = 4096;

// How a dump's anchor places its lines.
enum class DumpPlacing {
  kPlaced,          // its anchor stamps them
  kNoSuchMoment,    // its anchor's date and time exist in no year allowed
  kNoRelativeTime,  // the line before its anchor holds no relative time (or is none)
  kBeforeFirstDay,  // its zero would lie before the year 1601
};

// One dump: the lines from `begin` to its anchor line, that line included;
// for the last dump, to the end of the file. Offsets in raw bytes, line
// numbers from 1.
struct Dump {
  int64_t begin;
  int64_t first_line;
  // The first line its anchor stamps: after the last restart of the DSP
  // clock in the dump, or its first line.
  int64_t stamped_from;
  int64_t stamped_from_line;
  int64_t unstamped_timed_lines;  // timed lines before `stamped_from`
  int64_t timed_lines;            // timed lines in all
  // The first timed line from `stamped_from` on and the last, with their
  // relative times; 0 for none.
  int64_t first_stamped_line;
  uint32_t first_stamped_time;
  int64_t last_timed_line;
  uint32_t last_time;
  int64_t anchor_line;
  AnchorFields fields;
  bool has_relative_time;  // the line before the anchor holds one
  uint32_t relative_time;  // then, that line's
  // Once placed (PlaceDumps), for all but the last dump, whose anchor the
  // anchor search places.
  DumpPlacing placing;
  uint64_t moment;           // its anchor's local date and time, in ticks
  uint64_t start_time;       // the UTC moment of its zero, in ticks
  LocalTimeReading reading;  // how the zone's clocks showed `moment`
};

// A restart of the DSP clock: the timed line whose relative time went back.
struct Restart {
  int64_t line;
  int64_t offset;
};

// The restarts kept to be listed, the first ones.
constexpr int kMostListedRestarts = 16;

struct TraceSurvey {
  int64_t lines;             // lines begun, the last one with or without a line end
  int64_t timed_lines;       // those the stamping pass stamps
  int64_t first_timed_line;  // line numbers from 1; 0 when there is no timed line
  int64_t last_timed_line;
  uint32_t first_relative_time;  // milliseconds, as the timed lines say
  uint32_t last_relative_time;
  int64_t anchor_line;  // the line that begins at the anchor's offset; 0 if none does
  int64_t lf_ends;      // lines ended by a LF alone
  int64_t crlf_ends;    // lines ended by CR LF

  // The dumps before the last, oldest first: dumps[(first_dump + i) %
  // kMostEarlierDumps] for i below dump_count. Where there were more,
  // the lines before the first kept are left unstamped.
  int dump_count;
  int first_dump;
  int64_t dropped_dumps;
  int64_t dropped_until;       // raw offset: where the first kept dump begins
  int64_t dropped_until_line;  // and its line
  int64_t dropped_timed_lines;
  Dump dumps[kMostEarlierDumps];
  Dump last;  // from the end of the dump before it to the file's end

  int64_t restart_count;  // before the last anchor
  Restart restarts[kMostListedRestarts];
};

// Reads all of `source`, which stands at the start of its file, as the
// stamping pass does, into `*survey`. `anchor_offset` is where the last
// anchor line begins, in raw bytes (the anchor search's). A read failure
// is left in `source->error`. Nothing else fails. Lines are found as
// `scan` says (stamp.h), each way giving the same survey: kPieceByPiece
// reads every line as pieces, the reference the tests hold the others to.
void SurveyTrace(TextReader* source, int64_t anchor_offset, TraceSurvey* survey,
                 LineScan scan = BestLineScan());

// A dump that begins at `begin`, on line `line` (0 where lines are not
// numbered), as nothing of it is read.
Dump DumpFrom(int64_t begin, int64_t line);

// The dump `index` of those before the last, oldest first.
inline Dump& EarlierDump(TraceSurvey* survey, int index) {
  return survey->dumps[(survey->first_dump + index) % kMostEarlierDumps];
}
inline const Dump& EarlierDump(const TraceSurvey& survey, int index) {
  return survey.dumps[(survey.first_dump + index) % kMostEarlierDumps];
}
