// The passes that write one trace's stamped copy: into a new file of the
// run's own, written anew or in part where the trace shows more than one
// zero, or through a staging file into an output that cannot be written
// anew; and what went wrong in them, for the caller to tell.
#pragma once

#include <cstdint>

#include "file_io.h"
#include "progress.h"
#include "system_error.h"
#include "trace_run.h"

// What went wrong in the stamping pass and the finishing of its copy.
enum class StampingFailureKind {
  kNone,              // the copy is complete
  kSourceNotRead,     // a read failed
  kSourceGotShorter,  // the source ended sooner than its size when the run began
  kSourceChanged,     // the source was written to while it was read
  kCopyNotWritten,    // a write failed
  kBeforeFirstDay,    // a timed line's local time lies before the year 1601
  kPastLastDay,       // a timed line's moment lies past the year 9999
  kMoreThanOneZero,   // the pass for a trace of one zero stopped: it has more
};

struct StampingFailure {
  StampingFailureKind kind;
  SystemError error;  // of a failed read or write
};

// Whether `file` was written to since `before` was taken of it, in
// `*changed`: rewritten or appended to while it was read, a trace may have
// given the copy lines of two traces, or lines stamped by an anchor that
// is gone.
SystemError CheckUnchanged(int file, const FileFacts& before, bool* changed);

// Stamps the whole trace into `file`, a new file of the run's own that
// nothing was written to yet: the usual pass, going past the anchor lines
// of earlier dumps, which are then stamped anew over the copy's first
// bytes, or stopping at a restart, whose lines before are then copied
// unstamped in front of the rest; and where neither holds, the file
// emptied and written anew dump by dump.
StampingFailure StampIntoNewFile(const OneTrace& trace, int file, Progress* progress);

// Stamps the trace into `output`, which cannot be written anew (standard
// output, a device), in one stamping pass: into a staging file of the
// run's own in the temporary folder, which the kernel then hands on to
// `output` whole, so that a trace found to have more than one zero is
// written anew there, and `output` takes only the finished copy. Where no
// staging file can be made or take the copy (a full temporary folder), the
// trace is stamped into `output` straight, and twice: first into nothing,
// to learn whether it has more than one zero before anything is written.
StampingFailure StampThroughStaging(const OneTrace& trace, int output, Progress* progress);
