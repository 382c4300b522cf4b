// The copy's life on POSIX systems: descriptors, flock and signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "destination.h"
#include "lock_file.h"
#include "progress.h"
#include "retry_interrupted.h"

namespace {

// Signals that end the run as a stop: every one whose default ends the
// process and that a program may catch, but SIGPIPE and SIGXFSZ (turned into
// write failures) and the faults that only the tool's own code can cause
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT), after which
// its state is not to be trusted to tell which file to remove.
constexpr int kStopSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kStopSignals) sigaddset(&signals, signal_number);
#ifdef SIGRTMIN
  // The real-time signals end a process by default too.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&signals, signal_number);
  }
#endif
  return signals;
}

// The copy being written, and all a stop needs to discard it. Set and
// cleared only while the stops are blocked, so that a stop sees either no
// copy or one that is open and emptied.
struct Copy {
  const char* path;
  const char* removal_failure;
  size_t removal_failure_length;
  int file;   // the copy is written through this one
  int spare;  // the same open file: it holds the lock until the name is gone
  bool regular;
  bool owns_name;  // `path` names this file alone: no symbolic or hard link
  bool created;    // the run made the file itself
  dev_t device;
  ino_t inode;
};

Copy copy;
std::atomic<bool> guarding{false};
std::atomic<bool> stopped{false};  // the first stop has begun: later ones do nothing
// Where the file system has no locks: the lock file beside the copy.
LockFile lock_file;
// Why the run's lock file could not be removed, or 0.
int lock_file_left = 0;

// Removes the run's lock file, if it has one, and keeps why it could not.
// Safe in a signal handler.
void LetTheLockFileGo() {
  const int error = errno;
  if (!ReleaseLockFile(&lock_file)) lock_file_left = errno;
  errno = error;
}

// Whether `name` names the copy's very file now.
bool NamesTheCopy(const char* name, const Copy& file) {
  struct stat named;
  return RetryInterrupted([&] { return lstat(name, &named); }) == 0 && named.st_dev == file.device &&
         named.st_ino == file.inode;
}

// Removes the name of an unfinished copy, emptied already, while the lock
// is held, and only when that name still names the copy. True when nothing
// that passes for a copy is left; otherwise errno tells why, 0 when the
// name names another file by now.
bool RemoveCopysName(const Copy& file, bool emptied) {
  if (!file.owns_name) return emptied;
  if (!NamesTheCopy(file.path, file)) {
    if (errno == ENOENT || errno == 0) errno = 0;
    return false;
  }
  return unlink(file.path) == 0;
}

// Undoes an unfinished copy through `writable`, a descriptor of it still
// open: empties it, removes its name, and only then closes `spare`, which
// lets the lock go. Safe in a signal handler.
bool DiscardCopy(const Copy& file, int writable) {
  if (!file.regular) return true;
  const bool emptied = RetryInterrupted([&] { return ftruncate(writable, 0); }) == 0;
  const bool discarded = RemoveCopysName(file, emptied);
  const int error = errno;
  LetTheLockFileGo();
  close(file.spare);
  errno = error;
  return discarded;
}

void DiscardOnStop(int signal_number) {
  if (!stopped.exchange(true)) {
    ClearProgressOnStop();
    if (guarding.load()) {
      // The copy thread may be in the middle of writing the copy, or about
      // to write more: its descriptor is turned to /dev/null first, so that
      // nothing it writes lands in the copy after it has been emptied.
      if (copy.regular) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, copy.file);
      }
      if (!DiscardCopy(copy, copy.spare) &&
          write(1, copy.removal_failure, copy.removal_failure_length) < 0) {
        // Nothing more can be done for a stopped run.
      }
    }
  }
  // Ends the run by the same signal, so that shells and schedulers see the
  // status they expect (130 for SIGINT, 143 for SIGTERM). The signal stays
  // blocked until the handler returns, and is delivered then; a second stop
  // comes here too, does nothing, and the first one ends the run.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t mask_before_block;
bool handlers_installed = false;

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = DiscardOnStop;
  action.sa_mask = StopSignals();  // one stop at a time
  sigset_t signals = StopSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) != 1) continue;
    struct sigaction before;
    // Started with a signal ignored (as nohup does with SIGHUP): keep it so.
    // The stops are blocked here, so the handler cannot run in between.
    if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal_number, &before, nullptr);
    }
  }
}

void BlockStops() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &mask_before_block);
  if (!handlers_installed) {
    InstallStopHandlers();
    handlers_installed = true;
  }
}

// A stop that came while they were blocked is handled here.
void LetStopsIn() { pthread_sigmask(SIG_SETMASK, &mask_before_block, nullptr); }

// Whether a stop has arrived and waits to be let in.
bool IsStopPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  const sigset_t signals = StopSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
      struct sigaction current;
      // One the tool was started with ignored is no stop.
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        return true;
      }
    }
  }
  return false;
}

// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking writes.
int OpenWithoutWaiting(const char* path, int flags) {
  const int file = RetryInterrupted(
      [&] { return open(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); });
  if (file < 0) return -1;
  const int status_flags = fcntl(file, F_GETFL);
  if (status_flags == -1 || fcntl(file, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    close(file);
    return -1;
  }
  return file;
}

// Opens `path` for writing, creating it when missing (`*created` is then
// set). A name that is a symbolic link to nothing is refused, as the file
// copying tools refuse it: the file it points to may be anywhere, in a
// folder of someone else's, and a link in a shared folder is anyone's.
OpenStatus OpenForWriting(const char* path, int* file, bool* created) {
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
  if (RetryInterrupted([&] { return lstat(path, &named); }) != 0) return OpenStatus::kFailed;
  if (S_ISLNK(named.st_mode)) return OpenStatus::kDanglingLink;
  // Made by another in between: opened as it is now.
  *file = OpenWithoutWaiting(path, 0);
  return *file >= 0 ? OpenStatus::kOpened : OpenStatus::kFailed;
}

// An advisory lock: other programs may still read and write the file. It
// belongs to the open file, and so lasts until both descriptors are closed.
OpenStatus LockAgainstOtherRuns(Copy* file) {
  if (RetryInterrupted([&] { return flock(file->file, LOCK_EX | LOCK_NB); }) == 0) {
    return OpenStatus::kOpened;
  }
  if (errno == EWOULDBLOCK) return OpenStatus::kBusy;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
    return TakeLockFile(file->path, &lock_file);
  }
  return OpenStatus::kFailed;
}

// A file the run made goes again when the run fails before writing it:
// while it is still empty and still has its name, and never while another
// run may hold it, so only under this run's lock or one it can take now.
// Where there are no locks and this run holds none, it stays: another run
// that holds the lock file may have opened it.
void RemoveFileMadeHere(const Copy& file, bool locked) {
  if (!file.created) return;
  if (!locked && RetryInterrupted([&] { return flock(file.file, LOCK_EX | LOCK_NB); }) != 0) return;
  struct stat facts, named;
  if (fstat(file.file, &facts) == 0 && facts.st_size == 0 &&
      RetryInterrupted([&] { return lstat(file.path, &named); }) == 0 &&
      named.st_dev == facts.st_dev && named.st_ino == facts.st_ino) {
    unlink(file.path);
  }
}

// Everything OpenDestination does once the file is open, up to and
// including the emptying: the first step that fails ends it, and nothing
// before the emptying changes the file.
OpenStatus PrepareCopy(int source, Copy* file, bool* locked) {
  FileFacts facts;
  if (!DescribeFile(file->file, &facts)) return OpenStatus::kFailed;
  if (source >= 0) {
    FileFacts source_facts;
    if (!DescribeFile(source, &source_facts)) return OpenStatus::kFailed;
    if (IsSameFile(facts, source_facts)) return OpenStatus::kSameAsSource;
  }
  if (!facts.regular) return IsStopPending() ? OpenStatus::kStopped : OpenStatus::kOpened;
  file->device = static_cast<dev_t>(facts.device);
  file->inode = static_cast<ino_t>(facts.index);
  const OpenStatus lock = LockAgainstOtherRuns(file);
  if (lock != OpenStatus::kOpened) return lock;
  *locked = true;
  // Another run may have removed the name between our open and our lock (a
  // stopped run removes its copy): writing the file then would end with no
  // copy at all. A name that is a symbolic link, or one of several hard
  // links, is the user's: the file is written through it, and never removed.
  struct stat named;
  if (RetryInterrupted([&] { return lstat(file->path, &named); }) != 0) return OpenStatus::kFailed;
  const bool link = S_ISLNK(named.st_mode);
  if (link && RetryInterrupted([&] { return stat(file->path, &named); }) != 0) {
    return OpenStatus::kFailed;
  }
  if (named.st_dev != file->device || named.st_ino != file->inode) return OpenStatus::kReplaced;
  file->owns_name = !link && named.st_nlink == 1;
  file->spare = fcntl(file->file, F_DUPFD_CLOEXEC, 0);
  if (file->spare < 0) return OpenStatus::kFailed;
  file->regular = true;
  // The last moment at which a stop leaves the older copy as it was.
  if (IsStopPending()) return OpenStatus::kStopped;
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  // Its size is read again under the lock: another run may have written it
  // between the open and the lock.
  if (!DescribeFile(file->file, &facts)) return OpenStatus::kFailed;
  if (facts.size != 0 && RetryInterrupted([&] { return ftruncate(file->file, 0); }) != 0) {
    return OpenStatus::kFailed;
  }
  return OpenStatus::kOpened;
}

}  // namespace

int EndRunAsReaderLeft() {
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  return 1;
}

void TurnWriteSignalsIntoFailures() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

OpenStatus OpenDestination(const char* path, int source, const char* removal_failure,
                           size_t length, int* file) {
  BlockStops();
  Copy opened = {path, removal_failure, length, -1, -1, false, false, false, 0, 0};
  lock_file_left = 0;
  OpenStatus status = OpenForWriting(path, &opened.file, &opened.created);
  if (status == OpenStatus::kOpened) {
    bool locked = false;
    status = PrepareCopy(source, &opened, &locked);
    if (status != OpenStatus::kOpened) {
      const int error = errno;
      RemoveFileMadeHere(opened, locked);
      LetTheLockFileGo();
      if (opened.spare >= 0) close(opened.spare);
      close(opened.file);
      errno = error;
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
  const bool closed = complete && close(copy.file) == 0;
  *close_error = complete && !closed ? errno : 0;
  lock_file_left = 0;
  if (closed) {
    LetTheLockFileGo();
    if (copy.spare >= 0) close(copy.spare);
  } else {
    status = DiscardCopy(copy, complete ? copy.spare : copy.file) ? FinishStatus::kDiscarded
                                                                 : FinishStatus::kLeftBehind;
    if (!complete) close(copy.file);
  }
  guarding.store(false);
  LetStopsIn();
  return status;
}

int LockFileLeftBehind() { return lock_file_left; }
