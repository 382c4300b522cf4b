// The steps of a copy's life that each system takes its own way
// (destination_posix.cc, destination_windows.cc). destination.cc holds the
// order they are taken in, and so the promise; these only do as they say.
// Each leaves LastSystemError telling why it failed.
#pragma once

#include <cstddef>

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

// Opens `path` for writing, without emptying it, and makes it when it is
// missing (`*created` is then set). kOpened, kDanglingLink or kFailed.
OpenStatus OpenCopyFile(const char* path, int* file, bool* created);

// Locks the regular file against other runs of the tool: kOpened (also
// where locks cannot be had and the copy is written unlocked), kBusy, the
// statuses of a lock file, or kFailed.
OpenStatus LockCopy(DestinationFile* copy);

// Under the lock: kOpened when `copy->path` still names the open file, with
// `copy->owns_name` set when it names it alone; kReplaced when the name was
// removed or given to another file, or the file is on its way out.
OpenStatus CheckNameHoldsCopy(DestinationFile* copy);

// A second descriptor of the same open file, or -1.
int DuplicateCopyHandle(int file);

// Empties the file open as `file`. Safe in a stop.
bool EmptyCopy(int file);

// Removes the name of the emptied copy, through `writable`, one of its
// descriptors, but only while the name names the copy. True when done;
// otherwise LastSystemError says why, 0 when the name names another file by
// now. Safe in a stop.
bool RemoveCopysName(const DestinationFile& copy, int writable);

// Lets the lock go where it is more than the open file's (a lock file
// beside the copy): 0, or the system's code of why it could not. Safe in a
// stop.
int ReleaseCopyLock();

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
