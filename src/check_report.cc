#include "check_report.h"

#include <cstdio>

namespace {

// "YYYY-MM-DD HH:MM:SS" and, with `milliseconds`, ".mmm", of a record.
void FormatMoment(const CalendarTime& time, bool milliseconds, char (&text)[32]) {
  const int length = snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", time.year,
                              time.month, time.day, time.hour, time.minute, time.second);
  if (milliseconds) snprintf(text + length, sizeof(text) - length, ".%03u", time.milliseconds);
}

// The local time of the moment `relative_time` milliseconds after the UTC
// moment `start_time`, as FormatMoment.
void FormatTraceMoment(uint64_t start_time, uint32_t relative_time, const TimeZone& zone,
                       char (&text)[32]) {
  ZoneCache cache = StartZoneCache(zone);
  uint64_t moment;
  CalendarTime time = {};
  if (!UtcTicksToLocal(start_time + relative_time * kTicksPerMillisecond, &cache, &moment) ||
      !TicksToCalendarTime(moment, &time)) {
    snprintf(text, sizeof(text), "outside the calendar's years");
    return;
  }
  FormatMoment(time, true, text);
}

}  // namespace

void FormCheckReport(const char* source_path, const TraceAnchor& anchor, const TraceSurvey& survey,
                     YearSource year_source, const CalendarTime& year_reference,
                     const TimeZone& zone, char* text, size_t capacity) {
  char anchor_time[32], reference[32], first[32], last[32];
  CalendarTime anchor_record = {};
  TicksToCalendarTime(anchor.moment, &anchor_record);
  FormatMoment(anchor_record, true, anchor_time);
  FormatMoment(year_reference, false, reference);
  const char* const year_words = year_source == YearSource::kNamed ? "its year named by --year%s"
                                 : year_source == YearSource::kFileTime
                                     ? "its year by the file's time (last written %s)"
                                     : "its year by the clock (%s): the file's time is unknown";
  char year_text[128];
  snprintf(year_text, sizeof(year_text), year_words,
           year_source == YearSource::kNamed ? "" : reference);
  size_t length = static_cast<size_t>(
      snprintf(text, capacity,
               "%s\n"
               "  anchor:       line %lld, byte %lld: %.*s\n"
               "  anchor time:  %s, %s\n",
               source_path, static_cast<long long>(survey.anchor_line),
               static_cast<long long>(anchor.offset), static_cast<int>(anchor.line_length),
               anchor.line, anchor_time, year_text));
  if (survey.timed_lines > 0) {
    FormatTraceMoment(anchor.start_time, survey.first_relative_time, zone, first);
    FormatTraceMoment(anchor.start_time, survey.last_relative_time, zone, last);
    if (length >= capacity) return;
    length += static_cast<size_t>(snprintf(text + length, capacity - length,
                                           "  first timed:  %s, line %lld\n"
                                           "  last timed:   %s, line %lld\n",
                                           first, static_cast<long long>(survey.first_timed_line),
                                           last, static_cast<long long>(survey.last_timed_line)));
  }
  const char* const ends = survey.crlf_ends == 0 ? (survey.lf_ends == 0 ? "none" : "LF")
                           : survey.lf_ends == 0 ? "CR LF"
                                                 : "mixed";
  if (length >= capacity) return;
  snprintf(text + length, capacity - length,
           "  timed lines:  %lld of %lld\n"
           "  line ends:    %s (%lld LF, %lld CR LF)\n",
           static_cast<long long>(survey.timed_lines), static_cast<long long>(survey.lines), ends,
           static_cast<long long>(survey.lf_ends), static_cast<long long>(survey.crlf_ends));
}
