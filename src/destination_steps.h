// The steps of a copy's life that each system takes its own way
// (destination_posix.cc, destination_windows.cc). destination.cc holds the
// order they are taken in, and so the promise; these only do as they say.
// Each gives back the failure of the call that failed.
#pragma once

#include <cstddef>

#include "destination.h"
#include "file_io.h"

// The copy being written, and all that is needed to discard it.
struct DestinationFile {
  const char* path;
  const char* removal_failure;  // for a stop that cannot discard the copy
  size_t removal_failure_length;
  int file;         // the copy is written through this one
  int spare;        // the same open file: it keeps the lock until the name is
                    // gone, and can still empty the file once `file` is closed
  bool created;     // the run made the file itself
  bool locked;      // this run holds the lock against other runs
  bool regular;     // a regular file, locked, its name checked, `spare` open
  bool owns_name;   // `path` names this file alone: no symbolic or hard link
  FileFacts facts;  // as it was opened: which file it is
};

// What a step found: kOpened to go on, or the status the opening ends
// with, and for kFailed the failure of the call.
struct StepOutcome {
  CopyStatus status;
  SystemError error;
};

inline constexpr StepOutcome kStepDone = {CopyStatus::kOpened, kSucceeded};
inline StepOutcome StepFailed(SystemError error) { return {CopyStatus::kFailed, error}; }
inline StepOutcome StepEnded(CopyStatus status) { return {status, kSucceeded}; }

// Opens `path` for writing, without emptying it, and makes it when it is
// missing (`*created` is then set). kOpened, kDanglingLink or kFailed; a
// file made here whose setting up failed stays open in `*file`, for
// RemoveFileMadeHere.
StepOutcome OpenCopyFile(const char* path, int* file, bool* created);

// Locks the regular file against other runs of the tool: kOpened (also
// where locks cannot be had and the copy is written unlocked), kBusy, the
// statuses of a lock file, or kFailed.
StepOutcome LockCopy(DestinationFile* copy);

// Under the lock: kOpened when `copy->path` still names the open file, with
// `copy->owns_name` set when it names it alone; kReplaced when the name was
// removed or given to another file, or the file is on its way out.
StepOutcome CheckNameHoldsCopy(DestinationFile* copy);

// A second descriptor of the same open file.
SystemError DuplicateCopyHandle(int file, int* spare);

// Empties the file open as `file`. Safe in a stop.
SystemError EmptyCopy(int file);

// Removes the name of the emptied copy, through `writable`, one of its
// descriptors, but only while the name names the copy: where it is gone, or
// names another file by now, nothing is removed and `*name_elsewhere` is
// set. Safe in a stop.
SystemError RemoveCopysName(const DestinationFile& copy, int writable, bool* name_elsewhere);

// Lets the lock go where it is more than the open file's (a lock file
// beside the copy). Safe in a stop.
SystemError ReleaseCopyLock();

// Who holds the copy's lock now: this run, where the lock is the open
// file's own.
LockHolder FindCopyLockHolder();

// After a failure before the emptying, while the file is still open:
// removes a file the run made itself, while it is still empty and never
// while another run may hold it.
void RemoveFileMadeHere(const DestinationFile& copy);

// Before a stop discards the copy: from now on, where the system allows,
// what the I/O thread writes through `copy.file` goes nowhere. Returns the
// descriptor to discard the copy through. Safe in a stop.
int StopWritingCopy(const DestinationFile& copy);

// Writes `length` bytes of `text` to standard output, as they stand,
// without the streams' locks, which a stopped thread may hold. Safe in a
// stop.
void WriteOnStop(const char* text, size_t length);
