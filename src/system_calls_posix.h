// The system calls under the file layer, the copy's steps and the lock file
// on POSIX systems, gathered in one table that the code calls them through.
// A test puts calls of its own in its place to fail any of them at a chosen
// point inside the tool's own process (tests/system_call_faults.h); nothing
// else changes it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int file, void* into, size_t count);
  ssize_t (*write)(int file, const void* data, size_t count);
  off_t (*lseek)(int file, off_t offset, int whence);
  int (*fstat)(int file, struct stat* facts);
  int (*ftruncate)(int file, off_t length);
  int (*fcntl)(int file, int command, int argument);
  int (*close)(int file);
  int (*unlink)(const char* path);
  int (*flock)(int file, int operation);
  int (*lstat)(const char* path, struct stat* facts);
  int (*stat)(const char* path, struct stat* facts);
  int (*dup2)(int from, int to);
};

extern SystemCalls system_calls;
