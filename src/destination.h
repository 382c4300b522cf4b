// The stamped copy's whole life: made beside the copy it replaces, written,
// and put in place by a rename once whole, or discarded on a failure or a
// stop. Everything that decides what happens to a file the user may care
// about lives behind this header: the order of it all, and so the promise
// below, once in destination.cc; each system's way of taking each step in
// its own file (destination_steps.h).
//
// The promise: a run ends with the whole copy, or with the older copy byte
// for byte (none where there was none), and it never removes or changes a
// file it does not own.
// - The copy is written into a new file of the run's own in the folder of
//   the file it replaces, and renamed over that file's name only once it is
//   whole and closed without a failure: a rename replaces a file in one
//   step, on every local and network file system, so no reader ever sees
//   half a copy, and two runs on one copy never write one file: each puts
//   its whole copy in place, and the later rename stands.
// - The new file has no name while it is written where the system allows
//   (Linux), or is marked to go when it is closed (Windows); elsewhere it has
//   a name of its own that says what it is (NAME.PID-N.tracestamp-new), made
//   exclusively, never an existing file's. A failure, or a stop, before the
//   rename removes it; the older copy is never touched.
// - A copy's name that is a symbolic link keeps the link: the file it leads
//   to is replaced. A link to nothing is refused. The new copy takes the
//   older copy's permission bits (and owner and group where the system
//   lets it). A read-only older copy is refused, as opening it to write it
//   would be.
// - A device or pipe is written directly, as it stands: it is never
//   replaced, emptied or removed.
#pragma once

#include <cstddef>

#include "file_io.h"

// What opening the copy found.
enum class CopyStatus {
  kOpened,
  kFailed,        // a call failed: the error says why
  kSameAsSource,  // the destination is the source file under another name
  kDanglingLink,  // its name is a symbolic link to nothing: no file is made there
  kStopped,       // a stop arrived before anything was made
};

struct CopyOpening {
  CopyStatus status;
  SystemError error;  // with kFailed
};

// Opens the copy at `path` for the copy of `source` (compared with it;
// negative: with nothing): a new file beside the file `path` names, or
// `path` itself where it is a device or pipe. Nothing is made when any
// step fails or a stop arrives first (the stop then ends the run once this
// returns). From the moment it succeeds until FinishDestination, a stop
// discards the new file and, when it cannot, writes `removal_failure`
// (`length` bytes, as they stand) to standard output. `path` and
// `removal_failure` must stay valid until then. Gives the descriptor to
// write the copy to in `*file`. One destination at a time.
CopyOpening OpenDestination(const char* path, int source, const char* removal_failure,
                            size_t length, int* file);

// Whether the copy OpenDestination opened can be emptied and written anew
// from its start: a new file of the run's own can, a device or pipe cannot.
bool CanRewindDestination();

enum class FinishStatus {
  kKept,        // in place, whole: from now on a stop leaves it
  kDiscarded,   // the new file is gone; the older copy stands as it was
  kLeftBehind,  // the new file could not be removed: `left_behind` names it
};

struct CopyFinish {
  FinishStatus status;
  // With `complete` but not kept: the call that failed as the copy was
  // closed (a late write failure) or put in place.
  SystemError error;
  SystemError discard_error;  // with kLeftBehind
  const char* left_behind;    // with kLeftBehind: the new file's path
};

// Ends the destination. When `complete`, the new file is closed and renamed
// over the copy's name, and a device or pipe is closed; a failure of any of
// it, or a stop that arrived meanwhile, discards the new file instead, as
// a copy that was not `complete` is.
CopyFinish FinishDestination(bool complete);
