// One trace's whole run, from its path or from standard input: opened,
// read through a spool where its form asks, its anchor found, and then
// checked or stamped.
#pragma once

#include "trace_run.h"

// One trace's whole run, knowing nothing of any other: its own anchor, its
// own copy, its own failure. Returns its exit status.
int StampOneTrace(const char* source_path, const TraceRun& run, Workspace* work);

// Standard input's run ("-"): its anchor is at its end and a pipe is read
// once, so it is read through a spool, as a gzip trace is. Its messages
// name it "standard input".
int StampStandardInput(const TraceRun& run, Workspace* work);
