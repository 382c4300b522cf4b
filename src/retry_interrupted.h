// For the POSIX files: a call that a signal interrupted before it did
// anything (EINTR) is simply made again.
#pragma once

#include <errno.h>

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
