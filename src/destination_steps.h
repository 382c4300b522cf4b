// The steps of a copy's life that each system takes its own way
// (destination_posix.cc, destination_windows.cc). destination.cc holds the
// order they are taken in, and so the promise; these only do as they say.
// Each gives back the failure of the call that failed.
#pragma once

#include <cstddef>

#include "file_io.h"

// What the copy's name leads to, and so how the copy is written.
enum class CopyKind {
  kNew,       // nothing is there yet: a new file is put in place
  kReplaced,  // a regular file, the older copy: a new file replaces it
  kDirect,    // a device or pipe: written as it stands
};

// The copy being written, and all that is needed to put it in place or
// discard it.
struct DestinationFile {
  const char* path;             // as asked for
  const char* removal_failure;  // for a stop that cannot remove the new file
  size_t removal_failure_length;
  CopyKind kind;
  // The file the copy replaces: `path`, or where its symbolic links lead.
  char target[kPathCapacity];
  FileFacts target_facts;  // with kReplaced and kDirect
  // The folder the new file is made in, open, where the system acts on
  // names within an open folder (POSIX): a path near the system's limit
  // then still takes the new file's longer name.
  int folder;
  int file;  // the copy is written through this one
  // The new file's path, where it has a name: from its making where the
  // system makes no file without a name, or from just before the rename.
  char new_path[kPathCapacity + 64];
  bool named;
};

// Finds what `copy->path` leads to, following symbolic links, into
// `copy->target`, `copy->kind` and, for a file that is there,
// `copy->target_facts`. Fails with the system's code for a folder, a
// read-only older copy, or one the run may not replace; `*dangling` is set
// for a symbolic link to nothing.
SystemError FindCopyTarget(DestinationFile* copy, bool* dangling);

// Opens a device or pipe, `copy->target`, to write it as it stands, into
// `copy->file`. Never waits for a pipe's reader.
SystemError OpenDirectCopy(DestinationFile* copy);

// Makes the new file in the folder of `copy->target`, into `copy->file`,
// with the older copy's permission bits: one without a name where the
// system allows, else one made exclusively under a name of its own
// (`copy->named`). On a failure nothing is left.
SystemError MakeNewFile(DestinationFile* copy);

// Closes the whole new file and renames it over `copy->target`, giving it a
// name first where it has none. On a failure the older copy stands as it
// was, and `copy->named` tells whether the new file still has a name to
// remove; it is closed either way.
SystemError PutNewFileInPlace(DestinationFile* copy);

// Removes the new file's name, where it has one. Safe in a stop.
SystemError RemoveNewFileName(DestinationFile* copy);

// Closes the new file, or the device or pipe, unwritten or failed: a
// failure can tell nothing more. Not where a stop is to end the run.
void CloseFailedCopy(DestinationFile* copy);

// Lets go of what the copy's steps held beside the file (the open folder).
void EndCopySteps(DestinationFile* copy);

// Writes `length` bytes of `text` to standard output, as they stand,
// without the streams' locks, which a stopped thread may hold. Safe in a
// stop.
void WriteOnStop(const char* text, size_t length);

// The name a new file for the copy at `target` is made under or given, in
// its folder, for the run's `attempt`-th try (NAME.PID-ATTEMPT.tracestamp-
// new), into `name`: a NAME too long to take it is cut at a character and
// marked with its hash. False when it does not fit.
bool FormNewFileName(const char* target, unsigned long process, int attempt, char* name,
                     size_t capacity);
