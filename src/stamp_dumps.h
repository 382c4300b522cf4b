// Stamping a trace of more than one zero (survey.h): each dump's lines by
// its own anchor, and the lines no anchor places copied unstamped.
#pragma once

#include "byte_stream.h"
#include "stamp.h"
#include "survey.h"

// Copies the whole of `file`, surveyed and placed as `survey` says
// (SurveyTrace, PlaceDumps), through `reader` to `writer`: each dump's lines
// from its last restart on stamped by its anchor as StampTrace stamps them,
// and the lines before, and those of a dump that cannot be placed, copied
// unstamped. Reads `file` from its start, one stretch after another, and
// leaves `reader` as the last stretch left it: a failed read in its
// `error`, and in its `bytes_read` the raw offset it reached, short of the
// file's end where the file got shorter. Ends as StampTrace ends. Stops at
// the raw offset `until`, a line's start, where the caller has the copy of
// the rest.
StampEnd StampSurveyedTrace(const ByteSource& file, TextReader* reader, TextWriter* writer,
                            const TraceSurvey& survey, StampFormat format, const TimeZone& zone,
                            Progress* progress, int64_t until = INT64_MAX);
