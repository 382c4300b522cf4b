// The command: one trace file's path in, its stamped copy out.
#pragma once

// Stamps the trace named by argv[1] into a copy named after it with ".txt"
// appended; further arguments are ignored. Prints nothing on success and
// returns 0. On any failure prints one message on standard output, leaves no
// incomplete destination behind and returns 1. An argv[1] of exactly
// "--help" or "-h" prints the usage instead, and "--version" the version;
// both return 0.
int RunTraceStamp(int argc, const char* const* argv);
