// What --check tells of a trace: the anchor, its year and where the year
// came from, the first and last timed lines, and the line ends.
#pragma once

#include <cstddef>

#include "start_time.h"
#include "survey.h"

// Room for a report: the anchor line and a few lines of figures.
constexpr size_t kCheckReportCapacity = kMaxPieceLength + 2048;

// Forms the report on the trace at `source_path` into `text` (LF line
// ends), from its `anchor` (found in the year `year_source` names, judged
// by `year_reference` unless named) and its `survey`, its moments as local
// time in `zone`. Cut to `capacity`.
void FormCheckReport(const char* source_path, const TraceAnchor& anchor, const TraceSurvey& survey,
                     YearSource year_source, const CalendarTime& year_reference,
                     const TimeZone& zone, char* text, size_t capacity);
