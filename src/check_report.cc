/*
 * Builds the --check report by a run of formatted appends into one buffer that the caller owns.
 * FormCheckReport, the one function callable from outside, lays a Report over that buffer and
 * passes it to Add, directly or through the helpers that work out a line's figures. The order of
 * the calls is the order of the lines, and each call relies on the length the one before it left.
 * Stamped moments travel as UTC ticks and become local text in FormatZoneMoment, while an anchor's
 * own recorded time is printed with no shift by the zone. Nothing here returns an error: a report
 * too long is marked as cut, and a moment the calendar cannot hold is put in words.
 */
#include "check_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "reasons.h"
#include "stamp_prefix.h"
#include "survey_dumps.h"

namespace {

// Appends to a report, cut to its capacity less room to say so.
struct Report {
  char* text;
  size_t capacity;
  // Characters written so far, without the terminator: where the next Add begins.
  size_t length;
  // Once set it stays set, and later calls of Add leave the text as it is.
  bool cut;
};

// An array and not a pointer, as Add takes its size, terminator included, with sizeof.
constexpr char kCutLine[] = "  (the report is cut here: it is longer than tracestamp shows)\n";

// The attribute has the compiler check the arguments against the format. An append is kept whole
// or dropped whole. The capacity must be greater than the cut line's size, or the unsigned room
// would wrap around.
[[gnu::format(printf, 2, 3)]] void Add(Report* report, const char* format, ...) {
  const size_t room = report->capacity - sizeof(kCutLine);
  if (report->cut) return;
  va_list arguments;
  va_start(arguments, format);
  const int written =
      vsnprintf(report->text + report->length, room - report->length, format, arguments);
  va_end(arguments);
  // A length equal to the room is too long as well, since the terminator needs a byte. So the
  // length stays below the room, and the cut line, for which the room was held back, fits wherever
  // the cut falls.
  if (written < 0 || report->length + static_cast<size_t>(written) >= room) {
    // Cut at the last whole line, and said so.
    report->text[report->length] = '\0';
    snprintf(report->text + report->length, sizeof(kCutLine), "%s", kCutLine);
    report->length += sizeof(kCutLine) - 1;
    report->cut = true;
    return;
  }
  report->length += static_cast<size_t>(written);
}

// "YYYY-MM-DD HH:MM:SS" and, with `milliseconds`, ".mmm", of a record.
void FormatMoment(const CalendarTime& time, bool milliseconds, char (&text)[32]) {
  // Even a year of five digits leaves space in the 32 bytes: 20 characters, 4 of milliseconds and
  // the terminator make 25.
  const int length = snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", time.year,
                              time.month, time.day, time.hour, time.minute, time.second);
  if (milliseconds) snprintf(text + length, sizeof(text) - length, ".%03u", time.milliseconds);
}

// The offset of `seconds` east of UTC as ISO 8601 writes it, "+HH:MM" or
// "+HH:MM:SS", in text order on every processor.
void FormatOffset(int64_t seconds, char (&text)[17]) {
  // The store below puts down all sixteen bytes whatever the text's length, hence the buffer of
  // 17. The length counts a closing blank: "+02:00 " is 7 long, so the terminator goes to index 6.
  const ZoneText zone_text = FormatZone(seconds, StampFormat::kIso);
  StoreSixteenBytes(text, zone_text.text);
  text[zone_text.length - 1] = '\0';  // without its blank
}

// The local time of the UTC moment `utc` in `zone` and its offset there,
// as "YYYY-MM-DD HH:MM:SS.mmm +HH:MM".
void FormatZoneMoment(uint64_t utc, const TimeZone& zone, char (&text)[48]) {
  ZoneCache cache = StartZoneCache(zone);
  uint64_t local;
  CalendarTime time = {};
  // The first call refuses a moment that its offset would move before tick zero, the second one
  // past the calendar's last tick. `local` is read only where the first succeeded.
  if (!UtcTicksToLocal(utc, &cache, &local) || !TicksToCalendarTime(local, &time)) {
    snprintf(text, sizeof(text), "outside the calendar's years");
    return;
  }
  char moment[32];
  FormatMoment(time, true, moment);
  // West of UTC the unsigned difference wraps around, and the cast makes it negative again: five
  // hours west gives -18000 seconds. The divisor is cast too, so that the division is a signed
  // one.
  const int64_t offset = static_cast<int64_t>(local - utc) / static_cast<int64_t>(kTicksPerSecond);
  char offset_text[17];
  FormatOffset(offset, offset_text);
  snprintf(text, sizeof(text), "%s %s", moment, offset_text);
}

// Where the first and last stamped timed lines are, and their moments.
struct StampedEnds {
  // A first line of 0 means that no stamped dump has been found yet.
  int64_t first_line, last_line;
  uint64_t first_moment, last_moment;  // UTC ticks
};

bool FindStampedEnds(const TraceSurvey& survey, StampedEnds* ends) {
  *ends = {};
  // One step more than there are earlier dumps: the last step takes the survey's last dump, which
  // is kept apart from them. The first end is set once and the last end is overwritten by each
  // dump that counts, so the dumps must come in the order of the trace.
  for (int i = 0; i <= survey.dump_count; ++i) {
    const Dump& dump = i < survey.dump_count ? EarlierDump(survey, i) : survey.last;
    if (dump.placing != DumpPlacing::kPlaced || dump.first_stamped_line == 0) continue;
    if (ends->first_line == 0) {
      ends->first_line = dump.first_stamped_line;
      ends->first_moment = dump.start_time + dump.first_stamped_time * kTicksPerMillisecond;
    }
    ends->last_line = dump.last_timed_line;
    ends->last_moment = dump.start_time + dump.last_time * kTicksPerMillisecond;
  }
  return ends->first_line != 0;
}

// Each change of the zone's clocks from the UTC moment `from` to `to`,
// the first few: when, in local time after it, and from which offset to
// which.
void AddClockChanges(Report* report, const TimeZone& zone, uint64_t from, uint64_t to) {
  constexpr int kMostChangesTold = 8;
  const int64_t until = TicksToUnixSeconds(to);
  int64_t at = TicksToUnixSeconds(from);
  for (int told = 0;;) {
    const ZoneSpan span = ZoneSpanAt(zone, at);
    // A change in the very second of `to` is still told, but one in the second of `from` is not,
    // as the span that holds `from` begins there. A span with no end lies past any `until` and
    // ends the loop.
    if (span.until > until) return;
    const ZoneSpan next = ZoneSpanAt(zone, span.until);
    at = span.until;
    // Two spans side by side may have the same offset; the clocks did not move between them, so
    // this uses up none of the changes told.
    if (next.offset == span.offset) continue;
    // `told` is 0 to 7 for the eight changes written out; the ninth finds it at 8 and gets the
    // closing words instead.
    if (told++ == kMostChangesTold) {
      Add(report, "  clocks:       and more changes\n");
      return;
    }
    char moment[48];
    // `at` is now the first second of the new span, so the moment comes out with the new offset,
    // and `before` holds the old one. The sum cannot be negative, as `at` began as a count of
    // unsigned ticks and only grows.
    FormatZoneMoment(static_cast<uint64_t>(at + kUnixEpochSeconds) * kTicksPerSecond, zone, moment);
    char before[17];
    FormatOffset(span.offset, before);
    Add(report, "  clocks:       changed at %s, from %s\n", moment, before);
  }
}

// The first and last moments a placed dump's anchor stamps.
void AddDumpsStampedMoments(Report* report, const Dump& dump, const TimeZone& zone) {
  if (dump.placing != DumpPlacing::kPlaced || dump.first_stamped_line == 0) return;
  char first[48], last[48];
  FormatZoneMoment(dump.start_time + dump.first_stamped_time * kTicksPerMillisecond, zone, first);
  FormatZoneMoment(dump.start_time + dump.last_time * kTicksPerMillisecond, zone, last);
  Add(report, "    stamped:    %s to %s\n", first, last);
}

// How a trace that is no text file by its name arrived, and what its byte
// offsets count then.
void AddArrival(Report* report, const TraceArrival& arrival) {
  // Stays null for plain text, which is reported only when it came by standard input. Gzip from
  // there reads "standard input, gzip, the text it holds; byte offsets count that text".
  const char* form = nullptr;
  const char* counted = "its bytes as read";
  switch (arrival.form) {
    case TraceForm::kGzip:
      form = "gzip, the text it holds";
      counted = "that text";
      break;
    case TraceForm::kUtf16Le:
      form = "UTF-16 (little-endian), turned into UTF-8";
      counted = "the UTF-8";
      break;
    case TraceForm::kUtf16Be:
      form = "UTF-16 (big-endian), turned into UTF-8";
      counted = "the UTF-8";
      break;
    case TraceForm::kText:
    case TraceForm::kUnread:
      if (!arrival.standard_input) return;
      break;
  }
  Add(report, "  read as:      %s%s%s; byte offsets count %s\n",
      arrival.standard_input ? "standard input" : "",
      arrival.standard_input && form != nullptr ? ", " : "", form != nullptr ? form : "", counted);
}

}  // namespace

void FormCheckReport(const char* source_path, const TraceAnchor& anchor, const TraceSurvey& survey,
                     YearSource year_source, const CalendarTime& year_reference,
                     const TimeZone& zone, const ZoneNaming& naming, const TraceArrival& arrival,
                     char* text, size_t capacity) {
  Report report = {text, capacity, 0, false};
  text[0] = '\0';
  char anchor_time[32], reference[32];
  // Zeroed first, as the conversion leaves it untouched when it refuses a moment, and its result
  // is not looked at.
  CalendarTime anchor_record = {};
  TicksToCalendarTime(anchor.moment, &anchor_record);
  FormatMoment(anchor_record, true, anchor_time);
  FormatMoment(year_reference, false, reference);
  // A name and a line from outside, shown so that neither can start a
  // line of its own or move a terminal's cursor.
  char shown_path[kShownNameCapacity];
  char shown_line[4 * kMaxPieceLength + 3];
  ShowName(source_path, shown_path);
  ShowSafely(anchor.line, anchor.line_length, shown_line, sizeof(shown_line));
  Add(&report, "%s\n", shown_path);
  AddArrival(&report, arrival);
  char shown_zone[kShownNameCapacity];
  // The system's zone has a null name, which must not be read here; its own case below fills
  // `shown_zone` if it needs it.
  if (naming.source != ZoneSource::kSystem) {
    ShowName(naming.name[0] == '\0' ? "UTC" : naming.name, shown_zone);
  }
  switch (naming.source) {
    case ZoneSource::kOption:
      Add(&report, "  zone:         %s, named by --tz\n", shown_zone);
      break;
    case ZoneSource::kToolVariable:
      Add(&report, "  zone:         %s, from TRACESTAMP_TZ\n", shown_zone);
      break;
    case ZoneSource::kTzVariable:
      Add(&report, "  zone:         %s, from TZ\n", shown_zone);
      break;
    case ZoneSource::kSystem:
      if (naming.system_name != nullptr && naming.system_name[0] != '\0') {
        ShowName(naming.system_name, shown_zone);
        Add(&report, "  zone:         the system's, %s\n", shown_zone);
      } else {
        Add(&report, "  zone:         the system's\n");
      }
      break;
  }
  // Used as a format, so each of the three holds exactly one %s; a year named by option fills its
  // own with an empty string.
  const char* const year_words = year_source == YearSource::kNamed ? "its year named by --year%s"
                                 : year_source == YearSource::kFileTime
                                     ? "its year by the file's time (last written %s)"
                                     : "its year by the clock (%s): the file's time is unknown";
  char year_text[128];
  snprintf(year_text, sizeof(year_text), year_words,
           year_source == YearSource::kNamed ? "" : reference);
  Add(&report,
      "  anchor:       line %lld, byte %lld: %s\n"
      "  anchor time:  %s, %s\n",
      static_cast<long long>(survey.anchor_line), static_cast<long long>(anchor.offset), shown_line,
      anchor_time, year_text);
  char taken[256];
  if (anchor.reading.shown != LocalTimeShown::kOnce) {
    DescribeReadingTaken(anchor.reading, anchor.earlier, taken, sizeof(taken));
    Add(&report, "  anchor shown: it %s\n", taken);
  }
  if (survey.dropped_dumps > 0) {
    Add(&report, "  earlier dump: %lld more, before line %lld\n",
        static_cast<long long>(survey.dropped_dumps),
        static_cast<long long>(survey.dropped_until_line));
  }
  const int dumps_told =
      survey.dump_count < kMostReportedEach ? survey.dump_count : kMostReportedEach;
  // The latest dumps are told, not the first: of 20, those at 4 to 19 are listed and the line
  // after the loop counts the other 4.
  for (int i = survey.dump_count - dumps_told; i < survey.dump_count; ++i) {
    const Dump& dump = EarlierDump(survey, i);
    // A dump runs to the line before the next one begins; the newest of the earlier dumps is
    // followed by the survey's last.
    const int64_t last = i + 1 < survey.dump_count ? EarlierDump(survey, i + 1).first_line - 1
                                                   : survey.last.first_line - 1;
    char moment[32] = "no moment";
    CalendarTime record = {};
    // The placing is tested first, so that `moment` is not converted for a dump that has none; the
    // words "no moment" then stand.
    if (dump.placing != DumpPlacing::kNoSuchMoment && TicksToCalendarTime(dump.moment, &record)) {
      FormatMoment(record, true, moment);
    }
    Add(&report, "  earlier dump: lines %lld-%lld, its anchor at line %lld, %s\n",
        static_cast<long long>(dump.first_line), static_cast<long long>(last),
        static_cast<long long>(dump.anchor_line), moment);
    AddDumpsStampedMoments(&report, dump, zone);
    if ((dump.placing == DumpPlacing::kPlaced || dump.placing == DumpPlacing::kNoRelativeTime) &&
        dump.reading.shown != LocalTimeShown::kOnce) {
      // The choice between two readings is the main anchor's, applied to the earlier dumps too.
      DescribeReadingTaken(dump.reading, anchor.earlier, taken, sizeof(taken));
      Add(&report, "  anchor shown: the one at line %lld %s\n",
          static_cast<long long>(dump.anchor_line), taken);
    }
  }
  if (dumps_told < survey.dump_count) {
    Add(&report, "  earlier dump: and %d more before them\n", survey.dump_count - dumps_told);
  }
  if (survey.dump_count > 0) {
    Add(&report, "  last dump:    lines %lld-%lld\n",
        static_cast<long long>(survey.last.first_line), static_cast<long long>(survey.lines));
    AddDumpsStampedMoments(&report, survey.last, zone);
  }
  const int64_t listed =
      survey.restart_count < kMostListedRestarts ? survey.restart_count : kMostListedRestarts;
  for (int64_t i = 0; i < listed; ++i) {
    Add(&report, "  restart:      line %lld\n", static_cast<long long>(survey.restarts[i].line));
  }
  if (survey.restart_count > listed) {
    Add(&report, "  restart:      and %lld more\n",
        static_cast<long long>(survey.restart_count - listed));
  }
  UnstampedStretch stretches[kMostReportedEach];
  const int unstamped = ListUnstampedStretches(survey, stretches, kMostReportedEach);
  // The count may be greater than the array holds, so the loop is bound by both; the surplus is
  // told below.
  for (int i = 0; i < unstamped && i < kMostReportedEach; ++i) {
    char words[256];
    DescribeUnstampedStretch(stretches[i], words, sizeof(words));
    Add(&report, "  unstamped:    %s\n", words);
  }
  if (unstamped > kMostReportedEach) {
    Add(&report, "  unstamped:    and %d stretches more\n", unstamped - kMostReportedEach);
  }
  StampedEnds ends;
  if (FindStampedEnds(survey, &ends)) {
    char first[48], last[48];
    FormatZoneMoment(ends.first_moment, zone, first);
    FormatZoneMoment(ends.last_moment, zone, last);
    Add(&report,
        "  first timed:  %s, line %lld\n"
        "  last timed:   %s, line %lld\n",
        first, static_cast<long long>(ends.first_line), last,
        static_cast<long long>(ends.last_line));
    AddClockChanges(&report, zone, ends.first_moment, ends.last_moment);
  }
  const char* const line_ends = survey.crlf_ends == 0 ? (survey.lf_ends == 0 ? "none" : "LF")
                                : survey.lf_ends == 0 ? "CR LF"
                                                      : "mixed";
  // What a run writes: the timed lines it stamps, and those it leaves.
  const int64_t stamped = CountStampedTimedLines(survey);
  // Left without a line end, which the last Add supplies, so that the unstamped count can join the
  // same line: "100 of 120, 90 stamped, 10 left unstamped". A line added between these calls would
  // land in the middle of it.
  Add(&report, "  timed lines:  %lld of %lld, %lld stamped",
      static_cast<long long>(survey.timed_lines), static_cast<long long>(survey.lines),
      static_cast<long long>(stamped));
  if (stamped < survey.timed_lines) {
    Add(&report, ", %lld left unstamped", static_cast<long long>(survey.timed_lines - stamped));
  }
  Add(&report, "\n  line ends:    %s (%lld LF, %lld CR LF)\n", line_ends,
      static_cast<long long>(survey.lf_ends), static_cast<long long>(survey.crlf_ends));
}
