#include "system_calls_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

SystemCalls system_calls = {
#define TRACESTAMP_TOOLS_CALL(name, result, parameters, tools) tools,
    TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_TOOLS_CALL)
#undef TRACESTAMP_TOOLS_CALL
};
