// The file layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "retry_interrupted.h"
#include "system_calls_posix.h"

bool DescribeFile(int file, FileFacts* facts) {
  struct stat status;
  if (system_calls.fstat(file, &status) != 0) return false;
  *facts = {S_ISREG(status.st_mode),
            status.st_size,
            static_cast<uint64_t>(status.st_dev),
            static_cast<uint64_t>(status.st_ino),
            static_cast<uint64_t>(status.st_nlink),
            S_ISDIR(status.st_mode),
            status.st_mtime};
  return true;
}

// Opening a pipe waits for its other end unless asked not to. The source
// is kept open only when it is a regular file, for which the flag means
// nothing, so it is left set.
int OpenForReading(const char* path) {
  return RetryInterrupted(
      [&] { return system_calls.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); });
}

int CreateFileForWriting(const char* path) {
  return RetryInterrupted(
      [&] { return system_calls.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
}

int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  return RetryInterrupted([&] { return system_calls.read(file, into, capacity); });
}

int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  return RetryInterrupted([&] { return system_calls.write(file, data, length); });
}

bool LastFailureWasClosedPipe() { return errno == EPIPE; }

int LastSystemError() { return errno; }

void SetLastSystemError(int code) { errno = code; }

void DescribeSystemError(int code, char* text, size_t capacity) {
  snprintf(text, capacity, "%s", strerror(code));
}

bool SeekFile(int file, int64_t offset) {
  return system_calls.lseek(file, offset, SEEK_SET) == offset;
}

bool CloseFile(int file) { return system_calls.close(file) == 0; }

int StandardOutputForCopy() { return 1; }

bool WriteStandardOutput(const char* data, size_t length) {
  return WriteFileBytes(1, data, length);
}

void WriteStandardError(const char* data, size_t length) { WriteFileBytes(2, data, length); }

int ListWildcardMatches(const char*, bool (*)(const char*, void*), void*) { return 0; }
