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
  bool owns_name;        // `path` names this file alone: no symbolic or hard link
  const char* created;   // the name of a file the run made itself, or null
  dev_t device;
  ino_t inode;
  // Where the file system has no locks: a lock file beside the copy, made
  // by this run (see TakeLockFile).
  bool lock_file;
  dev_t lock_device;
  ino_t lock_inode;
};

Copy copy;
std::atomic<bool> guarding{false};
std::atomic<bool> stopped{false};  // the first stop has begun: later ones do nothing
// Where a dangling symbolic link points, when the run makes the file there.
char link_target[kPathCapacity];
// The copy's path and ".lock", where the file system has no locks.
constexpr char kLockSuffix[] = ".lock";
char lock_path[kPathCapacity + sizeof(kLockSuffix)];

// Removes the lock file, when the run made one and it is still the one it
// made. Safe in a signal handler.
void ReleaseLockFile(const Copy& file) {
  struct stat named;
  if (file.lock_file && lstat(lock_path, &named) == 0 && named.st_dev == file.lock_device &&
      named.st_ino == file.lock_inode) {
    unlink(lock_path);
  }
}

// Whether `name` names the copy's very file now.
bool NamesTheCopy(const char* name, const Copy& file) {
  struct stat named;
  return RetryInterrupted([&] { return lstat(name, &named); }) == 0 && named.st_dev == file.device &&
         named.st_ino == file.inode;
}

// Removes the name of an unfinished copy, emptied already, while the lock
// is held: the run's own name for it, or a file it made behind a link, and
// only when that name still names the copy. True when nothing that passes
// for a copy is left; otherwise errno tells why, 0 when the name names
// another file by now.
bool RemoveCopysName(const Copy& file, bool emptied) {
  const char* const name = file.owns_name ? file.path : file.created;
  if (name == nullptr) return emptied;
  if (!NamesTheCopy(name, file)) {
    if (errno == ENOENT || errno == 0) errno = 0;
    return false;
  }
  return unlink(name) == 0;
}

// Undoes an unfinished copy through `writable`, a descriptor of it still
// open: empties it, removes its name, and only then closes `spare`, which
// lets the lock go. Safe in a signal handler.
bool DiscardCopy(const Copy& file, int writable) {
  if (!file.regular) return true;
  const bool emptied = RetryInterrupted([&] { return ftruncate(writable, 0); }) == 0;
  const bool discarded = RemoveCopysName(file, emptied);
  const int error = errno;
  ReleaseLockFile(file);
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

// Where the symbolic link `path` points, as a path that can be opened from
// here; false when it cannot be formed.
bool ReadLinkTarget(const char* path, char (&target)[kPathCapacity]) {
  char read[kPathCapacity];
  const ssize_t length = readlink(path, read, sizeof(read) - 1);
  if (length <= 0) return false;
  read[length] = '\0';
  const char* const slash = strrchr(path, '/');
  // A relative target is relative to the link's folder.
  const size_t folder = read[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  if (folder + static_cast<size_t>(length) >= sizeof(target)) return false;
  memmove(target + folder, read, static_cast<size_t>(length) + 1);
  memcpy(target, path, folder);
  return true;
}

// Opens `path` for writing, creating it when missing, and tells which name,
// if any, the run made: a run that fails before writing removes only a file
// it made. A dangling symbolic link is followed to where it points (links
// of links up to a few deep), and a file made there is the run's.
int OpenForWriting(const char* path, const char** created) {
  *created = nullptr;
  const char* name = path;
  for (int links = 0; links < 8; ++links) {
    int file = OpenWithoutWaiting(name, 0);
    if (file >= 0 || errno != ENOENT) return file;
    file = OpenWithoutWaiting(name, O_CREAT | O_EXCL);
    if (file >= 0) {
      *created = name;
      return file;
    }
    if (errno != EEXIST) return -1;
    struct stat named;
    // Made by another in between: opened as it is now.
    if (lstat(name, &named) != 0 || !S_ISLNK(named.st_mode)) return OpenWithoutWaiting(name, 0);
    if (!ReadLinkTarget(name, link_target)) return -1;
    name = link_target;
  }
  errno = ELOOP;
  return -1;
}

// What a lock file says: which run on which machine made it.
struct LockOwner {
  char text[320];
  size_t length;
};

LockOwner OwnerOfThisRun() {
  LockOwner owner = {};
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  owner.length = static_cast<size_t>(
      snprintf(owner.text, sizeof(owner.text), "%s %ld\n", host, static_cast<long>(getpid())));
  return owner;
}

enum class LockFileOwner { kLiveRun, kEndedRun, kOtherMachine };

// Whose the lock file at `lock_path` is: a run that has ended on this
// machine (killed, say, where nothing could remove it) left it stale.
LockFileOwner FindLockFileOwner(const LockOwner& ours) {
  const int file = RetryInterrupted([&] { return open(lock_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (file < 0) return LockFileOwner::kLiveRun;
  LockOwner theirs = {};
  const ssize_t length = read(file, theirs.text, sizeof(theirs.text) - 1);
  close(file);
  const char* const ours_pid = strrchr(ours.text, ' ');
  const char* const theirs_pid = length > 0 ? strrchr(theirs.text, ' ') : nullptr;
  // Only a run of this machine can be told to have ended.
  if (theirs_pid == nullptr) return LockFileOwner::kLiveRun;
  if (theirs_pid - theirs.text != ours_pid - ours.text ||
      strncmp(theirs.text, ours.text, static_cast<size_t>(ours_pid - ours.text)) != 0) {
    return LockFileOwner::kOtherMachine;
  }
  const long pid = strtol(theirs_pid + 1, nullptr, 10);
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH
             ? LockFileOwner::kEndedRun
             : LockFileOwner::kLiveRun;
}

// Where the file system has no locks (some network and FUSE file systems),
// runs keep apart by a lock file beside the copy, made only where none is:
// the copy's path and ".lock", holding the machine and process of the run
// that made it. One left by a run of this machine that has ended is taken
// over; any other means the copy is busy.
OpenStatus TakeLockFile(Copy* file) {
  const size_t length = strlen(file->path);
  if (length + sizeof(kLockSuffix) > sizeof(lock_path)) {
    errno = ENAMETOOLONG;
    return OpenStatus::kFailed;
  }
  memcpy(lock_path, file->path, length);
  memcpy(lock_path + length, kLockSuffix, sizeof(kLockSuffix));
  const LockOwner ours = OwnerOfThisRun();
  for (int tries = 0; tries < 2; ++tries) {
    const int lock = RetryInterrupted(
        [&] { return open(lock_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); });
    if (lock >= 0) {
      struct stat facts;
      const bool made = fstat(lock, &facts) == 0 && WriteFileBytes(lock, ours.text, ours.length);
      close(lock);
      file->lock_file = true;
      file->lock_device = facts.st_dev;
      file->lock_inode = facts.st_ino;
      if (!made) {
        const int error = errno;
        ReleaseLockFile(*file);
        file->lock_file = false;
        errno = error;
        return OpenStatus::kFailed;
      }
      return OpenStatus::kOpened;
    }
    if (errno != EEXIST) return OpenStatus::kFailed;
    const LockFileOwner owner = FindLockFileOwner(ours);
    if (owner == LockFileOwner::kOtherMachine) return OpenStatus::kBusyElsewhere;
    if (owner == LockFileOwner::kLiveRun) return OpenStatus::kBusy;
    unlink(lock_path);
  }
  return OpenStatus::kBusy;
}

// An advisory lock: other programs may still read and write the file. It
// belongs to the open file, and so lasts until both descriptors are closed.
OpenStatus LockAgainstOtherRuns(Copy* file) {
  if (RetryInterrupted([&] { return flock(file->file, LOCK_EX | LOCK_NB); }) == 0) {
    return OpenStatus::kOpened;
  }
  if (errno == EWOULDBLOCK) return OpenStatus::kBusy;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
    return TakeLockFile(file);
  }
  return OpenStatus::kFailed;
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
  if (file->created != nullptr && !NamesTheCopy(file->created, *file)) return OpenStatus::kReplaced;
  file->spare = fcntl(file->file, F_DUPFD_CLOEXEC, 0);
  if (file->spare < 0) return OpenStatus::kFailed;
  file->regular = true;
  // The last moment at which a stop leaves the older copy as it was.
  if (IsStopPending()) return OpenStatus::kStopped;
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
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
  Copy opened = {path, removal_failure, length, -1, -1, false, false, nullptr, 0, 0, false, 0, 0};
  opened.file = OpenForWriting(path, &opened.created);
  OpenStatus status = OpenStatus::kFailed;
  if (opened.file >= 0) {
    bool locked = false;
    status = PrepareCopy(source, &opened, &locked);
    if (status != OpenStatus::kOpened) {
      const int error = errno;
      // A file made here goes again, under the lock, so that no other run
      // can have taken it over in between.
      if (opened.created != nullptr && locked && NamesTheCopy(opened.created, opened)) {
        unlink(opened.created);
      }
      ReleaseLockFile(opened);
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
  if (closed) {
    ReleaseLockFile(copy);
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
