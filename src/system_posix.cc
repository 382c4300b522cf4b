// Processors, the clock and threads on POSIX systems.
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "system.h"

// On Linux those it is pinned to (taskset, cgroups), not all the machine
// has; elsewhere (macOS, the BSDs) those online.
int CountUsableProcessors() {
#ifdef __linux__
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof(usable), &usable) != 0) return 1;
  const int count = CPU_COUNT(&usable);
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count > 0 ? static_cast<int>(count) : 1;
}

int64_t SteadyNanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A new thread starts with its creator's signal mask: every signal is
// blocked for the moment it is created.
bool StartThreadWithoutSignals(pthread_t* thread, void* (*routine)(void*)) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const bool started = pthread_create(thread, nullptr, routine, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}
