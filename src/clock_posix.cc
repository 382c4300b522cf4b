// The clock on POSIX systems.
#include <time.h>

#include "clock.h"

uint64_t UtcTicksNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A tick is 100 ns, so the division rounds down: 199 ns adds 1.
  return static_cast<uint64_t>(now.tv_sec + kUnixEpochSeconds) * kTicksPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}
