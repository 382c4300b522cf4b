#include "progress.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "file_io.h"

namespace {

constexpr int64_t kQuietNanoseconds = 1000000000;   // a run this short shows nothing
constexpr int64_t kRedrawNanoseconds = 250000000;  // four times a second at most

// The C library's clock rather than std::chrono's, whose steady clock would
// make a tool that otherwise needs only the C library load the C++ one.
int64_t SteadyNanoseconds() {
#ifdef _WIN32
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(static_cast<double>(count.QuadPart) * 1e9 / frequency.QuadPart);
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
#endif
}

}  // namespace

void StartProgress(Progress* progress, int64_t total_bytes) {
  *progress = {};
  progress->total_bytes = total_bytes;
  progress->started_ns = SteadyNanoseconds();
  progress->next_draw_ns = progress->started_ns + kQuietNanoseconds;
}

void ShowProgress(Progress* progress, int64_t done_bytes) {
  const int64_t now = SteadyNanoseconds();
  if (now < progress->next_draw_ns) return;
  // Asked only now, as most runs end within the second.
  if (!progress->terminal_known) {
    progress->on_terminal = IsStandardErrorTerminal();
    progress->terminal_known = true;
  }
  if (!progress->on_terminal) {
    progress->next_draw_ns = INT64_MAX;
    return;
  }
  progress->next_draw_ns = now + kRedrawNanoseconds;
  const int64_t percent =
      progress->total_bytes > 0 ? done_bytes * 100 / progress->total_bytes : 100;
  // Bytes per microsecond are megabytes per second.
  const int64_t megabytes_per_second = done_bytes * 1000 / (now - progress->started_ns);
  char line[96];
  // The carriage return goes back to the start of the line; blanks cover
  // what a longer line before left.
  const int length = snprintf(line, sizeof(line), "\rtracestamp: %3lld%%, %lld MB/s   ",
                              static_cast<long long>(percent > 100 ? 100 : percent),
                              static_cast<long long>(megabytes_per_second));
  WriteStandardError(line, static_cast<size_t>(length));
  progress->shown = true;
  progress->drawn_length = length;
}

void ClearProgress(Progress* progress) {
  if (!progress->shown) return;
  char blank[96];
  memset(blank, ' ', sizeof(blank));
  blank[0] = '\r';
  blank[progress->drawn_length] = '\r';
  WriteStandardError(blank, static_cast<size_t>(progress->drawn_length) + 1);
  progress->shown = false;
}
