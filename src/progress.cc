#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "file_io.h"
#include "stop.h"
#include "system.h"

namespace {

constexpr int64_t kQuietNanoseconds = 1000000000;  // a run this short shows nothing
constexpr int64_t kRedrawNanoseconds = 250000000;  // four times a second at most

constexpr int kMaxLineLength = 96;

// The length of the line on the terminal now, for a stop to clear.
std::atomic<int> drawn_length_for_stop{0};

// Covers `length` columns drawn from the line's start with blanks, and goes
// back to its start. Safe in a signal handler.
void WriteBlanks(int length) {
  if (length <= 0) return;
  char blank[kMaxLineLength + 1];
  memset(blank, ' ', sizeof(blank));
  blank[0] = '\r';
  blank[length] = '\r';
  WriteStandardError(blank, static_cast<size_t>(length) + 1);
}

// The stop action: takes the line off the terminal, if one was drawn.
void ClearProgressOnStop() { WriteBlanks(drawn_length_for_stop.load()); }

}  // namespace

void StartProgress(Progress* progress, int64_t total_bytes, int trace_number, int trace_count) {
  // A stopped run leaves no line that reads like what was written.
  RegisterStopAction(ClearProgressOnStop);
  *progress = {};
  progress->total_bytes = total_bytes;
  progress->trace_number = trace_number;
  progress->trace_count = trace_count;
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
  // In the background: nothing now, but the job may be brought forward.
  if (!IsForegroundOnTerminal()) return;
  const int64_t percent =
      progress->total_bytes > 0 ? done_bytes * 100 / progress->total_bytes : 100;
  // Bytes per microsecond are megabytes per second.
  const int64_t megabytes_per_second = done_bytes * 1000 / (now - progress->started_ns);
  char of_traces[32] = "";
  if (progress->trace_count > 1) {
    snprintf(of_traces, sizeof(of_traces), "%d of %d, ", progress->trace_number,
             progress->trace_count);
  }
  char rate[32];
  snprintf(rate, sizeof(rate), ", %lld MB/s", static_cast<long long>(megabytes_per_second));
  // A line as wide as the terminal would wrap, and each redraw would then
  // start a new one: all but the last column. A narrow terminal loses whole
  // parts, never a number's digits: the rate first, then which trace of how
  // many, then the name.
  const int width = TerminalWidth();
  const int columns = width > 1 && width - 1 < kMaxLineLength ? width - 1 : kMaxLineLength - 1;
  const struct {
    const char* name;
    const char* of_traces;
    const char* rate;
  } kForms[] = {{"tracestamp: ", of_traces, rate},
                {"tracestamp: ", of_traces, ""},
                {"tracestamp: ", "", ""},
                {"", "", ""}};
  char line[kMaxLineLength + 1];
  int length = 0;
  for (const auto& form : kForms) {
    // The carriage return goes back to the start of the line.
    length = snprintf(line, sizeof(line), "\r%s%s%3lld%%%s", form.name, form.of_traces,
                      static_cast<long long>(percent > 100 ? 100 : percent), form.rate);
    if (length - 1 <= columns) break;
  }
  if (length - 1 > columns) return;
  // Blanks cover what a longer line before left.
  while (length < progress->drawn_length && length - 1 < columns) line[length++] = ' ';
  // Known to a stop before the line is drawn, so that one that comes while
  // it is drawn still clears it.
  drawn_length_for_stop.store(std::max(length, progress->drawn_length));
  WriteStandardError(line, static_cast<size_t>(length));
  progress->shown = true;
  progress->drawn_length = length;
}

void ClearProgress(Progress* progress) {
  if (!progress->shown) return;
  WriteBlanks(progress->drawn_length);
  progress->shown = false;
  drawn_length_for_stop.store(0);
}
