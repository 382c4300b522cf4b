#include "reasons.h"

#include <cstdio>

// Why the anchor search gave no start time, in words.
Reason ExplainAnchorStatus(AnchorStatus status, const TraceAnchor& anchor, uint16_t year) {
  static char text[160];
  switch (status) {
    case AnchorStatus::kFound:
    case AnchorStatus::kReadFailed:
      break;
    case AnchorStatus::kNoAnchor:
      return Found(kNoAnchorLine);
    case AnchorStatus::kNoSuchMoment: {
      const AnchorFields& f = anchor.fields;
      const int length =
          snprintf(text, sizeof(text), "the anchor's date and time, %u/%u %u:%02u:%02u.%03u, ",
                   f.month, f.day, f.hour, f.minute, f.second, f.milliseconds);
      snprintf(text + length, sizeof(text) - static_cast<size_t>(length),
               year != 0 ? "do not exist in %u, the year --year names" : "exist in no year", year);
      return Found(text);
    }
    case AnchorStatus::kBeforeFirstDay:
      return Found(kBeforeFirstDay);
    case AnchorStatus::kNoLineBefore:
      return Found(kNoLineBefore);
    case AnchorStatus::kLineBeforeTooLong:
      return Found(kLineBeforeTooLong);
    case AnchorStatus::kNoRelativeTime:
      return Found(kNoRelativeTime);
  }
  return Found(kSourceGotShorter);
}

// Why the destination could not be opened, in words or the system's.
Reason ExplainOpenStatus(OpenStatus status) {
  switch (status) {
    case OpenStatus::kSameAsSource:
      return Found(kCopyIsTheTrace);
    case OpenStatus::kBusy:
      return Found(kCopyBusy);
    case OpenStatus::kBusyElsewhere:
      return Found(kCopyBusyElsewhere);
    case OpenStatus::kReplaced:
      return Found(kCopyReplaced);
    case OpenStatus::kStrangeLockFile:
      return Found(kStrangeLockFile);
    case OpenStatus::kDanglingLink:
      return Found(kDanglingLink);
    default:
      return LastSystemReason();
  }
}

const char* DescribeReason(const Reason& reason, char* buffer, size_t capacity) {
  if (reason.found != nullptr) return reason.found;
  DescribeSystemError(reason.system_error, buffer, capacity);
  return buffer;
}

Reason ExplainLockFileLeft(int error) {
  static char text[640];
  char system_text[512];
  DescribeSystemError(error, system_text, sizeof(system_text));
  snprintf(text, sizeof(text), "its lock file (its name and .lock) could not be removed: %s",
           system_text);
  return Found(text);
}
