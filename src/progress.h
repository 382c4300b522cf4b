// One line of progress on standard error for runs long enough to make a user
// wonder: shown only when standard error is a terminal and the run has taken
// more than a second, redrawn at most four times a second, and cleared at the
// end. It is looked at once per block read, never per line, and writes
// nothing at all when standard error is a file or a pipe.
#pragma once

#include <cstdint>

struct Progress {
  bool terminal_known;  // whether standard error is a terminal has been asked
  bool on_terminal;
  bool shown;  // a line is on the terminal now
  int64_t total_bytes;
  int trace_number;  // which trace of how many, when there are several
  int trace_count;
  int64_t started_ns;  // on a steady clock
  int64_t next_draw_ns;
  int drawn_length;
};

// Starts timing a pass over `total_bytes` bytes of the `trace_number`-th of
// `trace_count` traces. From the first call on, a stop (stop.h) takes the
// line off the terminal.
void StartProgress(Progress* progress, int64_t total_bytes, int trace_number, int trace_count);

// Called with the bytes read so far: draws the line when it is due, no wider
// than the terminal, and only while the tool is the terminal's foreground
// job (a run started with & draws nothing over the user's prompt).
void ShowProgress(Progress* progress, int64_t done_bytes);

// Takes the line off the terminal, if one was drawn.
void ClearProgress(Progress* progress);
