// A run that is stopped part-way (Ctrl+C, a closed terminal or console
// window, a kill from a scheduler, a log-off) must not leave a copy that
// looks whole: a stamped trace cut at a line end cannot be told from a
// complete one. While the destination is being written, a stop removes it and
// then ends the run as the stop would have without us; before the destination
// is opened, and once it is complete and closed, a stop does what it always
// does and leaves every file as it is.
//
// A copy is discarded by emptying it through its descriptor first and then
// removing its name, so that a removal that fails (a folder the user may not
// write) leaves nothing that passes for a stamped trace; a name that is a
// link stays, and the file behind it is emptied.
//
// POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT; the run then ends by the same
// signal. A signal the tool was started with ignored stays ignored. Windows:
// Ctrl+C, Ctrl+Break, closing the console, log-off and shut-down; the run
// then ends with STATUS_CONTROL_C_EXIT. SIGKILL, a crash of the system or a
// power cut cannot be caught, and may leave a partial copy.
#pragma once

#include <cstddef>

#include "file_io.h"

// Opens the destination as OpenDestinationFile does; from the moment it is
// open, a stop discards it (DiscardDestination) and, when the emptying or the
// removal fails, writes `removal_failure` (`length` bytes, as they stand) to
// standard output before the run ends. `path` and `removal_failure` must stay
// valid until FinishGuardedDestination.
OpenStatus OpenGuardedDestination(const char* path, int source, const char* removal_failure,
                                  size_t length, Destination* destination);

enum class FinishStatus {
  kKept,        // complete and closed: from now on a stop leaves it
  kDiscarded,   // emptied, and removed where its name was its own
  kLeftBehind,  // could not be emptied or removed
};

// Closes the destination. When `complete` and the close succeeds, the copy
// is kept; otherwise it is discarded.
FinishStatus FinishGuardedDestination(const Destination& destination, bool complete);

// From now on, a write to a pipe or FIFO whose reader has left fails, as it
// does on Windows, rather than ending the run by SIGPIPE: a message goes to
// standard error instead, and a copy whose writing failed is discarded.
void KeepRunningWhenReadersLeave();

// Ends the run as a reader that leaves early ends cat, quietly: by SIGPIPE
// on POSIX systems, so that the shell sees what it expects. Returns 1 where
// there is no such signal (Windows), or should the signal not end it.
int EndRunAsReaderLeft();
