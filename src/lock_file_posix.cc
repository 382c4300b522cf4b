#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lock_file.h"
#include "posix_calls.h"
#include "system_calls_posix.h"

namespace {

// What a lock file says of the run that made it, one line:
// "HOST BOOT NAMESPACE PID START", each field "-" where it cannot be read.
struct RunIdentity {
  char text[512];
  size_t length;
};

// The first line of a small file of the system's (/proc), without its line
// end; empty when it cannot be read.
void ReadSystemLine(const char* path, char* line, size_t capacity) {
  line[0] = '\0';
  const int file =
      RetryInterrupted([&] { return system_calls.open(path, O_RDONLY | O_CLOEXEC, 0); });
  if (file < 0) return;
  const ssize_t length =
      RetryInterrupted([&] { return system_calls.read(file, line, capacity - 1); });
  system_calls.close(file);
  line[length > 0 ? length : 0] = '\0';
  line[strcspn(line, "\n")] = '\0';
}

// When the process `pid` started, in the system's clock ticks since the
// boot (the 22nd field of /proc/PID/stat, after the name in parentheses,
// which may hold blanks); empty when it cannot be read.
void ReadStartTime(long pid, char (&start)[32]) {
  start[0] = '\0';
  char path[64], stat[1024];
  snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
  ReadSystemLine(path, stat, sizeof(stat));
  const char* field = strrchr(stat, ')');
  for (int skipped = 0; field != nullptr && skipped < 20; ++skipped) field = strchr(field + 1, ' ');
  if (field != nullptr) {
    snprintf(start, sizeof(start), "%.*s", static_cast<int>(strcspn(field + 1, " ")), field + 1);
  }
}

RunIdentity IdentityOfThisRun() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') {
    snprintf(host, sizeof(host), "-");
  }
  char boot[64];
  ReadSystemLine("/proc/sys/kernel/random/boot_id", boot, sizeof(boot));
  struct stat namespace_facts;
  char name_space[32] = "-";
  if (system_calls.stat("/proc/self/ns/pid", &namespace_facts) == 0) {
    snprintf(name_space, sizeof(name_space), "%llu",
             static_cast<unsigned long long>(namespace_facts.st_ino));
  }
  const long pid = static_cast<long>(getpid());
  char start[32];
  ReadStartTime(pid, start);
  RunIdentity identity = {};
  const int length =
      snprintf(identity.text, sizeof(identity.text), "%s %s %s %ld %s\n", host,
               boot[0] != '\0' ? boot : "-", name_space, pid, start[0] != '\0' ? start : "-");
  identity.length = length > 0 && static_cast<size_t>(length) < sizeof(identity.text)
                        ? static_cast<size_t>(length)
                        : 0;
  return identity;
}

// A lock file's line split into its five fields; false when it has not
// five (an older tool's, or no lock of the tool's at all).
struct IdentityFields {
  char host[256];
  char boot[64];
  char name_space[32];
  long pid;
  char start[32];
};

bool SplitIdentity(const char* text, IdentityFields* fields) {
  char pid[32];
  if (sscanf(text, "%255s %63s %31s %31s %31s", fields->host, fields->boot, fields->name_space, pid,
             fields->start) != 5) {
    return false;
  }
  char* end;
  fields->pid = strtol(pid, &end, 10);
  return *end == '\0' && fields->pid > 0;
}

bool Known(const char* field) { return strcmp(field, "-") != 0; }

// Whether `text`, no line of this version's, may still be a run's lock: a
// line being written (no line end yet, where locks are made in place), or
// an older version's line of a host and a process number.
bool IsOlderLock(const char* text) {
  const char* const end = strchr(text, '\n');
  if (end == nullptr || end[1] != '\0') return end == nullptr;
  char host[256];
  long pid;
  char rest;
  return sscanf(text, "%255s %ld%c", host, &pid, &rest) == 3 && rest == '\n' && pid > 0;
}

enum class Verdict { kLiveRun, kEndedRun, kOtherMachine, kStrange, kNotALock, kGone, kFailed };

// The facts of a lock file that tell it from any later file of its name.
struct LockFacts {
  dev_t device;
  ino_t inode;
  struct timespec changed;
};

bool SameLock(const struct stat& facts, const LockFacts& judged) {
  return facts.st_dev == judged.device && facts.st_ino == judged.inode &&
         facts.st_ctim.tv_sec == judged.changed.tv_sec &&
         facts.st_ctim.tv_nsec == judged.changed.tv_nsec;
}

// Whether `path` names the very file judged as `judged` now.
bool NamesJudged(const char* path, const LockFacts& judged) {
  struct stat named;
  return RetryInterrupted([&] { return system_calls.lstat(path, &named); }) == 0 &&
         SameLock(named, judged);
}

// What a look at the file under a lock's name found.
struct LockFileLook {
  SystemError opened;  // of its open or fstat: ENOENT, gone; ELOOP, a symbolic link
  struct stat facts;
  SystemError read;  // of its read, for a regular file
  size_t length;     // the bytes read, before a terminator
};

// Looks at the file under a lock's name `path`: opened without waiting (a
// FIFO would block) and without following a link, and read, whole, into
// `text` (up to `capacity` - 1 bytes and a terminator) only when it is a
// regular file.
LockFileLook LookAtLockFile(const char* path, char* text, size_t capacity) {
  LockFileLook look = {kSucceeded, {}, kSucceeded, 0};
  text[0] = '\0';
  const int file = RetryInterrupted([&] {
    return system_calls.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  });
  if (file < 0) {
    look.opened = {errno};
    return look;
  }
  look.opened = ErrorOf(system_calls.fstat(file, &look.facts));
  // Read whole: a read may give less than there is.
  while (!Failed(look.opened) && S_ISREG(look.facts.st_mode) && look.length + 1 < capacity) {
    const ssize_t count = RetryInterrupted(
        [&] { return system_calls.read(file, text + look.length, capacity - 1 - look.length); });
    if (count < 0) look.read = {errno};
    if (count <= 0) break;
    look.length += static_cast<size_t>(count);
  }
  text[look.length] = '\0';
  // Only read.
  IgnoreFailure(ErrorOf(system_calls.close(file)));
  return look;
}

// Judges the lock file at `path` against `ours`: whose it is, and whether
// its run has surely ended (looked at as LookAtLockFile does). A failed
// call leaves its failure in `*error`, with kFailed.
Verdict JudgeLockFile(const char* path, const RunIdentity& ours, LockFacts* judged,
                      SystemError* error) {
  char text[512];
  const LockFileLook look = LookAtLockFile(path, text, sizeof(text));
  if (look.opened.code == ENOENT) return Verdict::kGone;
  if (look.opened.code == ELOOP) return Verdict::kStrange;
  *error = look.opened;
  if (Failed(*error)) return Verdict::kFailed;
  const struct stat& facts = look.facts;
  if (!S_ISREG(facts.st_mode)) return Verdict::kStrange;
  const bool read_whole = !Failed(look.read);
  *judged = {facts.st_dev, facts.st_ino, facts.st_ctim};
  if (!read_whole) return Verdict::kLiveRun;
  if (text[0] == '\0') {
    // Made and not yet written, or its run stopped in between.
    struct timespec now {};
    const bool timed = clock_gettime(CLOCK_REALTIME, &now) == 0;
    return timed && now.tv_sec - facts.st_mtim.tv_sec > kEmptyLockSeconds ? Verdict::kEndedRun
                                                                          : Verdict::kLiveRun;
  }
  IdentityFields theirs, mine;
  if (!SplitIdentity(text, &theirs) || !SplitIdentity(ours.text, &mine)) {
    return IsOlderLock(text) ? Verdict::kLiveRun : Verdict::kNotALock;
  }
  if (strcmp(theirs.host, mine.host) != 0) return Verdict::kOtherMachine;
  if (!Known(theirs.boot) || !Known(mine.boot)) return Verdict::kLiveRun;
  // The machine has been started again since: every run of before has ended.
  if (strcmp(theirs.boot, mine.boot) != 0) return Verdict::kEndedRun;
  // Process numbers mean something only within one PID namespace.
  if (!Known(theirs.name_space) || strcmp(theirs.name_space, mine.name_space) != 0) {
    return Verdict::kLiveRun;
  }
  if (kill(static_cast<pid_t>(theirs.pid), 0) != 0 && errno == ESRCH) return Verdict::kEndedRun;
  // A process of that number lives: the run's own, unless it started at
  // another time (the number was given again). Only a second or more
  // apart counts: a process's own view of its start time can be a tick off
  // the system's (an emulator such as qemu-user makes it up), and a number
  // given again within a second of its first start is judged live, which
  // errs on the side of keeping off.
  char start[32];
  ReadStartTime(theirs.pid, start);
  char* end;
  const unsigned long long recorded = strtoull(theirs.start, &end, 10);
  if (!Known(theirs.start) || *end != '\0' || start[0] == '\0') return Verdict::kLiveRun;
  const unsigned long long now_known = strtoull(start, &end, 10);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const unsigned long long apart =
      recorded > now_known ? recorded - now_known : now_known - recorded;
  return *end == '\0' && ticks_per_second > 0 &&
                 apart >= static_cast<unsigned long long>(ticks_per_second)
             ? Verdict::kEndedRun
             : Verdict::kLiveRun;
}

// The longest name of one file most file systems take (NAME_MAX).
constexpr size_t kLongestName = 255;

// `path` and `suffix`, where its last part and the suffix fit in one name;
// otherwise the last part cut short (at the start of a UTF-8 character), a
// "~" and the 64-bit FNV-1a hash of the whole part, and the suffix: the
// same for every run, and told apart from another long name by its hash.
// Into `out`; false when even that does not fit.
bool SiblingName(const char* path, const char* suffix, char* out, size_t capacity) {
  const char* const slash = strrchr(path, '/');
  const char* const name = slash != nullptr ? slash + 1 : path;
  const size_t name_length = strlen(name);
  const size_t suffix_length = strlen(suffix);
  int length;
  if (name_length + suffix_length <= kLongestName) {
    length = snprintf(out, capacity, "%s%s", path, suffix);
  } else {
    if (suffix_length + 17 > kLongestName) return false;
    uint64_t hash = 0xCBF29CE484222325u;
    for (size_t i = 0; i < name_length; ++i) {
      hash = (hash ^ static_cast<unsigned char>(name[i])) * 0x100000001B3u;
    }
    size_t kept = kLongestName - suffix_length - 17;
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    length = snprintf(out, capacity, "%.*s~%016llx%s", static_cast<int>(name - path + kept), path,
                      static_cast<unsigned long long>(hash), suffix);
  }
  return length > 0 && static_cast<size_t>(length) < capacity;
}

// Makes `path` anew (O_EXCL) and writes `ours` into it. With `*made`,
// the file is this run's, whatever failed after; its facts in `*facts`
// (`*described` when they could be read).
SystemError WriteNewFile(const char* path, const RunIdentity& ours, struct stat* facts, bool* made,
                         bool* described) {
  *made = *described = false;
  const int file = RetryInterrupted([&] {
    return system_calls.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  if (file < 0) return {errno};
  *made = true;
  SystemError error = ErrorOf(system_calls.fstat(file, facts));
  *described = !Failed(error);
  if (!Failed(error)) {
    // A line that cannot be formed is a lock that says nothing of its run.
    error = ours.length > 0 ? WriteFileBytes(file, ours.text, ours.length) : SystemError{EINVAL};
  }
  // A close can report a late write failure (NFS): the file then may not
  // say whose it is.
  const SystemError closed = ErrorOf(system_calls.close(file));
  return Failed(error) ? error : closed;
}

// Where the file system makes no hard links: the lock file made in place
// and then written. Held even when it could not be written whole: no other
// run takes over a lock this young, so the copy is this run's to remove
// until the lock goes, by its name where its file could not be told.
LockFileTaking MakeLockFileInPlace(LockFile* lock, const RunIdentity& ours) {
  struct stat facts = {};
  bool made, described;
  const SystemError error = WriteNewFile(lock->path, ours, &facts, &made, &described);
  if (!made) {
    if (error.code == EEXIST) return {LockFileStatus::kBusy, kSucceeded};
    return {LockFileStatus::kFailed, error};
  }
  lock->held = true;
  lock->whole = !Failed(error);
  lock->known = described;
  lock->device = static_cast<uint64_t>(facts.st_dev);
  lock->inode = static_cast<uint64_t>(facts.st_ino);
  if (Failed(error)) return {LockFileStatus::kFailed, error};
  return {LockFileStatus::kTaken, kSucceeded};
}

// Whether `error`, from link, says the file system makes no hard links.
bool MakesNoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK;
}

// What making a file whole came to.
struct WholeFile {
  LockFileStatus status;  // kTaken: made; kBusy: one was there; or kFailed
  SystemError error;
  bool no_hard_links;  // the file system makes none: made in no way
  bool spare_left;     // its first name could not be removed
  struct stat facts;   // of the file made
};

// Makes `path`, where none is, holding `ours`, whole or not at all: written
// under `spare` first (a name of this run's own, derived from `path`) and
// then linked to `path`, so that no run ever finds it half made; the first
// name is then removed.
WholeFile MakeWholeFile(const char* path, const RunIdentity& ours, char* spare,
                        size_t spare_capacity) {
  WholeFile whole = {LockFileStatus::kFailed, kSucceeded, false, false, {}};
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[64];
  snprintf(suffix, sizeof(suffix), ".%ld-%llx.new", static_cast<long>(getpid()),
           static_cast<unsigned long long>(now.tv_sec) * 1000000000u +
               static_cast<unsigned long long>(now.tv_nsec));
  if (!SiblingName(path, suffix, spare, spare_capacity)) {
    whole.error = {ENAMETOOLONG};
    return whole;
  }
  bool made, described;
  whole.error = WriteNewFile(spare, ours, &whole.facts, &made, &described);
  if (Failed(whole.error)) {
    if (made) IgnoreFailure(ErrorOf(system_calls.unlink(spare)));
    return whole;
  }
  int link_error = 0;
  if (system_calls.link(spare, path) != 0) {
    link_error = errno;
    // Over NFS a link the server made can be reported failed: the file then
    // has two names.
    struct stat named;
    if (link_error != EEXIST && system_calls.lstat(spare, &named) == 0 && named.st_nlink == 2) {
      link_error = 0;
    }
  }
  if (link_error == 0) {
    whole.status = LockFileStatus::kTaken;
    whole.spare_left = system_calls.unlink(spare) != 0;
    return whole;
  }
  IgnoreFailure(ErrorOf(system_calls.unlink(spare)));
  if (link_error == EEXIST) {
    whole.status = LockFileStatus::kBusy;
  } else if (MakesNoHardLinks(link_error)) {
    whole.no_hard_links = true;
  } else {
    whole.error = {link_error};
  }
  return whole;
}

// Makes the lock file, where none is, holding `ours`, whole (MakeWholeFile)
// or, where the file system makes no hard links, in place. kBusy when one
// is there.
LockFileTaking MakeLockFile(LockFile* lock, const RunIdentity& ours) {
  const WholeFile whole =
      MakeWholeFile(lock->path, ours, lock->spare_path, sizeof(lock->spare_path));
  if (whole.no_hard_links) return MakeLockFileInPlace(lock, ours);
  if (whole.status != LockFileStatus::kTaken) return {whole.status, whole.error};
  lock->held = lock->whole = lock->known = true;
  lock->device = static_cast<uint64_t>(whole.facts.st_dev);
  lock->inode = static_cast<uint64_t>(whole.facts.st_ino);
  // Tried again when the lock goes.
  lock->spare_left = whole.spare_left;
  return {LockFileStatus::kTaken, kSucceeded};
}

// Makes the marker of a take-over at `marker`, where none is, holding
// `ours`, so that a later run can judge it as it judges a lock: whole, as
// a lock is made, or in place where the file system makes no hard links.
// kBusy when one is there.
LockFileTaking MakeMarker(const char* marker, const RunIdentity& ours) {
  char spare[kPathCapacity + 48];
  const WholeFile whole = MakeWholeFile(marker, ours, spare, sizeof(spare));
  if (!whole.no_hard_links) {
    // A first name left behind names a marker the take-over removes: it
    // hinders nothing.
    return {whole.status, whole.error};
  }
  struct stat facts;
  bool made, described;
  const SystemError error = WriteNewFile(marker, ours, &facts, &made, &described);
  if (!made) {
    if (error.code == EEXIST) return {LockFileStatus::kBusy, kSucceeded};
    return {LockFileStatus::kFailed, error};
  }
  // A marker that does not say whose it is is judged as an empty lock.
  return {LockFileStatus::kTaken, kSucceeded};
}

// Takes over the lock file judged as `judged`, stale: only the run that
// makes the marker named after it may remove it. A marker whose run has
// surely ended (killed in the middle of a take-over) is itself taken over,
// so that it keeps no copy busy for good. kTaken when the old lock is gone
// (a new one may then be made), kBusy when another run is taking it over,
// or kFailed.
LockFileTaking RemoveStaleLock(const char* lock_path, const LockFacts& judged,
                               const RunIdentity& ours) {
  char suffix[96];
  snprintf(suffix, sizeof(suffix), ".%llx-%llx-%llx.%lx",
           static_cast<unsigned long long>(judged.device),
           static_cast<unsigned long long>(judged.inode),
           static_cast<unsigned long long>(judged.changed.tv_sec),
           static_cast<unsigned long>(judged.changed.tv_nsec));
  char marker[kPathCapacity + 96];
  if (!SiblingName(lock_path, suffix, marker, sizeof(marker))) {
    return {LockFileStatus::kFailed, {ENAMETOOLONG}};
  }
  LockFileTaking marked = MakeMarker(marker, ours);
  if (marked.status == LockFileStatus::kBusy) {
    LockFacts marker_facts;
    SystemError error = kSucceeded;
    const Verdict verdict = JudgeLockFile(marker, ours, &marker_facts, &error);
    if (verdict == Verdict::kFailed) return {LockFileStatus::kFailed, error};
    if (verdict != Verdict::kEndedRun && verdict != Verdict::kGone) return marked;
    if (verdict == Verdict::kEndedRun && NamesJudged(marker, marker_facts) &&
        system_calls.unlink(marker) != 0) {
      return {LockFileStatus::kFailed, {errno}};
    }
    marked = MakeMarker(marker, ours);
  }
  if (marked.status != LockFileStatus::kTaken) return marked;
  // Only the marker's maker removes the judged file, and its own run is
  // gone: the name cannot change between this look and the removal.
  LockFileTaking taking = {LockFileStatus::kTaken, kSucceeded};
  if (NamesJudged(lock_path, judged) && system_calls.unlink(lock_path) != 0) {
    taking = {LockFileStatus::kFailed, {errno}};
  }
  // A marker left behind names a file that is gone, and so hinders nothing.
  IgnoreFailure(ErrorOf(system_calls.unlink(marker)));
  return taking;
}

}  // namespace

LockFileTaking TakeLockFile(const char* copy_path, LockFile* lock) {
  *lock = {};
  if (!SiblingName(copy_path, ".lock", lock->path, sizeof(lock->path))) {
    return {LockFileStatus::kFailed, {ENAMETOOLONG}};
  }
  const RunIdentity ours = IdentityOfThisRun();
  memcpy(lock->identity, ours.text, ours.length);
  lock->identity_length = ours.length;
  // A lock that goes while it is judged, or a take-over that another run
  // finishes first, is looked at again, a few times at most.
  for (int tries = 0; tries < 3; ++tries) {
    const LockFileTaking made = MakeLockFile(lock, ours);
    if (made.status != LockFileStatus::kBusy) return made;
    LockFacts judged;
    SystemError error = kSucceeded;
    switch (JudgeLockFile(lock->path, ours, &judged, &error)) {
      case Verdict::kLiveRun:
        return {LockFileStatus::kBusy, kSucceeded};
      case Verdict::kOtherMachine:
        return {LockFileStatus::kBusyElsewhere, kSucceeded};
      case Verdict::kStrange:
        return {LockFileStatus::kStrange, kSucceeded};
      case Verdict::kNotALock:
        return {LockFileStatus::kNotALock, kSucceeded};
      case Verdict::kFailed:
        return {LockFileStatus::kFailed, error};
      case Verdict::kGone:
        break;
      case Verdict::kEndedRun: {
        const LockFileTaking removed = RemoveStaleLock(lock->path, judged, ours);
        if (removed.status != LockFileStatus::kTaken) return removed;
        break;
      }
    }
  }
  return {LockFileStatus::kBusy, kSucceeded};
}

namespace {

// Removes `path` while it names the lock's file (or, where that could not
// be told, whatever it names); one gone already is no failure.
SystemError RemoveWhileItNamesTheLock(const char* path, const LockFile& lock, bool known) {
  struct stat named;
  if (system_calls.lstat(path, &named) != 0) {
    return errno == ENOENT ? kSucceeded : SystemError{errno};
  }
  if (known && (static_cast<uint64_t>(named.st_dev) != lock.device ||
                static_cast<uint64_t>(named.st_ino) != lock.inode)) {
    return kSucceeded;
  }
  return system_calls.unlink(path) != 0 && errno != ENOENT ? SystemError{errno} : kSucceeded;
}

// Removes the lock's second name, left when it could not be removed at
// once, while it still names the lock's file.
SystemError RemoveSpareName(LockFile* lock) {
  if (!lock->spare_left) return kSucceeded;
  lock->spare_left = false;
  return RemoveWhileItNamesTheLock(lock->spare_path, *lock, true);
}

// Whether the lock's name still names the file this run made, holding the
// line it wrote, in `*ours`: a file written over it since (a copy another
// run was asked to write under the lock's name), or one another run made
// after it was removed, is not. Fails only when it could not be read.
SystemError IsStillOurs(const LockFile& lock, bool* ours) {
  char text[sizeof(lock.identity) + 1];
  const LockFileLook look = LookAtLockFile(lock.path, text, sizeof(text));
  *ours = false;
  if (look.opened.code == ENOENT || look.opened.code == ELOOP) return kSucceeded;
  if (Failed(look.opened)) return look.opened;
  if (Failed(look.read)) return look.read;
  *ours = static_cast<uint64_t>(look.facts.st_dev) == lock.device &&
          static_cast<uint64_t>(look.facts.st_ino) == lock.inode &&
          look.length == lock.identity_length &&
          memcmp(text, lock.identity, lock.identity_length) == 0;
  return kSucceeded;
}

// The lock's own name, as ReleaseLockFile removes it.
SystemError ReleaseLockName(LockFile* lock) {
  if (!lock->whole) {
    // Made here a moment ago and never written whole: its name is still
    // this run's, the file under it this run's where it can be told.
    return RemoveWhileItNamesTheLock(lock->path, *lock, lock->known);
  }
  bool ours;
  const SystemError looked = IsStillOurs(*lock, &ours);
  if (Failed(looked)) return looked;
  if (ours && system_calls.unlink(lock->path) != 0 && errno != ENOENT) return {errno};
  return kSucceeded;
}

}  // namespace

SystemError ReleaseLockFile(LockFile* lock) {
  if (!lock->held) return kSucceeded;
  lock->held = false;
  const SystemError spare_left = RemoveSpareName(lock);
  const SystemError lock_left = ReleaseLockName(lock);
  return Failed(lock_left) ? lock_left : spare_left;
}

LockHolder FindLockFileHolder(const LockFile& lock) {
  if (!lock.held || !lock.whole) return LockHolder::kThisRun;
  bool ours;
  if (Failed(IsStillOurs(lock, &ours)) || ours) return LockHolder::kThisRun;
  RunIdentity mine = {};
  memcpy(mine.text, lock.identity, lock.identity_length);
  mine.length = lock.identity_length;
  LockFacts judged;
  SystemError error = kSucceeded;
  switch (JudgeLockFile(lock.path, mine, &judged, &error)) {
    case Verdict::kLiveRun:
    case Verdict::kOtherMachine:
      return LockHolder::kAnotherRun;
    case Verdict::kFailed:
      // Told when the lock is released, which reads it again.
      return LockHolder::kThisRun;
    case Verdict::kEndedRun:
    case Verdict::kStrange:
    case Verdict::kNotALock:
    case Verdict::kGone:
      break;
  }
  return LockHolder::kNoRun;
}
