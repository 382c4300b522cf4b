// Writing a trace's stamped copy: into a new file put in place whole, or
// onto standard output, with what the run could not know told beside it.
#pragma once

#include "clock.h"
#include "trace_run.h"

// Tells, on standard error, an anchor whose local time the zone's clocks
// showed twice or never, of the `line`-th line (0 for the last anchor):
// which reading is taken, and the other, which --earlier takes. Not a
// failure: the run goes on.
void TellAnchorReading(const OneTrace& trace, const LocalTimeReading& reading, uint64_t local,
                       int64_t line);

// TellAnchorReading for each anchor before the last that the survey placed.
void TellEarlierAnchorReadings(const OneTrace& trace);

// Writes the stamped copy of the source to standard output, which is the
// caller's: nothing is emptied, replaced or removed, but it may not be the
// source itself (tracestamp -o - TRACE >> TRACE). No progress line is
// drawn: the reader (a pager, say) may share the terminal. A reader that
// leaves before the end (tracestamp -o - TRACE | head) ends the run quietly,
// as it ends cat.
int StampToStandardOutput(const OneTrace& trace);

// Writes the stamped copy of the source beside it, or where -o names: into
// a new file, put in place whole or discarded (destination.h).
int StampToCopy(const OneTrace& trace);
