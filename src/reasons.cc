#include "reasons.h"

#include <cstdio>

Reason ExplainAnchorStatus(AnchorStatus status, const TraceAnchor& anchor, uint16_t year) {
  switch (status) {
    case AnchorStatus::kFound:
    case AnchorStatus::kReadFailed:
    case AnchorStatus::kSourceGotShorter:
      break;
    case AnchorStatus::kNoAnchor:
      return Found(kNoAnchorLine);
    case AnchorStatus::kNoSuchMoment:
      return {ReasonKind::kNoSuchMoment, nullptr, kSucceeded, anchor.fields, year};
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

Reason ExplainCopyOpening(const CopyOpening& opening) {
  switch (opening.status) {
    case CopyStatus::kSameAsSource:
      return Found(kCopyIsTheTrace);
    case CopyStatus::kBusy:
      return Found(kCopyBusy);
    case CopyStatus::kBusyElsewhere:
      return Found(kCopyBusyElsewhere);
    case CopyStatus::kReplaced:
      return Found(kCopyReplaced);
    case CopyStatus::kStrangeLockFile:
      return Found(kStrangeLockFile);
    case CopyStatus::kDanglingLink:
      return Found(kDanglingLink);
    case CopyStatus::kOpened:
    case CopyStatus::kFailed:
    case CopyStatus::kStopped:
      break;
  }
  return SystemReason(opening.error);
}

Reason ExplainLockFileLeft(SystemError error) {
  return {ReasonKind::kLockFileNotRemoved, nullptr, error, {}, 0};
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
    case ReasonKind::kLockFileNotRemoved:
      DescribeSystemError(reason.error, system_text, sizeof(system_text));
      snprintf(text, capacity, "its lock file (its name and .lock) could not be removed: %s",
               system_text);
      return;
    case ReasonKind::kNoSuchMoment: {
      const AnchorFields& f = reason.fields;
      const int length =
          snprintf(text, capacity, "the anchor's date and time, %u/%u %u:%02u:%02u.%03u, ", f.month,
                   f.day, f.hour, f.minute, f.second, f.milliseconds);
      if (length < 0 || static_cast<size_t>(length) >= capacity) return;
      snprintf(text + length, capacity - static_cast<size_t>(length),
               reason.year != 0 ? "do not exist in %u, the year --year names" : "exist in no year",
               reason.year);
      return;
    }
  }
}
