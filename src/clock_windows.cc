// The clock on Windows: the kernel's count of 100 ns since 1601, the very
// ticks the tool counts in.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "clock.h"

uint64_t UtcTicksNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}
