// Why a run failed, in the words the user reads after "tracestamp: NAME: "
// on standard error: the tool's own, for what it found, or the system's,
// for a call that failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "destination.h"
#include "file_io.h"
#include "start_time.h"
#include "survey_dumps.h"

// Why a run failed, where the tool found it rather than the system.
inline constexpr char kNoTraceNamed[] = "no trace named; see tracestamp --help";
inline constexpr char kNameEmpty[] = "the name is empty, or is no valid text";
inline constexpr char kNameTooShort[] = "the name is shorter than 3 bytes";
inline constexpr char kSourceIsAFolder[] = "it is a folder";
inline constexpr char kSourceNotRegular[] = "it is no regular file (a pipe or a device)";
inline constexpr char kSourceGotShorter[] = "it got shorter while it was read";
inline constexpr char kSourceChanged[] = "it was written to while it was read";
inline constexpr char kNoAnchorLine[] =
    "no anchor line (\"Host trace dump timestamp is M/D h:m:s.ms\") begins in its last 512 bytes";
inline constexpr char kBeforeFirstDay[] = "its relative times reach back before the year 1601";
inline constexpr char kPastLastDay[] = "its relative times reach past the year 9999";
inline constexpr char kNoLineBefore[] =
    "the anchor is its first line: no line before it holds the anchor's relative time";
inline constexpr char kLineBeforeTooLong[] =
    "the line before the anchor is longer than 2,045 characters, the most tracestamp reads of one "
    "line";
inline constexpr char kLineBeforeStamped[] =
    "the line before the anchor begins with a time stamp, as in a copy tracestamp wrote: give it "
    "the trace itself";
inline constexpr char kNoRelativeTime[] =
    "the line before the anchor holds no relative time (a blank, minutes:seconds.milliseconds)";
inline constexpr char kCopyIsTheTrace[] = "it is the trace itself";
inline constexpr char kOutputIsTheTrace[] = "standard output is the trace itself";
inline constexpr char kStreamClosed[] = "it is closed: the run was started without it";
inline constexpr char kDanglingLink[] =
    "it is a symbolic link to a file that does not exist; tracestamp makes no file through such "
    "a link";
inline constexpr char kCopyPathTooLong[] = "the path of its copy is longer than the system allows";
inline constexpr char kNoMemory[] = "not enough memory to list the traces";
inline constexpr char kMachineZoneDamaged[] =
    "it is no zone data, or it is damaged, so the machine's time zone is not known; name the "
    "trace's zone with --tz";
inline constexpr char kTzZoneDamaged[] =
    "the zone file TZ names is no zone data, or it is damaged; name the trace's zone with --tz";

// A reason: the tool's own words, or the system's for a failed call, or
// the tool's words about something it found (an anchor's date), formed
// only when it is told.
enum class ReasonKind { kFound, kSystem, kNotSpooled, kNoSuchMoment };

struct Reason {
  ReasonKind kind;
  const char* found;    // kFound: the words
  SystemError error;    // kSystem, kNotSpooled: the failed call's
  AnchorFields fields;  // kNoSuchMoment: the anchor's date and time
  uint16_t year;        // kNoSuchMoment: the year --year named, or 0
};

inline Reason Found(const char* text) { return {ReasonKind::kFound, text, kSucceeded, {}, 0}; }
inline Reason SystemReason(SystemError error) {
  return {ReasonKind::kSystem, nullptr, error, {}, 0};
}

// Why standard input could not be kept in a spool file while it was read.
inline Reason ExplainNotSpooled(SystemError error) {
  return {ReasonKind::kNotSpooled, nullptr, error, {}, 0};
}

// Why the anchor search gave `status` (other than kFound, kReadFailed and
// kSourceGotShorter) for `anchor`, with the year --year named (0 for none).
Reason ExplainAnchorStatus(AnchorStatus status, const TraceAnchor& anchor, uint16_t year);

// Which lines of `stretch` are left unstamped and why, as "lines 2-200 are
// before the DSP clock restarted at line 201 and have no anchor", into
// `text`, cut to `capacity` bytes.
void DescribeUnstampedStretch(const UnstampedStretch& stretch, char* text, size_t capacity);

// Why the copy could not be opened: the tool's words for what it found,
// and the system's for a failed call.
Reason ExplainCopyOpening(const CopyOpening& opening);

// How the zone's clocks showed an anchor's local time, twice or never
// (`reading`), and which reading is taken (the earlier with `earlier`):
// "was shown twice, at +02:00 and then at +01:00, ...; it is read at
// +01:00, the later moment (--earlier reads it at +02:00)", into `text`.
void DescribeReadingTaken(const LocalTimeReading& reading, bool earlier, char* text,
                          size_t capacity);

// What the zone's clocks did at an anchor whose local time, `local` in
// ticks, they showed twice or never (`reading`), both readings and the one
// taken (the earlier with `earlier`), as "its anchor's local time,
// 2026-10-25 02:30:00.000, was shown twice ...", into `text`, cut to
// `capacity` bytes. `line` names an anchor before the last, by its line;
// 0 for the last.
void DescribeAnchorReading(const LocalTimeReading& reading, uint64_t local, bool earlier,
                           int64_t line, char* text, size_t capacity);

// The text of `reason`, formed in `text` and cut to fit `capacity` bytes
// with its terminator.
void DescribeReason(const Reason& reason, char* text, size_t capacity);
