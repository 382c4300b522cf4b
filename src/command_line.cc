#include "command_line.h"

#include <cstdlib>
#include <cstring>

#include "file_io.h"

namespace {

bool Is(const char* argument, const char* option) { return strcmp(argument, option) == 0; }

CommandLine UsageError(const char* problem, const char* argument) {
  CommandLine line = {};
  line.action = CommandAction::kUsageError;
  line.problem = problem;
  line.argument = argument;
  return line;
}

// The value of an option that takes one, in any of getopt's forms: joined
// to a short option ("-oPATH"), after "=" to a long one ("--output=PATH"),
// or as the next argument. `short_name` may be null, for an option with no
// short form. Null when `argument` is neither name; `*missing` is set when
// it is one, but no value follows.
const char* OptionValue(const char* argument, const char* short_name, const char* long_name,
                        int argument_count, const char* const* arguments, int* at,
                        bool* missing) {
  *missing = false;
  const size_t long_length = strlen(long_name);
  if (strncmp(argument, long_name, long_length) == 0 && argument[long_length] == '=') {
    return argument + long_length + 1;
  }
  if (short_name != nullptr) {
    const size_t short_length = strlen(short_name);
    if (strncmp(argument, short_name, short_length) == 0 && argument[short_length] != '\0') {
      return argument + short_length;
    }
  }
  const bool named = Is(argument, long_name) || (short_name != nullptr && Is(argument, short_name));
  if (!named) return nullptr;
  if (*at + 1 >= argument_count || arguments[*at + 1] == nullptr) {
    *missing = true;
    return nullptr;
  }
  return arguments[++*at];
}

// A year of four to six decimal digits (leading zeros allowed) that the
// clock records hold; 0 for anything else.
uint16_t ReadYear(const char* text) {
  int year = 0;
  size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9' && digits < 6; ++digits) {
    year = year * 10 + (text[digits] - '0');
  }
  if (text[digits] != '\0' || digits < 4 || year < kFirstNamedYear || year > kLastNamedYear) {
    return 0;
  }
  return static_cast<uint16_t>(year);
}

}  // namespace

CommandLine ReadCommandLine(int argument_count, const char* const* arguments) {
  CommandLine line = {};
  line.action = CommandAction::kStamp;
  int at = 1;
  for (; at < argument_count; ++at) {
    const char* const argument = arguments[at];
    // A lone "-" and anything not starting with "-" is the first trace.
    if (argument == nullptr || argument[0] != '-' || argument[1] == '\0') break;
    if (Is(argument, "--")) {
      ++at;
      break;
    }
    if (Is(argument, "--help") || Is(argument, "-h")) {
      line.action = CommandAction::kHelp;
      return line;
    }
    if (Is(argument, "--version")) {
      line.action = CommandAction::kVersion;
      return line;
    }
    if (Is(argument, "--date")) {
      line.dated = true;
      continue;
    }
    bool missing;
    if (const char* const output =
            OptionValue(argument, "-o", "--output", argument_count, arguments, &at, &missing)) {
      line.output = output;
      continue;
    }
    if (missing) return UsageError("needs a path after it", argument);
    if (const char* const year =
            OptionValue(argument, nullptr, "--year", argument_count, arguments, &at, &missing)) {
      line.year = ReadYear(year);
      if (line.year == 0) return UsageError("is no year from 1601 to 30827", year);
      continue;
    }
    if (missing) return UsageError("needs a year after it", argument);
    return UsageError("is no option of tracestamp", argument);
  }
  line.first_trace = at;
  line.trace_count = argument_count - at;
  return line;
}

namespace {

// Appends `path` and its terminator to the list, making room as needed.
bool AddTrace(const char* path, void* context) {
  TraceList* const traces = static_cast<TraceList*>(context);
  const size_t size = strlen(path) + 1;
  if (traces->capacity - traces->length < size) {
    size_t capacity = traces->capacity > 0 ? traces->capacity : 4096;
    while (capacity - traces->length < size) capacity *= 2;
    char* const paths = static_cast<char*>(realloc(traces->paths, capacity));
    if (paths == nullptr) return false;
    traces->paths = paths;
    traces->capacity = capacity;
  }
  memcpy(traces->paths + traces->length, path, size);
  traces->length += size;
  ++traces->count;
  return true;
}

}  // namespace

bool StartTraceList(const CommandLine& line, const char* const* arguments, TraceList* traces) {
  *traces = {};
  for (int i = line.first_trace; i < line.first_trace + line.trace_count; ++i) {
    const int matches = ListWildcardMatches(arguments[i], AddTrace, traces);
    if (matches < 0 || (matches == 0 && !AddTrace(arguments[i], traces))) {
      EndTraceList(traces);
      return false;
    }
  }
  return true;
}

const char* NextTrace(TraceList* traces) {
  if (traces->next >= traces->length) return nullptr;
  const char* const path = traces->paths + traces->next;
  traces->next += strlen(path) + 1;
  return path;
}

void EndTraceList(TraceList* traces) {
  free(traces->paths);
  *traces = {};
}
