// The order of a copy's life, and so the promise (destination.h), over the
// steps each system supplies (destination_steps.h): nothing before the
// emptying changes the file, every failure and stop before it leaves the
// file as it was (or removes one the run made), and after it an unfinished
// copy is emptied and then its own name removed.
#include "destination.h"

#include <atomic>

#include "destination_steps.h"
#include "stop.h"

namespace {

// The copy being written. Set and cleared only while stops are blocked, so
// that a stop sees either no copy or one that is open and emptied.
DestinationFile copy;
std::atomic<bool> guarding{false};
// Why the run's lock file could not be removed, or 0.
int lock_file_left = 0;

// Lets the lock go, the file's spare descriptor last: until then another
// run cannot take the file. Safe in a stop.
void LetTheLockGo(DestinationFile* file) {
  const int error = LastSystemError();
  const int lock_error = ReleaseCopyLock();
  if (lock_error != 0) lock_file_left = lock_error;
  if (file->spare >= 0) CloseFile(file->spare);
  file->spare = -1;
  SetLastSystemError(error);
}

// Undoes an unfinished copy through `writable`, one of its descriptors
// still open: empties it, removes its name where the name is its own, and
// only then lets the lock go. True when nothing that passes for a copy is
// left. Safe in a stop.
bool DiscardCopy(DestinationFile* file, int writable) {
  if (!file->regular) return true;
  const bool emptied = EmptyCopy(writable);
  const bool discarded = file->owns_name ? RemoveCopysName(*file, writable) : emptied;
  LetTheLockGo(file);
  return discarded;
}

// The stop action: discards an open copy, and says so when it cannot.
void DiscardOnStop() {
  if (!guarding.load()) return;
  if (!DiscardCopy(&copy, StopWritingCopy(copy))) {
    WriteOnStop(copy.removal_failure, copy.removal_failure_length);
  }
}

// Everything OpenDestination does once the file is open, up to and
// including the emptying: the first step that fails ends it.
OpenStatus PrepareCopy(int source, DestinationFile* file) {
  if (!DescribeFile(file->file, &file->facts)) return OpenStatus::kFailed;
  if (source >= 0) {
    FileFacts source_facts;
    if (!DescribeFile(source, &source_facts)) return OpenStatus::kFailed;
    if (IsSameFile(file->facts, source_facts)) return OpenStatus::kSameAsSource;
  }
  // A device or pipe is written to, and never locked, emptied or removed:
  // two runs may well write to /dev/null at once.
  if (!file->facts.regular) return IsStopPending() ? OpenStatus::kStopped : OpenStatus::kOpened;
  const OpenStatus lock = LockCopy(file);
  if (lock != OpenStatus::kOpened) return lock;
  file->locked = true;
  // Another run may have removed the name between our open and our lock (a
  // stopped run removes its copy): writing the file then would end with no
  // copy at all.
  const OpenStatus named = CheckNameHoldsCopy(file);
  if (named != OpenStatus::kOpened) return named;
  file->spare = DuplicateCopyHandle(file->file);
  if (file->spare < 0) return OpenStatus::kFailed;
  file->regular = true;
  // The last moment at which a stop leaves the older copy as it was.
  if (IsStopPending()) return OpenStatus::kStopped;
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  // Its size is read again under the lock: another run may have written it
  // between the open and the lock.
  FileFacts facts;
  if (!DescribeFile(file->file, &facts)) return OpenStatus::kFailed;
  if (facts.size != 0 && !EmptyCopy(file->file)) return OpenStatus::kFailed;
  return OpenStatus::kOpened;
}

}  // namespace

OpenStatus OpenDestination(const char* path, int source, const char* removal_failure, size_t length,
                           int* file) {
  BlockStops();
  RegisterStopAction(DiscardOnStop);
  DestinationFile opened = {path, removal_failure, length, -1, -1, false, false, false, false, {}};
  lock_file_left = 0;
  OpenStatus status = OpenCopyFile(path, &opened.file, &opened.created);
  if (status == OpenStatus::kOpened) {
    status = PrepareCopy(source, &opened);
    if (status != OpenStatus::kOpened) {
      const int error = LastSystemError();
      RemoveFileMadeHere(opened);
      LetTheLockGo(&opened);
      CloseFile(opened.file);
      SetLastSystemError(error);
    }
  }
  if (status == OpenStatus::kOpened) {
    copy = opened;
    guarding.store(true);
    *file = copy.file;
  }
  LetStopsIn();
  return status;
}

FinishStatus FinishDestination(bool complete, int* close_error) {
  BlockStops();
  FinishStatus status = FinishStatus::kKept;
  // A copy that failed is emptied through its descriptor before it is
  // closed; one whose close reports a late failure, through the spare one.
  const bool closed = complete && CloseFile(copy.file);
  *close_error = complete && !closed ? LastSystemError() : 0;
  lock_file_left = 0;
  if (closed) {
    LetTheLockGo(&copy);
  } else {
    status = DiscardCopy(&copy, complete ? copy.spare : copy.file) ? FinishStatus::kDiscarded
                                                                   : FinishStatus::kLeftBehind;
    const int error = LastSystemError();
    if (!complete) CloseFile(copy.file);
    SetLastSystemError(error);
  }
  guarding.store(false);
  LetStopsIn();
  return status;
}

int LockFileLeftBehind() { return lock_file_left; }
