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

// Lets the lock go, the file's spare descriptor last: until then another
// run cannot take the file. Gives why a lock file beside the copy could not
// be removed. Safe in a stop.
SystemError LetTheLockGo(DestinationFile* file) {
  const SystemError lock_file_left = ReleaseCopyLock();
  // The copy is written through the other descriptor, closed first, which
  // reports a late failure.
  if (file->spare >= 0) IgnoreFailure(CloseFile(file->spare));
  file->spare = -1;
  return lock_file_left;
}

// What undoing an unfinished copy came to.
struct Discard {
  bool done;  // nothing that passes for a copy is left
  // Otherwise: its name names another file by now, or else why not.
  bool name_elsewhere;
  SystemError error;
  SystemError lock_file_left;
};

// Undoes an unfinished copy through `writable`, one of its descriptors
// still open: empties it, removes its name where the name is its own, and
// only then lets the lock go. Safe in a stop.
Discard DiscardCopy(DestinationFile* file, int writable) {
  Discard discard = {true, false, kSucceeded, kSucceeded};
  if (!file->regular) return discard;
  const SystemError emptied = EmptyCopy(writable);
  if (file->owns_name) {
    // Emptied or not, a copy whose name is removed is gone.
    discard.error = RemoveCopysName(*file, writable, &discard.name_elsewhere);
  } else {
    discard.error = emptied;
  }
  discard.done = !Failed(discard.error) && !discard.name_elsewhere;
  discard.lock_file_left = LetTheLockGo(file);
  return discard;
}

// The stop action: discards an open copy, and says so when it cannot.
void DiscardOnStop() {
  if (!guarding.load()) return;
  if (!DiscardCopy(&copy, StopWritingCopy(copy)).done) {
    WriteOnStop(copy.removal_failure, copy.removal_failure_length);
  }
}

// Everything OpenDestination does once the file is open, up to and
// including the emptying: the first step that does not go on ends it.
StepOutcome PrepareCopy(int source, DestinationFile* file) {
  const SystemError described = DescribeFile(file->file, &file->facts);
  if (Failed(described)) return StepFailed(described);
  if (source >= 0) {
    FileFacts source_facts;
    const SystemError source_described = DescribeFile(source, &source_facts);
    if (Failed(source_described)) return StepFailed(source_described);
    if (IsSameFile(file->facts, source_facts)) return StepEnded(CopyStatus::kSameAsSource);
  }
  // A device or pipe is written to, and never locked, emptied or removed:
  // two runs may well write to /dev/null at once.
  if (!file->facts.regular) return IsStopPending() ? StepEnded(CopyStatus::kStopped) : kStepDone;
  const StepOutcome lock = LockCopy(file);
  if (lock.status != CopyStatus::kOpened) return lock;
  file->locked = true;
  // Another run may have removed the name between our open and our lock (a
  // stopped run removes its copy): writing the file then would end with no
  // copy at all.
  const StepOutcome named = CheckNameHoldsCopy(file);
  if (named.status != CopyStatus::kOpened) return named;
  const SystemError duplicated = DuplicateCopyHandle(file->file, &file->spare);
  if (Failed(duplicated)) return StepFailed(duplicated);
  file->regular = true;
  // The last moment at which a stop leaves the older copy as it was.
  if (IsStopPending()) return StepEnded(CopyStatus::kStopped);
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  // Its size is read again under the lock: another run may have written it
  // between the open and the lock.
  FileFacts facts;
  const SystemError described_again = DescribeFile(file->file, &facts);
  if (Failed(described_again)) return StepFailed(described_again);
  if (facts.size != 0) {
    const SystemError emptied = EmptyCopy(file->file);
    if (Failed(emptied)) return StepFailed(emptied);
  }
  return kStepDone;
}

}  // namespace

CopyOpening OpenDestination(const char* path, int source, const char* removal_failure,
                            size_t length, int* file) {
  BlockStops();
  RegisterStopAction(DiscardOnStop);
  DestinationFile opened = {path, removal_failure, length, -1, -1, false, false, false, false, {}};
  CopyOpening opening = {CopyStatus::kOpened, kSucceeded, kSucceeded};
  StepOutcome step = OpenCopyFile(path, &opened.file, &opened.created);
  if (step.status == CopyStatus::kOpened) step = PrepareCopy(source, &opened);
  if (step.status != CopyStatus::kOpened && opened.file >= 0) {
    RemoveFileMadeHere(opened);
    opening.lock_file_left = LetTheLockGo(&opened);
    // Nothing was written through it.
    IgnoreFailure(CloseFile(opened.file));
  }
  opening.status = step.status;
  opening.error = step.error;
  if (step.status == CopyStatus::kOpened) {
    copy = opened;
    guarding.store(true);
    *file = copy.file;
  }
  LetStopsIn();
  return opening;
}

bool CanRewindDestination() { return copy.regular; }

SystemError RewindDestination() {
  const SystemError emptied = EmptyCopy(copy.file);
  return Failed(emptied) ? emptied : SeekFile(copy.file, 0);
}

CopyFinish FinishDestination(bool complete) {
  BlockStops();
  CopyFinish finish = {FinishStatus::kKept, kSucceeded, LockHolder::kThisRun, false,
                       kSucceeded,          kSucceeded};
  // A copy that failed is emptied through its descriptor before it is
  // closed; one whose close reports a late failure, or whose lock was lost,
  // through the spare one.
  if (complete) finish.close_error = CloseFile(copy.file);
  if (complete && !Failed(finish.close_error) && copy.regular) {
    finish.lock_holder = FindCopyLockHolder();
  }
  if (complete && !Failed(finish.close_error) && finish.lock_holder == LockHolder::kThisRun) {
    finish.lock_file_left = LetTheLockGo(&copy);
  } else if (finish.lock_holder == LockHolder::kAnotherRun) {
    // Another run opened and emptied the copy after this run's lock went:
    // it writes the copy now, and is the one to keep or discard it.
    finish.status = FinishStatus::kTakenOver;
    finish.lock_file_left = LetTheLockGo(&copy);
  } else {
    const Discard discard = DiscardCopy(&copy, complete ? copy.spare : copy.file);
    finish.status = discard.done ? FinishStatus::kDiscarded : FinishStatus::kLeftBehind;
    finish.name_elsewhere = discard.name_elsewhere;
    finish.discard_error = discard.error;
    finish.lock_file_left = discard.lock_file_left;
    // Failed already: its close can tell nothing more.
    if (!complete) IgnoreFailure(CloseFile(copy.file));
  }
  guarding.store(false);
  LetStopsIn();
  return finish;
}
