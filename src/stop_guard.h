// A run that is stopped part-way (Ctrl+C, a closed terminal or console
// window, a kill from a scheduler, a log-off) must not leave a copy that
// looks whole: a stamped trace cut at a line end cannot be told from a
// complete one. While the destination is being written, a stop removes it and
// then ends the run as the stop would have without us; before the destination
// is opened, and once it is complete and closed, a stop does what it always
// does and leaves every file as it is.
//
// POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT; the run then ends by the same
// signal. A signal the tool was started with ignored stays ignored. Windows:
// Ctrl+C, Ctrl+Break, closing the console, log-off and shut-down; the run
// then ends with STATUS_CONTROL_C_EXIT. SIGKILL, a crash of the system or a
// power cut cannot be caught, and may leave a partial copy.
#pragma once

#include "file_io.h"

// Opens the destination as OpenDestinationFile does; from the moment it is
// open, a stop removes it. `path` must stay valid until
// FinishGuardedDestination.
OpenStatus OpenGuardedDestination(const char* path, int source, int* file);

// Closes the destination. When `complete` and the close succeeds, the copy
// is kept, and from then on a stop leaves it; otherwise it is removed.
// Returns whether it was kept.
bool FinishGuardedDestination(int file, bool complete);
