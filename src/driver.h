// The command: trace files' paths in, their stamped copies out.
#pragma once

// Reads the command line (command_line.h) and stamps each trace it names
// into a copy named after it with ".txt" appended, or where -o says, or
// with --check only tells what a run would take from each. Prints nothing
// on success and returns 0. A trace that fails gets its message on
// standard output and its reason on standard error, leaves no incomplete
// copy behind (or says that it could not remove one), and makes the status
// 1; the other traces are stamped all the same. --help and --version print
// and return 0; a usage error returns 2 before any trace is touched.
int RunTraceStamp(int argc, const char* const* argv);
