#include "command_line.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool Is(const char* argument, const char* option) { return strcmp(argument, option) == 0; }

CommandLine UsageError(const char* problem, const char* argument) {
  CommandLine line = {};
  line.action = CommandAction::kUsageError;
  line.problem = problem;
  line.argument = argument;
  return line;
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
    } else if (Is(argument, "-o") || Is(argument, "--output")) {
      if (at + 1 >= argument_count || arguments[at + 1] == nullptr) {
        return UsageError("needs a path after it", argument);
      }
      line.output = arguments[++at];
    } else {
      return UsageError("is no option of tracestamp", argument);
    }
  }
  line.first_trace = at;
  line.trace_count = argument_count - at;
  if (line.output != nullptr && line.trace_count > 1) {
    return UsageError("takes one trace, and several were given", "-o");
  }
  return line;
}

#ifdef _WIN32
namespace {

// Where the last part of `path` begins.
size_t FolderLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') folder = i + 1;
  }
  return folder;
}

bool HasWildcards(const char* path) {
  const char* const name = path + FolderLength(path);
  return strchr(name, '*') != nullptr || strchr(name, '?') != nullptr;
}

// Whether the search's `entry` is a trace: a file, not a folder, and one
// that was there when the list began. Its path, the folder and its name, is
// then in `traces->path`.
bool TakeEntry(TraceList* traces, const WIN32_FIND_DATAW& entry) {
  const unsigned long long created =
      (static_cast<unsigned long long>(entry.ftCreationTime.dwHighDateTime) << 32) |
      entry.ftCreationTime.dwLowDateTime;
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && created <= traces->started &&
         WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, traces->path + traces->folder_length,
                             static_cast<int>(sizeof(traces->path) - traces->folder_length),
                             nullptr, nullptr) > 0;
}

// The next trace of the search; null when the search has no more.
const char* NextMatch(TraceList* traces) {
  WIN32_FIND_DATAW entry;
  while (FindNextFileW(traces->search, &entry)) {
    if (TakeEntry(traces, entry)) return traces->path;
  }
  FindClose(traces->search);
  traces->search = nullptr;
  return nullptr;
}

// Starts listing the matches of `pattern`; gives the first, or null when
// there is none.
const char* FirstMatch(TraceList* traces, const char* pattern) {
  static wchar_t long_pattern[kWidePathCapacity];
  if (!ToLongWidePath(pattern, long_pattern)) return nullptr;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(long_pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  traces->folder_length = FolderLength(pattern);
  memcpy(traces->path, pattern, traces->folder_length);
  traces->search = search;
  return TakeEntry(traces, entry) ? traces->path : NextMatch(traces);
}

}  // namespace

const char* NextTrace(TraceList* traces) {
  if (traces->search != nullptr) {
    if (const char* const match = NextMatch(traces)) return match;
  }
  if (traces->next >= traces->end) return nullptr;
  const char* const argument = traces->arguments[traces->next++];
  if (!HasWildcards(argument)) return argument;
  const char* const match = FirstMatch(traces, argument);
  return match != nullptr ? match : argument;
}

void StartTraceList(const CommandLine& line, const char* const* arguments, TraceList* traces) {
  // Counted by listing them all once, so that the progress line can say
  // which of how many it is on.
  traces->arguments = arguments;
  traces->next = line.first_trace;
  traces->end = line.first_trace + line.trace_count;
  traces->search = nullptr;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  traces->started = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  int count = 0;
  while (NextTrace(traces) != nullptr) ++count;
  traces->next = line.first_trace;
  traces->count = count;
}
#else
// The shell has expanded any wildcards already.
void StartTraceList(const CommandLine& line, const char* const* arguments, TraceList* traces) {
  *traces = {arguments, line.first_trace, line.first_trace + line.trace_count, line.trace_count};
}

const char* NextTrace(TraceList* traces) {
  return traces->next < traces->end ? traces->arguments[traces->next++] : nullptr;
}
#endif
