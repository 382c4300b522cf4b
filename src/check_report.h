// What --check tells of a trace: the zone, the anchor, its year and where
// the year came from, the dumps before it and the restarts of the clock,
// the lines no anchor places, the first and last timed lines stamped with
// their offsets and the changes of the clocks between, and the line ends.
#pragma once

#include <cstddef>

#include "messages.h"
#include "start_time.h"
#include "survey.h"
#include "trace_form.h"
#include "zone_data.h"

// Room for a report: its name, zone and anchor line, each shown safely (up
// to four bytes a byte), and a few dozen lines of figures; of many dumps,
// restarts or stretches unstamped, the first few are told. Should it ever
// run longer, it ends with a line that says it was cut.
constexpr size_t kCheckReportCapacity = 4 * kMaxPieceLength + 2 * kShownNameCapacity + 8192;
constexpr int kMostReportedEach = 16;

// The zone's name, for the report, and where it came from.
struct ZoneNaming {
  const char* name;  // --tz's or TZ's; null for the system's
  ZoneSource source;
  const char* system_name;  // the system's own name for its zone; empty for none
};

// How the trace arrived, where it is other than a text file by its name:
// the report then says so, and that its byte offsets count the text read.
struct TraceArrival {
  bool standard_input;
  TraceForm form;
};

// Forms the report on the trace at `source_path` into `text` (LF line
// ends), from its `anchor` (found in the year `year_source` names, judged
// by `year_reference` unless named) and its `survey` (placed), its moments
// as local time in `zone`, named as `naming` says. Cut to `capacity`.
void FormCheckReport(const char* source_path, const TraceAnchor& anchor, const TraceSurvey& survey,
                     YearSource year_source, const CalendarTime& year_reference,
                     const TimeZone& zone, const ZoneNaming& naming, const TraceArrival& arrival,
                     char* text, size_t capacity);
