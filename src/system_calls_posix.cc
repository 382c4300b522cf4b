#include "system_calls_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace {

// open and fcntl take their last argument as the C library's variadic
// functions do; the table's entries take it always.
int OpenWithMode(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int OpenInFolderWithMode(int folder, const char* path, int flags, mode_t mode) {
  return openat(folder, path, flags, mode);
}

int ControlWithNumber(int file, int command, int argument) {
  return fcntl(file, command, argument);
}

// Only Linux hands a file's bytes on by itself; elsewhere the file layer
// copies them.
ssize_t SendFileBytes(int to, int from, off_t* offset, size_t count) {
#ifdef __linux__
  return sendfile(to, from, offset, count);
#else
  static_cast<void>(to), static_cast<void>(from), static_cast<void>(offset),
      static_cast<void>(count);
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

SystemCalls system_calls = {
#define TRACESTAMP_TOOLS_CALL(name, result, parameters, tools) tools,
    TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_TOOLS_CALL)
#undef TRACESTAMP_TOOLS_CALL
};
