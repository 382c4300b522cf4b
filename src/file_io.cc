#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// What differs between the platforms.
namespace {

#ifdef _WIN32
// Both open without sharing restrictions: others may read and write too.
int OpenForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }

int OpenForWriting(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool IsRegularFile(int file) {
  struct _stat64 status;
  return _fstat64(file, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsSameFile(int first, int second) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(first)), &a) ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(second)), &b)) {
    return false;
  }
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool EmptyFile(int file) { return _chsize_s(file, 0) == 0; }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  const unsigned int chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
  return _write(file, data, chunk);
}
#else
// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking reads and writes.
int OpenWithoutWaiting(const char* path, int flags) {
  const int file = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (file >= 0) fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  return file;
}

int OpenForReading(const char* path) { return OpenWithoutWaiting(path, O_RDONLY); }

int OpenForWriting(const char* path) { return OpenWithoutWaiting(path, O_WRONLY | O_CREAT); }

bool IsRegularFile(int file) {
  struct stat status;
  return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

bool IsSameFile(int first, int second) {
  struct stat a, b;
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool EmptyFile(int file) { return ftruncate(file, 0) == 0; }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  for (;;) {
    const ssize_t written = write(file, data, length);
    if (written >= 0 || errno != EINTR) return written;
  }
}
#endif

}  // namespace

#ifdef _WIN32
int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  const unsigned int chunk = capacity > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(capacity);
  return _read(file, into, chunk);
}

bool SeekFile(int file, int64_t offset) { return _lseeki64(file, offset, SEEK_SET) == offset; }

int64_t GetFileSize(int file) {
  struct _stat64 status;
  return _fstat64(file, &status) == 0 ? status.st_size : -1;
}

bool CloseFile(int file) { return _close(file) == 0; }

bool RemoveFile(const char* path) { return _unlink(path) == 0; }

void WriteStandardOutput(const char* data, size_t length) {
  // The console stream would turn each LF into CR LF; the caller already did.
  _setmode(1, _O_BINARY);
  WriteFileBytes(1, data, length);
}
#else
int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  for (;;) {
    const ssize_t count = read(file, into, capacity);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool SeekFile(int file, int64_t offset) { return lseek(file, offset, SEEK_SET) == offset; }

int64_t GetFileSize(int file) {
  struct stat status;
  return fstat(file, &status) == 0 ? status.st_size : -1;
}

bool CloseFile(int file) { return close(file) == 0; }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

void WriteStandardOutput(const char* data, size_t length) { WriteFileBytes(1, data, length); }
#endif

bool WriteFileBytes(int file, const char* data, size_t length) {
  while (length > 0) {
    const int64_t written = WriteSomeBytes(file, data, length);
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

OpenStatus OpenSourceFile(const char* path, int* file) {
  *file = OpenForReading(path);
  if (*file < 0) return OpenStatus::kFailed;
  if (IsRegularFile(*file)) return OpenStatus::kOpened;
  CloseFile(*file);
  return OpenStatus::kNotRegularFile;
}

OpenStatus OpenDestinationFile(const char* path, int source, int* file) {
  // Not opened for truncation: the source must survive when this is it.
  *file = OpenForWriting(path);
  if (*file < 0) return OpenStatus::kFailed;
  if (IsSameFile(*file, source)) {
    CloseFile(*file);
    return OpenStatus::kSameAsSource;
  }
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  if (IsRegularFile(*file) && GetFileSize(*file) != 0 && !EmptyFile(*file)) {
    CloseFile(*file);
    return OpenStatus::kFailed;
  }
  return OpenStatus::kOpened;
}
