// Reading the command line: the options, then the traces.
#pragma once

#include <cstddef>

#include "file_io.h"

enum class CommandAction {
  kStamp,       // stamp the traces
  kHelp,        // print the usage
  kVersion,     // print the version
  kUsageError,  // an option the tool does not know, or one used wrongly
};

struct CommandLine {
  CommandAction action;
  bool dated;          // --date: the prefix carries the date too
  const char* output;  // -o PATH: where the copy goes; "-" for standard output; null beside the trace
  int first_trace;     // the traces are arguments[first_trace, argument_count)
  int trace_count;
  // For kUsageError: what is wrong, and the argument it is about (or null).
  const char* problem;
  const char* argument;
};

// Reads `arguments` (the program's name first, as main has them): options
// come before the traces, "--" ends them, and everything after them is a
// trace, even when it begins with "-". --help, -h and --version answer
// wherever they stand among the options. A usage error gives the problem and
// the argument it is about, and no traces.
CommandLine ReadCommandLine(int argument_count, const char* const* arguments);

// The traces of a command line, one at a time. On Windows, where console
// tools expand wildcards themselves, an argument whose last part holds "*"
// or "?" stands for the regular files it matches, in the order the system
// lists them, as they were when the list began (not the copies the run
// makes beside them); one that matches nothing stands for itself, and so
// fails to open. Holds one path at a time, however many there are.
struct TraceList {
  const char* const* arguments;
  int next;   // the next argument to take
  int end;
  int count;  // how many traces in all
#ifdef _WIN32
  void* search;  // a search of the system's, while an argument's matches are listed
  unsigned long long started;  // when the list began, in the system's ticks
  size_t folder_length;
  char path[kPathCapacity];
#endif
};

void StartTraceList(const CommandLine& line, const char* const* arguments, TraceList* traces);

// The next trace's path, valid until the next call, or null after the last.
const char* NextTrace(TraceList* traces);
