/*
 * Words the outcomes of a run in two steps: the Explain functions choose a Reason, a small value
 * with a fixed text, a system error or an anchor's fields, and DescribeReason later forms the
 * sentence from it. The remaining functions word stretches of lines left unstamped and local times
 * that have two readings. The sentences formed here go through snprintf, which cuts them to the
 * caller's `capacity`.
 */
#include "reasons.h"

#include <cstdio>

#include "messages.h"

Reason ExplainAnchorStatus(AnchorStatus status, const TraceAnchor& anchor, uint16_t year) {
  switch (status) {
    case AnchorStatus::kFound:
    case AnchorStatus::kReadFailed:
    case AnchorStatus::kSourceGotShorter:
      // StampOpenTrace deals with these three itself before it asks for a reason.
      break;
    case AnchorStatus::kNoAnchor:
      return Found(kNoAnchorLine);
    case AnchorStatus::kNoSuchMoment:
      // Carries the fields and the year, not a text; `year` is 0 when --year named none.
      return {ReasonKind::kNoSuchMoment, nullptr, kSucceeded, anchor.fields, year};
    case AnchorStatus::kBeforeFirstDay:
      return Found(kBeforeFirstDay);
    case AnchorStatus::kNoLineBefore:
      return Found(kNoLineBefore);
    case AnchorStatus::kLineBeforeTooLong:
      return Found(kLineBeforeTooLong);
    case AnchorStatus::kNoRelativeTime:
      return Found(anchor.line_before_stamped ? kLineBeforeStamped : kNoRelativeTime);
  }
  return Found(kSourceGotShorter);
}

Reason ExplainCopyOpening(const CopyOpening& opening) {
  switch (opening.status) {
    case CopyStatus::kSameAsSource:
      return Found(kCopyIsTheTrace);
    case CopyStatus::kDanglingLink:
      return Found(kDanglingLink);
    case CopyStatus::kOpened:
    case CopyStatus::kFailed:
    case CopyStatus::kStopped:
      break;
  }
  return SystemReason(opening.error);
}

void DescribeReason(const Reason& reason, char* text, size_t capacity) {
  char system_text[512];
  switch (reason.kind) {
    case ReasonKind::kFound:
      snprintf(text, capacity, "%s", reason.found);
      return;
    case ReasonKind::kSystem:
      DescribeSystemError(reason.error, text, capacity);
      return;
    case ReasonKind::kNotSpooled:
      // Into a buffer of its own first, as snprintf must not read from the buffer it writes.
      DescribeSystemError(reason.error, system_text, sizeof(system_text));
      snprintf(text, capacity, "it could not be kept in a temporary file while it was read: %s",
               system_text);
      return;
    case ReasonKind::kNoSuchMoment: {
      const AnchorFields& f = reason.fields;
      const int length =
          snprintf(text, capacity, "the anchor's date and time, %u/%u %u:%02u:%02u.%03u, ", f.month,
                   f.day, f.hour, f.minute, f.second, f.milliseconds);
      // `length` is what the whole text needs, not what was written: from `capacity` up, the
      // subtraction below would leave no room or wrap round. The cut text then stands as it is.
      if (length < 0 || static_cast<size_t>(length) >= capacity) return;
      // For 2/29 and the year 2023 this ends "do not exist in 2023, the year --year names". With
      // year 0 the format takes no number, and the spare argument is ignored.
      snprintf(text + length, capacity - static_cast<size_t>(length),
               reason.year != 0 ? "do not exist in %u, the year --year names" : "exist in no year",
               reason.year);
      return;
    }
  }
}

void DescribeUnstampedStretch(const UnstampedStretch& stretch, char* text, size_t capacity) {
  char lines[64];
  const auto number = [](int64_t value) { return static_cast<long long>(value); };
  if (stretch.first_line == stretch.last_line) {
    snprintf(lines, sizeof(lines), "line %lld is", number(stretch.first_line));
  } else {
    snprintf(lines, sizeof(lines), "lines %lld-%lld are", number(stretch.first_line),
             number(stretch.last_line));
  }
  const char* why = "";
  switch (stretch.why) {
    case UnstampedWhy::kBeforeRestart:
      why = stretch.first_line == stretch.last_line
                ? "%s before the DSP clock restarted at line %lld and has no anchor"
                : "%s before the DSP clock restarted at line %lld and have no anchor";
      break;
    case UnstampedWhy::kNoSuchMoment:
      why = "%s a dump whose anchor, at line %lld, names no moment";
      break;
    case UnstampedWhy::kNoRelativeTime:
      why = "%s a dump whose anchor, at line %lld, has no relative time on the line before it";
      break;
    case UnstampedWhy::kBeforeFirstDay:
      why = "%s a dump whose anchor, at line %lld, puts its relative times before the year 1601";
      break;
    case UnstampedWhy::kTooManyDumps:
      // The line is not told: the first kept dump follows these lines.
      why = "%s in dumps more than 4096 before the last, too many to place";
      break;
  }
  snprintf(text, capacity, why, lines, number(stretch.line));
}

namespace {

// An offset as ISO 8601 writes it: "+02:00", "+05:30", "-00:25:21".
void FormatOffset(int32_t offset, char (&text)[16]) {
  const char sign = offset < 0 ? '-' : '+';
  // Parts are taken from the size, so that none gets a minus of its own: -1521 gives 0, 25 and 21
  // behind one sign.
  const int32_t size = offset < 0 ? -offset : offset;
  if (size % 60 != 0) {
    snprintf(text, sizeof(text), "%c%02d:%02d:%02d", sign, size / 3600, size / 60 % 60, size % 60);
  } else {
    snprintf(text, sizeof(text), "%c%02d:%02d", sign, size / 3600, size / 60 % 60);
  }
}

}  // namespace

// Meant for a local time with two readings: whatever is not kTwice is worded as never shown.
void DescribeReadingTaken(const LocalTimeReading& reading, bool earlier, char* text,
                          size_t capacity) {
  char earlier_offset[16], later_offset[16];
  FormatOffset(reading.earlier_offset, earlier_offset);
  FormatOffset(reading.later_offset, later_offset);
  char shown[128];
  if (reading.shown == LocalTimeShown::kTwice) {
    snprintf(shown, sizeof(shown), "was shown twice, at %s and then at %s, as the clocks went back",
             earlier_offset, later_offset);
  } else {
    // The larger offset gives the earlier moment, and in a gap that is the one after the change.
    // From +01:00 to +02:00, a skipped 02:30 is 00:30 UTC at +02:00 and 01:30 UTC at +01:00, so
    // the later reading's offset is named first.
    snprintf(shown, sizeof(shown), "was never shown: the clocks went from %s to %s past it",
             later_offset, earlier_offset);
  }
  if (earlier) {
    snprintf(text, capacity, "%s; it is read at %s, the earlier moment, as --earlier asks", shown,
             earlier_offset);
  } else {
    snprintf(text, capacity, "%s; it is read at %s, the later moment (--earlier reads it at %s)",
             shown, later_offset, earlier_offset);
  }
}

void DescribeAnchorReading(const LocalTimeReading& reading, uint64_t local, bool earlier,
                           int64_t line, char* text, size_t capacity) {
  CalendarTime time = {};
  // `local` is in local time already, so no zone is applied.
  TicksToCalendarTime(local, &time);
  char subject[64];
  if (line == 0) {
    snprintf(subject, sizeof(subject), "its anchor's local time");
  } else {
    snprintf(subject, sizeof(subject), "the anchor at line %lld, its local time",
             static_cast<long long>(line));
  }
  char taken[256];
  DescribeReadingTaken(reading, earlier, taken, sizeof(taken));
  snprintf(text, capacity, "%s, %04u-%02u-%02u %02u:%02u:%02u.%03u, %s", subject, time.year,
           time.month, time.day, time.hour, time.minute, time.second, time.milliseconds, taken);
}
