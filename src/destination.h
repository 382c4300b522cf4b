// The stamped copy's whole life: open, lock, check, empty, finish, and
// discard on a failure or a stop. Everything that decides what happens to a
// file the user may care about lives behind this header: the order of it
// all, and so the promise below, once in destination.cc; each system's way
// of taking each step in its own file (destination_steps.h).
//
// The promise: a run ends with the whole copy, or with the older copy or
// none, and it never removes or changes a file it does not own.
// - Before the copy is emptied, every failure and every stop leaves an older
//   copy byte for byte, and a file the run made itself is removed again
//   while it is empty and no other run may hold it. No file is made through
//   a symbolic link to nothing.
// - A regular file is locked against other runs of the tool from before it
//   is emptied until after its name is removed or the copy is complete, so
//   that no run removes a copy another run wrote. Only regular files are
//   locked: two runs may well write to /dev/null at once.
// - An unfinished copy is emptied through its descriptor first, so that
//   nothing left behind passes for a stamped trace, and then removed, but
//   only where its name still names the very file the run wrote (a file
//   moved over the name since is the user's) and is that file's alone (a
//   symbolic or hard link is the user's: it stays, the file behind it
//   emptied). A device or pipe is written to and never emptied or removed.
// - A stop (stop.h) while a copy is open discards it as above, and the run
//   then ends as the stop would have ended it.
#pragma once

#include <cstddef>

#include "file_io.h"

// What opening the copy found.
enum class CopyStatus {
  kOpened,
  kFailed,           // a call failed: the error says why
  kSameAsSource,     // the destination is the source file under another name
  kBusy,             // another run is writing the destination now
  kBusyElsewhere,    // a lock file from a run on another machine keeps it
  kStrangeLockFile,  // what has the lock file's name is no regular file
  kForeignLockFile,  // what has the lock file's name is no lock of a run's
  kDanglingLink,     // its name is a symbolic link to nothing: no file is made there
  kReplaced,         // its name was removed, or given to another file, as it was opened
  kStopped,          // a stop arrived before anything was changed
};

struct CopyOpening {
  CopyStatus status;
  SystemError error;           // with kFailed
  SystemError lock_file_left;  // why the lock file beside the copy could not be removed
};

// Opens `path` for the copy of `source` (compared with it; negative: with
// nothing) and, for a regular file, locks it, checks that the path still
// names it and empties it. Fails with the file as it was, or with a file the
// run made removed again, when any step fails or a stop arrives before the
// file is emptied (the stop then ends the run once this returns). From the
// moment it succeeds until FinishDestination, a stop discards the copy and,
// when the copy cannot be discarded, writes `removal_failure` (`length`
// bytes, as they stand) to standard output. `path` and `removal_failure`
// must stay valid until then. Gives the descriptor to write the copy to in
// `*file`. One destination at a time.
//
// Where the file system has no locks, a lock file beside the copy keeps
// other runs off it; one that a failed opening could not remove is told in
// `lock_file_left`: it keeps runs of other machines off the copy until it
// is removed by hand.
CopyOpening OpenDestination(const char* path, int source, const char* removal_failure,
                            size_t length, int* file);

// Whether the copy OpenDestination opened can be written anew from its
// start (RewindDestination): a regular file can, a device or pipe cannot.
bool CanRewindDestination();

// Empties the copy, a regular file open since OpenDestination, and moves
// its descriptor to the start, to write it anew: its first stamping
// assumed what the rest of the trace showed wrong. Gives the failure of
// the call that failed; the copy is then discarded as any failed copy.
SystemError RewindDestination();

enum class FinishStatus {
  kKept,        // complete and closed: from now on a stop leaves it
  kDiscarded,   // emptied, and removed where its name was its own
  kLeftBehind,  // could not be emptied, or its name not removed
  kTakenOver,   // another run holds its lock now: the copy is that run's
};

// Who holds the copy's lock as the run finishes it. Where the file system
// has no locks, the lock file may have been removed by hand or written over
// while the copy was written, and another run may have taken the copy then.
enum class LockHolder { kThisRun, kAnotherRun, kNoRun };

struct CopyFinish {
  FinishStatus status;
  SystemError close_error;  // a failed close: a late write failure
  LockHolder lock_holder;   // not this run: the copy may hold another run's lines
  // With kLeftBehind: its name names another file by now, or else why the
  // copy could not be discarded.
  bool name_elsewhere;
  SystemError discard_error;
  SystemError lock_file_left;  // as for OpenDestination
};

// Closes the destination. When `complete`, the close succeeds (a close can
// report a late write failure) and the copy's lock is still this run's,
// the copy is kept. When another run holds its lock now, the copy is that
// run's, and left as it is; otherwise it is discarded as above.
CopyFinish FinishDestination(bool complete);

// The name of the lock file beside the copy that the last OpenDestination
// judged or made (its last part, as it stands), for a reason that names
// it; empty where there is none.
const char* CopyLockFileName();
