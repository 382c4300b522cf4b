// The steps of a copy's life on POSIX systems: a new file without a name
// where the system makes one (Linux's O_TMPFILE), named just before it is
// renamed over the older copy; elsewhere one made under a name of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "destination_steps.h"
#include "paths.h"
#include "posix_calls.h"
#include "system_calls_posix.h"

namespace {

// How many symbolic links a name may lead through, as the system counts
// them for a path (Linux's limit).
constexpr int kMostLinksFollowed = 40;

// What the name `path` names now, a symbolic link not followed.
SystemError LookAtName(const char* path, struct stat* named) {
  return ErrorOf(RetryInterrupted([&] { return system_calls.lstat(path, named); }));
}

// Follows the symbolic link `target` names one step, in place: its text,
// taken from the link's own folder where it is relative.
SystemError FollowLink(char (&target)[kPathCapacity]) {
  char text[kPathCapacity];
  const ssize_t length =
      RetryInterrupted([&] { return system_calls.readlink(target, text, sizeof(text) - 1); });
  if (length < 0) return {errno};
  if (static_cast<size_t>(length) >= sizeof(text) - 1) return {ENAMETOOLONG};
  text[length] = '\0';
  char followed[kPathCapacity];
  const int folder_length = static_cast<int>(FileNameOf(target) - target);
  const int written =
      text[0] == '/' ? snprintf(followed, sizeof(followed), "%s", text)
                     : snprintf(followed, sizeof(followed), "%.*s%s", folder_length, target, text);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(followed)) return {ENAMETOOLONG};
  memcpy(target, followed, static_cast<size_t>(written) + 1);
  return kSucceeded;
}

// Closes a descriptor whose file's fate is decided elsewhere.
void CloseQuietly(int* file) {
  if (*file >= 0) IgnoreFailure(CloseFile(*file));
  *file = -1;
}

#ifdef O_TMPFILE
// Whether a file without a name can be given one later: through its
// descriptor's name under /proc, which needs no privilege.
bool CanNameUnnamedFiles() {
  return RetryInterrupted(
             [] { return system_calls.faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0); }) == 0;
}

// The path under /proc by which `file`'s descriptor names its file.
void FormDescriptorPath(int file, char (&path)[32]) {
  snprintf(path, sizeof(path), "/proc/self/fd/%d", file);
}
#endif

// The last part of the new file's path: its name in the open folder.
const char* NewFileName(const DestinationFile& copy) { return FileNameOf(copy.new_path); }

// Makes the new file under a name of the run's own, the first of its
// attempts that no file has.
SystemError MakeNamedNewFile(DestinationFile* copy, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    if (!FormNewFileName(copy->target, static_cast<unsigned long>(getpid()), attempt,
                         copy->new_path, sizeof(copy->new_path))) {
      return {ENAMETOOLONG};
    }
    copy->file = RetryInterrupted([&] {
      return system_calls.openat(copy->folder, NewFileName(*copy),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (copy->file >= 0) {
      copy->named = true;
      return kSucceeded;
    }
    // Left by a run of an earlier process of the same number, killed.
    if (errno != EEXIST || attempt >= 100) return {errno};
  }
}

// Gives the unnamed new file a name of the run's own beside the older copy.
SystemError NameNewFile(DestinationFile* copy) {
#ifdef O_TMPFILE
  char descriptor_path[32];
  FormDescriptorPath(copy->file, descriptor_path);
  for (int attempt = 0;; ++attempt) {
    if (!FormNewFileName(copy->target, static_cast<unsigned long>(getpid()), attempt,
                         copy->new_path, sizeof(copy->new_path))) {
      return {ENAMETOOLONG};
    }
    const int linked = RetryInterrupted([&] {
      return system_calls.linkat(AT_FDCWD, descriptor_path, copy->folder, NewFileName(*copy),
                                 AT_SYMLINK_FOLLOW);
    });
    if (linked == 0) {
      copy->named = true;
      return kSucceeded;
    }
    if (errno != EEXIST || attempt >= 100) return {errno};
  }
#else
  static_cast<void>(copy);
  return {ENOTSUP};
#endif
}

// Opens the folder the new file is made in, by the target's path.
SystemError OpenCopysFolder(DestinationFile* copy) {
  char folder[kPathCapacity];
  if (!FolderOf(copy->target, folder, sizeof(folder))) return {ENAMETOOLONG};
#ifdef O_PATH
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  copy->folder = RetryInterrupted([&] { return system_calls.open(folder, kFolderFlags, 0); });
  return ErrorOf(copy->folder);
}

}  // namespace

// A name that is a symbolic link to nothing is refused, as the file copying
// tools refuse it: the file it points to may be anywhere, in a folder of
// someone else's, and a link in a shared folder is anyone's.
SystemError FindCopyTarget(DestinationFile* copy, bool* dangling) {
  *dangling = false;
  const int written = snprintf(copy->target, sizeof(copy->target), "%s", copy->path);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(copy->target)) return {ENAMETOOLONG};
  struct stat named;
  for (int followed = 0;; ++followed) {
    const SystemError looked = LookAtName(copy->target, &named);
    if (looked.code == ENOENT) {
      // Nothing there: a link to nothing, or a copy of its own.
      *dangling = followed > 0;
      copy->kind = CopyKind::kNew;
      return kSucceeded;
    }
    if (Failed(looked)) return looked;
    if (!S_ISLNK(named.st_mode)) break;
    if (followed == kMostLinksFollowed) return {ELOOP};
    const SystemError link_followed = FollowLink(copy->target);
    if (Failed(link_followed)) return link_followed;
  }
  if (S_ISDIR(named.st_mode)) return {EISDIR};
  copy->target_facts = FactsOf(named);
  if (!S_ISREG(named.st_mode)) {
    copy->kind = CopyKind::kDirect;
    return kSucceeded;
  }
  // An older copy the run may not write is not replaced either: its
  // owner made it read-only.
  copy->kind = CopyKind::kReplaced;
  return ErrorOf(RetryInterrupted(
      [&] { return system_calls.faccessat(AT_FDCWD, copy->target, W_OK, AT_EACCESS); }));
}

// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking writes.
SystemError OpenDirectCopy(DestinationFile* copy) {
  copy->file = RetryInterrupted([&] {
    return system_calls.open(copy->target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  });
  if (copy->file < 0) return {errno};
  const int status_flags = system_calls.fcntl(copy->file, F_GETFL, 0);
  if (status_flags == -1 ||
      system_calls.fcntl(copy->file, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    const SystemError error = {errno};
    CloseQuietly(&copy->file);
    return error;
  }
  return kSucceeded;
}

// A new copy is made as any new file is, the umask deciding; a replacing
// one takes the older copy's bits, which the umask must not cut, and its
// owner and group where the system lets the run give them (as root, or a
// group the user is in): else it is the user's, as any file the user makes.
SystemError MakeNewFile(DestinationFile* copy) {
  const bool replacing = copy->kind == CopyKind::kReplaced;
  const mode_t mode = replacing ? static_cast<mode_t>(copy->target_facts.permissions & 0666) : 0666;
  SystemError made = OpenCopysFolder(copy);
  if (Failed(made)) return made;
  made = {ENOTSUP};
#ifdef O_TMPFILE
  if (CanNameUnnamedFiles()) {
    copy->file = RetryInterrupted([&] {
      return system_calls.openat(copy->folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    });
    made = ErrorOf(copy->file);
  }
#endif
  // Not every file system makes files without names.
  if (made.code == EOPNOTSUPP || made.code == ENOTSUP || made.code == EISDIR ||
      made.code == EINVAL) {
    made = MakeNamedNewFile(copy, mode);
  }
  if (Failed(made) || !replacing) return made;
  const SystemError set = ErrorOf(RetryInterrupted(
      [&] { return system_calls.fchmod(copy->file, copy->target_facts.permissions); }));
  if (Failed(set)) {
    CloseQuietly(&copy->file);
    if (copy->named) IgnoreFailure(RemoveNewFileName(copy));
    return set;
  }
  if (copy->target_facts.owner != geteuid() || copy->target_facts.group != getegid()) {
    // Not the run's to give: the copy is then the user's own.
    IgnoreFailure(ErrorOf(
        system_calls.fchown(copy->file, copy->target_facts.owner, copy->target_facts.group)));
  }
  return kSucceeded;
}

// Named, then closed, which reports a late write failure (as on network
// file systems), and only then renamed: a copy that failed to close is
// never put in place. Not synced to the disk first: that made a fresh
// 256 MB copy cost 1.6 times as long (bench/README.md), and ext4 and btrfs
// write a file renamed over another before the rename holds anyway.
SystemError PutNewFileInPlace(DestinationFile* copy) {
  if (!copy->named) {
    const SystemError named = NameNewFile(copy);
    if (Failed(named)) {
      CloseQuietly(&copy->file);
      return named;
    }
  }
  const SystemError closed = CloseFile(copy->file);
  copy->file = -1;
  if (Failed(closed)) return closed;
  const SystemError renamed = ErrorOf(RetryInterrupted([&] {
    return system_calls.renameat(copy->folder, NewFileName(*copy), copy->folder,
                                 FileNameOf(copy->target));
  }));
  if (!Failed(renamed)) copy->named = false;
  return renamed;
}

SystemError RemoveNewFileName(DestinationFile* copy) {
  const SystemError removed = ErrorOf(system_calls.unlinkat(copy->folder, NewFileName(*copy), 0));
  // Gone already is gone.
  if (!Failed(removed) || removed.code == ENOENT) {
    copy->named = false;
    return kSucceeded;
  }
  return removed;
}

void CloseFailedCopy(DestinationFile* copy) { CloseQuietly(&copy->file); }

void EndCopySteps(DestinationFile* copy) { CloseQuietly(&copy->folder); }

void WriteOnStop(const char* text, size_t length) {
  if (system_calls.write(1, text, length) < 0) {
    // Nothing more can be done for a stopped run.
  }
}
