// What --check tells of a trace beyond its anchor: its lines, its timed
// lines and its line ends, read as the stamping pass reads them.
#pragma once

#include <cstdint>

#include "text_stream.h"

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
};

// Reads all of `source`, which stands at the start of its file, as the
// stamping pass does, into `survey`. `anchor_offset` is where the anchor
// line begins, in raw bytes. A read failure is left in `source->error`.
void SurveyTrace(TextReader* source, int64_t anchor_offset, TraceSurvey* survey);
