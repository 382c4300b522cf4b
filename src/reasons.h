// Why a run failed, in the words the user reads after "tracestamp: NAME: "
// on standard error: the tool's own, for what it found, or the system's,
// for a call that failed.
#pragma once

#include <cstdint>

#include "file_io.h"
#include "start_time.h"

// Why a run failed, where the tool found it rather than the system.
inline constexpr char kNoTraceNamed[] = "no trace named; see tracestamp --help";
inline constexpr char kNameEmpty[] = "the name is empty, or is no valid text";
inline constexpr char kNameTooShort[] = "the name is shorter than 3 bytes";
inline constexpr char kSourceIsAFolder[] = "it is a folder";
inline constexpr char kSourceNotRegular[] = "it is no regular file (a pipe or a device)";
inline constexpr char kSourceGotShorter[] = "it got shorter while it was read";
inline constexpr char kNoAnchorLine[] =
    "no anchor line (\"Host trace dump timestamp is M/D h:m:s.ms\") begins in its last 512 bytes";
inline constexpr char kBeforeFirstDay[] = "its relative times reach back before the year 1601";
inline constexpr char kNoLineBefore[] =
    "the anchor is its first line: no line before it holds the anchor's relative time";
inline constexpr char kLineBeforeTooLong[] =
    "the line before the anchor is longer than 2,045 characters, the most tracestamp reads of one "
    "line";
inline constexpr char kNoRelativeTime[] =
    "the line before the anchor holds no relative time (a blank, minutes:seconds.milliseconds)";
inline constexpr char kCopyIsTheTrace[] = "it is the trace itself";
inline constexpr char kOutputIsTheTrace[] = "standard output is the trace itself";
inline constexpr char kCopyBusy[] = "another run of tracestamp is writing it";
inline constexpr char kCopyBusyElsewhere[] =
    "its lock file (its name and .lock) is held by a run on another machine; remove it once "
    "that run has ended";
inline constexpr char kStrangeLockFile[] =
    "its lock file (its name and .lock) is no regular file; tracestamp leaves it alone";
inline constexpr char kDanglingLink[] =
    "it is a symbolic link to a file that does not exist; tracestamp makes no file through such "
    "a link";
inline constexpr char kCopyReplaced[] = "another program removed or replaced it as it was opened";
inline constexpr char kCopyPathTooLong[] = "the path of its copy is longer than the system allows";
inline constexpr char kCopyNameTaken[] = "its name names another file by now";
inline constexpr char kNoMemory[] = "not enough memory to list the traces";

// A reason: the tool's own words, or else the system's for its code.
struct Reason {
  const char* found;  // null: the system's reason
  int system_error;
};

inline Reason Found(const char* text) { return {text, 0}; }
inline Reason SystemReason(int code) { return {nullptr, code}; }
inline Reason LastSystemReason() { return SystemReason(LastSystemError()); }

// Why the anchor search gave `status` (other than kFound and kReadFailed)
// for `anchor`, with the year --year named (0 for none). The text may be
// formed anew, in a buffer that lasts until the next call.
Reason ExplainAnchorStatus(AnchorStatus status, const TraceAnchor& anchor, uint16_t year);

// Why the destination could not be opened: the tool's words for what it
// found, and the system's (LastSystemError) for a failed call.
Reason ExplainOpenStatus(OpenStatus status);

// Why the lock file beside the copy stayed, for the system's code `error`.
Reason ExplainLockFileLeft(int error);

// The text of `reason`: its own words, or the system's, formed in `buffer`.
const char* DescribeReason(const Reason& reason, char* buffer, size_t capacity);
