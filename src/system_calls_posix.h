// The system calls under the file layer and the copy's steps on POSIX
// systems, gathered in one table that the code calls them through.
// A test puts calls of its own in its place to fail any of them at a chosen
// point inside the tool's own process (tests/support/system_call_faults.h); nothing
// else changes it. Every call gives -1 on failure, with errno telling why.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The one list of them, from which the table, its tool's entries, the
// tests' faulty entries and their names are all made: for each, its name,
// what it returns, its parameters, and the function the tool calls.
#define TRACESTAMP_SYSTEM_CALLS(X)                                                               \
  X(open, int, (const char* path, int flags, mode_t mode), OpenWithMode)                         \
  X(openat, int, (int folder, const char* path, int flags, mode_t mode), OpenInFolderWithMode)   \
  X(read, ssize_t, (int file, void* into, size_t count), read)                                   \
  X(write, ssize_t, (int file, const void* data, size_t count), write)                           \
  X(lseek, off_t, (int file, off_t offset, int whence), lseek)                                   \
  X(fstat, int, (int file, struct stat* facts), fstat)                                           \
  X(ftruncate, int, (int file, off_t length), ftruncate)                                         \
  X(fcntl, int, (int file, int command, int argument), ControlWithNumber)                        \
  X(close, int, (int file), close)                                                               \
  X(unlink, int, (const char* path), unlink)                                                     \
  X(unlinkat, int, (int folder, const char* path, int flags), unlinkat)                          \
  X(lstat, int, (const char* path, struct stat* facts), lstat)                                   \
  X(stat, int, (const char* path, struct stat* facts), stat)                                     \
  X(readlink, ssize_t, (const char* path, char* into, size_t capacity), readlink)                \
  X(faccessat, int, (int folder, const char* path, int mode, int flags), faccessat)              \
  X(fchmod, int, (int file, mode_t mode), fchmod)                                                \
  X(fchown, int, (int file, uid_t owner, gid_t group), fchown)                                   \
  X(futimens, int, (int file, const struct timespec* times), futimens)                           \
  X(linkat, int, (int from_folder, const char* from, int to_folder, const char* to, int flags),  \
    linkat)                                                                                      \
  X(renameat, int, (int from_folder, const char* from, int to_folder, const char* to), renameat) \
  X(sendfile, ssize_t, (int to, int from, off_t* offset, size_t count), SendFileBytes)

struct SystemCalls {
#define TRACESTAMP_DECLARE_CALL(name, result, parameters, tools) result(*name) parameters;
  TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_DECLARE_CALL)
#undef TRACESTAMP_DECLARE_CALL
};

extern SystemCalls system_calls;
