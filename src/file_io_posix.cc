// The file layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "posix_calls.h"
#include "system_calls_posix.h"

FileFacts FactsOf(const struct stat& status) {
  const auto stamp = [](const timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
  };
  return {S_ISREG(status.st_mode),
          status.st_size,
          static_cast<uint64_t>(status.st_dev),
          static_cast<uint64_t>(status.st_ino),
          static_cast<uint64_t>(status.st_nlink),
          S_ISDIR(status.st_mode),
          status.st_mtime,
          static_cast<int32_t>(status.st_mtim.tv_nsec / 1000000),
          stamp(status.st_mtim),
          stamp(status.st_ctim),
          static_cast<uint32_t>(status.st_mode & 07777),
          static_cast<uint32_t>(status.st_uid),
          static_cast<uint32_t>(status.st_gid)};
}

SystemError DescribeFile(int file, FileFacts* facts) {
  struct stat status;
  if (system_calls.fstat(file, &status) != 0) return {errno};
  *facts = FactsOf(status);
  return kSucceeded;
}

// Opening a pipe waits for its other end unless asked not to. The source
// is kept open only when it is a regular file, for which the flag means
// nothing, so it is left set.
SystemError OpenForReading(const char* path, int* file) {
  *file = RetryInterrupted(
      [&] { return system_calls.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); });
  return ErrorOf(*file);
}

SystemError ReadFileBytes(int file, char* into, size_t capacity, size_t* count) {
  const ssize_t result = RetryInterrupted([&] { return system_calls.read(file, into, capacity); });
  *count = result > 0 ? static_cast<size_t>(result) : 0;
  return ErrorOf(result);
}

SystemError WriteSomeBytes(int file, const char* data, size_t length, size_t* written) {
  const ssize_t result = RetryInterrupted([&] { return system_calls.write(file, data, length); });
  *written = result > 0 ? static_cast<size_t>(result) : 0;
  // A write that moves nothing, and says nothing of why, would be tried for ever.
  if (result == 0 && length > 0) return {EIO};
  return ErrorOf(result);
}

bool IsClosedPipe(SystemError error) { return error.code == EPIPE; }

bool IsMissingFile(SystemError error) { return error.code == ENOENT || error.code == ENOTDIR; }

bool IsFolder(const char* path) {
  struct stat facts;
  return RetryInterrupted([&] { return system_calls.stat(path, &facts); }) == 0 &&
         S_ISDIR(facts.st_mode);
}

void DescribeSystemError(SystemError error, char* text, size_t capacity) {
  snprintf(text, capacity, "%s", strerror(error.code));
}

SystemError SetModificationStamp(int file, uint64_t write_stamp) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(write_stamp / 1000000000u),
                              static_cast<long>(write_stamp % 1000000000u)}};
  return ErrorOf(system_calls.futimens(file, times));
}

SystemError SeekFile(int file, int64_t offset) {
  const off_t result = system_calls.lseek(file, offset, SEEK_SET);
  return ErrorOf(result);
}

SystemError CutFile(int file, int64_t length) {
  return ErrorOf(RetryInterrupted([&] { return system_calls.ftruncate(file, length); }));
}

SystemError SendWholeFile(int from, int to, char* buffer, size_t capacity) {
  off_t offset = 0;
  for (;;) {
    const ssize_t sent =
        RetryInterrupted([&] { return system_calls.sendfile(to, from, &offset, size_t{1} << 30); });
    if (sent == 0) return kSucceeded;
    if (sent > 0) continue;
    // Not every output takes bytes from the kernel (a terminal, a file
    // opened to append to, a system without the call): the rest is copied.
    if (errno == EINVAL || errno == ENOSYS) break;
    return {errno};
  }
  return CopyFileThroughBuffer(from, offset, to, buffer, capacity);
}

SystemError CloseFile(int file) { return ErrorOf(system_calls.close(file)); }

ClosedStreams GuardStandardStreams() {
  bool closed[3];
  for (int stream = 0; stream < 3; ++stream) {
    closed[stream] = system_calls.fcntl(stream, F_GETFD, 0) == -1 && errno == EBADF;
    // The lowest free number: the stream's own, as 0, 1 and 2 are taken in
    // order. What it reads or writes is of no one's.
    if (closed[stream]) {
      IgnoreFailure(ErrorOf(
          system_calls.open("/dev/null", (stream == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY, 0)));
    }
  }
  return {closed[0], closed[1], closed[2]};
}

int StandardOutputForCopy() { return 1; }

int StandardInputForTrace() { return 0; }

SystemError CreateSpoolFile(const char* folder, int* file) {
  const char* const temporary = getenv("TMPDIR");
  if (folder == nullptr) folder = temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
#ifdef O_TMPFILE
  *file = RetryInterrupted(
      [&] { return system_calls.open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); });
  // Not every file system makes files without names.
  if (*file >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return ErrorOf(*file);
  }
#endif
  // A name of the run's own, removed as soon as the file is open.
  for (int attempt = 0;; ++attempt) {
    char path[kPathCapacity];
    const int length = snprintf(path, sizeof(path), "%s/.tracestamp-%ld-%d.spool", folder,
                                static_cast<long>(getpid()), attempt);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return {ENAMETOOLONG};
    *file = RetryInterrupted([&] {
      return system_calls.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (*file < 0 && errno == EEXIST && attempt < 100) continue;
    if (*file < 0) return {errno};
    const SystemError removed = ErrorOf(system_calls.unlink(path));
    if (Failed(removed)) {
      IgnoreFailure(CloseFile(*file));
      *file = -1;
    }
    return removed;
  }
}

SystemError WriteStandardOutput(const char* data, size_t length) {
  return WriteFileBytes(1, data, length);
}

void WriteStandardError(const char* data, size_t length) {
  // Nowhere is left to tell of a failure to write standard error.
  IgnoreFailure(WriteFileBytes(2, data, length));
}

int ListWildcardMatches(const char*, bool (*)(const char*, void*), void*) { return 0; }
