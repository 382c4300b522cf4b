// The steps of a copy's life on POSIX systems: descriptors, flock, and a
// lock file where the file system has no locks.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "destination_steps.h"
#include "lock_file.h"
#include "posix_calls.h"
#include "system_calls_posix.h"

namespace {

// Where the file system has no locks: the lock file beside the copy.
LockFile lock_file;

// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking writes. On a failure after the
// open, `*file` stays open: a file just made is removed through it.
SystemError OpenWithoutWaiting(const char* path, int flags, int* file) {
  *file = RetryInterrupted([&] {
    return system_calls.open(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (*file < 0) return {errno};
  const int status_flags = system_calls.fcntl(*file, F_GETFL, 0);
  if (status_flags == -1 || system_calls.fcntl(*file, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    return {errno};
  }
  return kSucceeded;
}

// Closes a descriptor through which nothing was written.
void CloseUnwritten(int* file) {
  if (*file >= 0) IgnoreFailure(ErrorOf(system_calls.close(*file)));
  *file = -1;
}

// Whether `error`, from flock, says the file system has no locks (network
// and FUSE file systems), rather than that another holds the lock.
bool MeansNoLocks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

// What the name `path` names now, a symbolic link not followed.
SystemError LookAtName(const char* path, struct stat* named) {
  return ErrorOf(RetryInterrupted([&] { return system_calls.lstat(path, named); }));
}

// Whether what a name names (`named`) is the file of `device` and `inode`:
// the one check of every step that acts on the copy by its name.
bool IsTheFile(const struct stat& named, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(named.st_dev) == device &&
         static_cast<uint64_t>(named.st_ino) == inode;
}

}  // namespace

// A name that is a symbolic link to nothing is refused, as the file copying
// tools refuse it: the file it points to may be anywhere, in a folder of
// someone else's, and a link in a shared folder is anyone's.
StepOutcome OpenCopyFile(const char* path, int* file, bool* created) {
  *created = false;
  SystemError error = OpenWithoutWaiting(path, 0, file);
  if (!Failed(error)) return kStepDone;
  CloseUnwritten(file);
  if (error.code != ENOENT) return StepFailed(error);
  error = OpenWithoutWaiting(path, O_CREAT | O_EXCL, file);
  // Made here, even where it could not be set up: the caller removes it.
  *created = *file >= 0;
  if (!Failed(error)) return kStepDone;
  if (*created) return StepFailed(error);
  if (error.code != EEXIST) return StepFailed(error);
  struct stat named;
  error = LookAtName(path, &named);
  if (Failed(error)) return StepFailed(error);
  if (S_ISLNK(named.st_mode)) return StepEnded(CopyStatus::kDanglingLink);
  // Made by another in between: opened as it is now.
  error = OpenWithoutWaiting(path, 0, file);
  if (Failed(error)) CloseUnwritten(file);
  return Failed(error) ? StepFailed(error) : kStepDone;
}

// An advisory lock: other programs may still read and write the file. It
// belongs to the open file, and so lasts until both descriptors are closed.
StepOutcome LockCopy(DestinationFile* copy) {
  if (RetryInterrupted([&] { return system_calls.flock(copy->file, LOCK_EX | LOCK_NB); }) == 0) {
    return kStepDone;
  }
  const int error = errno;
  if (error == EWOULDBLOCK) return StepEnded(CopyStatus::kBusy);
  if (!MeansNoLocks(error)) return StepFailed({error});
  const LockFileTaking taking = TakeLockFile(copy->path, &lock_file);
  // A lock file this run made holds the copy against other runs until it
  // goes, even one that could not be written whole.
  copy->locked = lock_file.held;
  switch (taking.status) {
    case LockFileStatus::kTaken:
      return kStepDone;
    case LockFileStatus::kFailed:
      return StepFailed(taking.error);
    case LockFileStatus::kBusy:
      return StepEnded(CopyStatus::kBusy);
    case LockFileStatus::kBusyElsewhere:
      return StepEnded(CopyStatus::kBusyElsewhere);
    case LockFileStatus::kStrange:
      return StepEnded(CopyStatus::kStrangeLockFile);
    case LockFileStatus::kNotALock:
      return StepEnded(CopyStatus::kForeignLockFile);
  }
  return StepEnded(CopyStatus::kBusy);
}

// A name that is a symbolic link, or one of several hard links, is the
// user's: the file is written through it, and never removed.
StepOutcome CheckNameHoldsCopy(DestinationFile* copy) {
  struct stat named;
  SystemError error = LookAtName(copy->path, &named);
  if (Failed(error)) return StepFailed(error);
  const bool link = S_ISLNK(named.st_mode);
  if (link) {
    error = ErrorOf(RetryInterrupted([&] { return system_calls.stat(copy->path, &named); }));
    if (Failed(error)) return StepFailed(error);
  }
  if (!IsTheFile(named, copy->facts.device, copy->facts.index)) {
    return StepEnded(CopyStatus::kReplaced);
  }
  copy->owns_name = !link && named.st_nlink == 1;
  return kStepDone;
}

SystemError DuplicateCopyHandle(int file, int* spare) {
  *spare = system_calls.fcntl(file, F_DUPFD_CLOEXEC, 0);
  return ErrorOf(*spare);
}

SystemError EmptyCopy(int file) {
  return ErrorOf(RetryInterrupted([&] { return system_calls.ftruncate(file, 0); }));
}

SystemError RemoveCopysName(const DestinationFile& copy, int, bool* name_elsewhere) {
  *name_elsewhere = false;
  struct stat named;
  const SystemError looked = LookAtName(copy.path, &named);
  // Gone, or another file's by now: no name of the copy is left to remove.
  if (looked.code == ENOENT ||
      (!Failed(looked) && !IsTheFile(named, copy.facts.device, copy.facts.index))) {
    *name_elsewhere = true;
    return kSucceeded;
  }
  if (Failed(looked)) return looked;
  return ErrorOf(system_calls.unlink(copy.path));
}

SystemError ReleaseCopyLock() { return ReleaseLockFile(&lock_file); }

LockHolder FindCopyLockHolder() { return FindLockFileHolder(lock_file); }

const char* CopyLockFileName() {
  const char* const slash = strrchr(lock_file.path, '/');
  return slash != nullptr ? slash + 1 : lock_file.path;
}

// Only under this run's lock or one it can take now: its flock, or where
// there are no locks its lock file, or none where no run of the tool can
// hold one (something other than a run's lock has the lock's name).
// Where another run holds the lock file, or one cannot be made, the file
// stays: that run may have opened it. A file that cannot be removed stays
// empty, and passes for no copy.
void RemoveFileMadeHere(const DestinationFile& copy) {
  if (!copy.created || copy.file < 0) return;
  LockFile lock_for_removal = {};
  if (!copy.locked &&
      RetryInterrupted([&] { return system_calls.flock(copy.file, LOCK_EX | LOCK_NB); }) != 0) {
    if (!MeansNoLocks(errno)) return;
    const LockFileStatus taken = TakeLockFile(copy.path, &lock_for_removal).status;
    if (taken != LockFileStatus::kTaken && taken != LockFileStatus::kStrange &&
        taken != LockFileStatus::kNotALock) {
      IgnoreFailure(ReleaseLockFile(&lock_for_removal));
      return;
    }
  }
  struct stat facts, named;
  if (system_calls.fstat(copy.file, &facts) == 0 && facts.st_size == 0 &&
      !Failed(LookAtName(copy.path, &named)) &&
      IsTheFile(named, static_cast<uint64_t>(facts.st_dev), static_cast<uint64_t>(facts.st_ino))) {
    IgnoreFailure(ErrorOf(system_calls.unlink(copy.path)));
  }
  // A lock that cannot be removed now keeps others off an empty file.
  IgnoreFailure(ReleaseLockFile(&lock_for_removal));
}

// The I/O thread's descriptor is turned to /dev/null, so that nothing it
// writes lands in the copy after it has been emptied; the spare descriptor
// is the copy's still.
int StopWritingCopy(const DestinationFile& copy) {
  if (!copy.regular) return copy.file;
  const int null = system_calls.open("/dev/null", O_WRONLY | O_CLOEXEC, 0);
  if (null >= 0) system_calls.dup2(null, copy.file);
  return copy.spare;
}

void WriteOnStop(const char* text, size_t length) {
  if (system_calls.write(1, text, length) < 0) {
    // Nothing more can be done for a stopped run.
  }
}
