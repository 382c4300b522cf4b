// Processors, the clock and threads on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "system.h"

int CountUsableProcessors() {
  DWORD_PTR process_mask, system_mask;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int count = __builtin_popcountll(process_mask);
  return count > 0 ? count : 1;
}

int64_t SteadyNanoseconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(static_cast<double>(count.QuadPart) * 1e9 / frequency.QuadPart);
}

// Windows has no signals: a stop is handled on a thread of the system's
// own (destination_windows.cc).
bool StartThreadWithoutSignals(pthread_t* thread, void* (*routine)(void*)) {
  return pthread_create(thread, nullptr, routine, nullptr) == 0;
}
