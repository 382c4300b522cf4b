// The steps of a copy's life on POSIX systems: descriptors, flock, and a
// lock file where the file system has no locks.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "destination_steps.h"
#include "lock_file.h"
#include "retry_interrupted.h"
#include "system_calls_posix.h"

namespace {

// Where the file system has no locks: the lock file beside the copy.
LockFile lock_file;

// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking writes.
int OpenWithoutWaiting(const char* path, int flags) {
  const int file = RetryInterrupted([&] {
    return system_calls.open(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (file < 0) return -1;
  const int status_flags = system_calls.fcntl(file, F_GETFL, 0);
  if (status_flags == -1 || system_calls.fcntl(file, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    system_calls.close(file);
    return -1;
  }
  return file;
}

}  // namespace

// A name that is a symbolic link to nothing is refused, as the file copying
// tools refuse it: the file it points to may be anywhere, in a folder of
// someone else's, and a link in a shared folder is anyone's.
OpenStatus OpenCopyFile(const char* path, int* file, bool* created) {
  *created = false;
  *file = OpenWithoutWaiting(path, 0);
  if (*file >= 0) return OpenStatus::kOpened;
  if (errno != ENOENT) return OpenStatus::kFailed;
  *file = OpenWithoutWaiting(path, O_CREAT | O_EXCL);
  if (*file >= 0) {
    *created = true;
    return OpenStatus::kOpened;
  }
  if (errno != EEXIST) return OpenStatus::kFailed;
  struct stat named;
  if (RetryInterrupted([&] { return system_calls.lstat(path, &named); }) != 0) {
    return OpenStatus::kFailed;
  }
  if (S_ISLNK(named.st_mode)) return OpenStatus::kDanglingLink;
  // Made by another in between: opened as it is now.
  *file = OpenWithoutWaiting(path, 0);
  return *file >= 0 ? OpenStatus::kOpened : OpenStatus::kFailed;
}

// An advisory lock: other programs may still read and write the file. It
// belongs to the open file, and so lasts until both descriptors are closed.
OpenStatus LockCopy(DestinationFile* copy) {
  if (RetryInterrupted([&] { return system_calls.flock(copy->file, LOCK_EX | LOCK_NB); }) == 0) {
    return OpenStatus::kOpened;
  }
  if (errno == EWOULDBLOCK) return OpenStatus::kBusy;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
    return TakeLockFile(copy->path, &lock_file);
  }
  return OpenStatus::kFailed;
}

// A name that is a symbolic link, or one of several hard links, is the
// user's: the file is written through it, and never removed.
OpenStatus CheckNameHoldsCopy(DestinationFile* copy) {
  struct stat named;
  if (RetryInterrupted([&] { return system_calls.lstat(copy->path, &named); }) != 0) {
    return OpenStatus::kFailed;
  }
  const bool link = S_ISLNK(named.st_mode);
  if (link && RetryInterrupted([&] { return system_calls.stat(copy->path, &named); }) != 0) {
    return OpenStatus::kFailed;
  }
  if (static_cast<uint64_t>(named.st_dev) != copy->facts.device ||
      static_cast<uint64_t>(named.st_ino) != copy->facts.index) {
    return OpenStatus::kReplaced;
  }
  copy->owns_name = !link && named.st_nlink == 1;
  return OpenStatus::kOpened;
}

int DuplicateCopyHandle(int file) { return system_calls.fcntl(file, F_DUPFD_CLOEXEC, 0); }

bool EmptyCopy(int file) {
  return RetryInterrupted([&] { return system_calls.ftruncate(file, 0); }) == 0;
}

bool RemoveCopysName(const DestinationFile& copy, int) {
  struct stat named;
  if (RetryInterrupted([&] { return system_calls.lstat(copy.path, &named); }) != 0) {
    if (errno == ENOENT) errno = 0;  // gone: no name of the copy is left
    return false;
  }
  if (static_cast<uint64_t>(named.st_dev) != copy.facts.device ||
      static_cast<uint64_t>(named.st_ino) != copy.facts.index) {
    errno = 0;  // another file has the name
    return false;
  }
  return system_calls.unlink(copy.path) == 0;
}

int ReleaseCopyLock() { return ReleaseLockFile(&lock_file) ? 0 : errno; }

// Only under this run's lock or one it can take now. Where there are no
// locks and this run holds none, the file stays: another run that holds
// the lock file may have opened it.
void RemoveFileMadeHere(const DestinationFile& copy) {
  if (!copy.created) return;
  if (!copy.locked &&
      RetryInterrupted([&] { return system_calls.flock(copy.file, LOCK_EX | LOCK_NB); }) != 0) {
    return;
  }
  struct stat facts, named;
  if (system_calls.fstat(copy.file, &facts) == 0 && facts.st_size == 0 &&
      RetryInterrupted([&] { return system_calls.lstat(copy.path, &named); }) == 0 &&
      named.st_dev == facts.st_dev && named.st_ino == facts.st_ino) {
    system_calls.unlink(copy.path);
  }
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
