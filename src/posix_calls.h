// For the POSIX files: a call that a signal interrupted before it did
// anything (EINTR) is simply made again, and a call's failure is taken from
// errno at once, as a value (system_error.h).
#pragma once

#include <errno.h>
#include <sys/stat.h>

#include "file_io.h"
#include "system_error.h"

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// The error of a call that has just given `result`: -1 and errno on failure.
template <typename Result>
SystemError ErrorOf(Result result) {
  return result == -1 ? SystemError{errno} : kSucceeded;
}

// The facts the file layer tells of a file, from what stat gave of it.
FileFacts FactsOf(const struct stat& status);
