// Every way a trace comes in and its copy goes out, against the usual one:
// a trace by its name into a file.
#pragma once

#include <string>

// Inflates the gzip file at `path` with zlib and keeps nothing of what it
// holds: the decoder's own cost, that a gzip trace's run cannot go below.
int InflateAlone(const char* path);

// tracestamp_bench --paths [OPTIONS]: see the usage in trace_bench.cc.
// `self` is this program, to run as InflateAlone.
int RunPathBenchmark(int argc, char** argv, const std::string& self);
