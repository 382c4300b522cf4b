// Where the file system has no locks (flock fails with ENOLCK or
// EOPNOTSUPP, as on some network and FUSE file systems), runs of the tool
// keep apart by a lock file beside the copy: the copy's path and ".lock",
// made only where none is and holding which run made it. POSIX
// systems only: on Windows a copy that cannot be locked is written unlocked.
//
// The protocol never lets two runs hold one lock:
// - A run writes its lock before it does anything else to the copy, and
//   only the run that made a lock file removes it, while it is still its own.
// - A lock file names its run by the machine's name, the boot, the PID
//   namespace, the process number and the process's start time. Another
//   run takes it over only when it can tell for certain that run has ended:
//   the same machine and namespace and a process number that is gone or
//   started a second or more apart from the run's, or the same machine
//   booted since. A run on
//   another machine, or in another PID namespace (a container), cannot be
//   judged: its lock keeps the copy busy.
// - A lock file is written whole under a name of the run's own and then
//   linked to its name: it appears whole or not at all. Only where the file
//   system makes no hard links is it made in place and then written; an
//   empty lock file is then one whose run was stopped in between, and one
//   older than kEmptyLockSeconds is taken over.
// - A take-over is won by one run alone: the one that makes, with O_EXCL, a
//   marker named after the very file it judged (its device, inode and
//   change time), holding its own line. The winner removes the old lock
//   only while the name still names that file, makes its own (as above),
//   and removes the marker. A run killed in those few calls leaves its
//   marker, which a later run judges as it judges a lock, and takes over
//   once its run has surely ended.
// - A run removes its lock only while it is the file it made and still
//   holds the line it wrote, and keeps its copy only when its lock is
//   still that as it finishes: removed by hand, or written over, it may
//   have let another run write the same copy.
// - A copy's name too long to take ".lock" gets a lock of a name derived
//   from it (its start, a "~" and its hash), as a marker does.
// - Anything other than a regular file under the lock's name (a FIFO, a
//   folder, a symbolic link) is never opened for long nor removed.
#pragma once

#include <cstdint>

#include "destination.h"
#include "file_io.h"

// How old an empty lock file must be before it is taken to be a stopped
// run's, where the file system makes no hard links: a run writes its lock
// within microseconds of making it.
constexpr int kEmptyLockSeconds = 5;

struct LockFile {
  // The copy's path and ".lock"; for a copy's name too long for that, a
  // name derived from it (its start and its hash, then ".lock").
  char path[kPathCapacity + 8];
  bool held;
  bool whole;       // it holds this run's line: made and written without a failure
  bool known;       // `device` and `inode` could be read
  uint64_t device;  // of the file this run made, while `held`
  uint64_t inode;
  char identity[512];  // the line it wrote: it removes only a lock that says it
  size_t identity_length;
  // The name it was written under before it was linked to its own; left
  // while `spare_left`, when it could not be removed at once.
  char spare_path[kPathCapacity + 48];
  bool spare_left;
};

enum class LockFileStatus {
  kTaken,          // this run holds it now
  kFailed,         // a call failed: the error says why
  kBusy,           // a live run of this machine holds it, or one that cannot be judged
  kBusyElsewhere,  // a run on another machine holds it
  kStrange,        // something other than a regular file has its name
  kNotALock,       // a file that holds no run's line has its name (the user's own)
};

struct LockFileTaking {
  LockFileStatus status;
  SystemError error;  // with kFailed
};

// Takes the lock file of the copy at `copy_path`.
LockFileTaking TakeLockFile(const char* copy_path, LockFile* lock);

// Removes the lock file while it is still this run's: the file it made,
// holding the line it wrote. Fails only when it could not be read or
// removed (one that is gone, was never held, or is another's by now is no
// failure). Safe in a signal handler.
SystemError ReleaseLockFile(LockFile* lock);

// Who holds the lock file as the run finishes its copy: this run while its
// name names the file it made, holding the line it wrote (and where it
// holds no lock file); another run while it holds the line of a run that
// has not surely ended, or cannot be judged (one that took the copy over
// after this run's lock was removed or written over); otherwise no run.
// One that cannot be read is taken as this run's: its release reads it
// again, and tells why it failed.
LockHolder FindLockFileHolder(const LockFile& lock);
