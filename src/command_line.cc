#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "paths.h"

namespace {

// Windows' file systems tell no names apart by the case of their letters.
#ifdef _WIN32
constexpr bool kFileNamesIgnoreCase = true;
#else
constexpr bool kFileNamesIgnoreCase = false;
#endif

bool Is(const char* argument, const char* option) { return strcmp(argument, option) == 0; }

void FailUsage(CommandLine* line, const char* problem, const char* argument) {
  line->action = CommandAction::kUsageError;
  line->problem = problem;
  line->argument = argument;
}

// The value of an option that takes one, in any of getopt's forms: joined
// to a short option ("-oPATH"), after "=" to a long one ("--output=PATH"),
// or as the next argument. `short_name` may be null, for an option with no
// short form. Null when `argument` is neither name; `*missing` is set when
// it is one, but no value follows.
const char* OptionValue(const char* argument, const char* short_name, const char* long_name,
                        int argument_count, const char* const* arguments, int* at, bool* missing) {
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

// A year of four or five decimal digits (leading zeros allowed) from
// kFirstNamedYear to kLastNamedYear; 0 for anything else.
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

// Takes the form of the stamps that `argument` asks for: one form to a
// run, for the last of two would win unseen (--date --utc wrote UTC). The
// same option again is no second form.
void TakeFormat(CommandLine* line, const char* argument, bool* form) {
  if (line->format_option != nullptr && !*form) {
    const char* const first = line->format_option;
    return FailUsage(line,
                     Is(first, "--date")  ? "cannot go with --date: give one form"
                     : Is(first, "--iso") ? "cannot go with --iso: give one form"
                                          : "cannot go with --utc: give one form",
                     argument);
  }
  line->format_option = argument;
  *form = true;
}

// Applies `option`, given as `argument` with `value` (null for an option
// that takes none), to `line`.
void ApplyOption(OptionName option, const char* argument, const char* value, CommandLine* line) {
  switch (option) {
    case OptionName::kHelp:
      line->action = CommandAction::kHelp;
      return;
    case OptionName::kVersion:
      line->action = CommandAction::kVersion;
      return;
    case OptionName::kDate:
      return TakeFormat(line, argument, &line->dated);
    case OptionName::kIso:
      return TakeFormat(line, argument, &line->iso);
    case OptionName::kUtc:
      return TakeFormat(line, argument, &line->utc);
    case OptionName::kCheck:
      line->check = true;
      return;
    case OptionName::kOutput:
    case OptionName::kOutputFolder:
      // Two places for the copies, or an empty path, are slips of the hand.
      if (line->output != nullptr) {
        const bool first_was_folder = strncmp(line->output_option, "--output-dir", 12) == 0;
        if (first_was_folder == (option == OptionName::kOutputFolder)) {
          return FailUsage(line, "is given twice", argument);
        }
        return FailUsage(line,
                         first_was_folder ? "cannot go with --output-dir: give one place"
                                          : "cannot go with -o: give one place",
                         argument);
      }
      line->output_option = argument;
      if (value[0] == '\0') {
        return FailUsage(
            line,
            option == OptionName::kOutput ? "needs a path after it" : "needs a folder after it",
            argument);
      }
      line->output = value;
      line->output_folder = option == OptionName::kOutputFolder || EndsInSeparator(value);
      return;
    case OptionName::kEarlier:
      line->earlier = true;
      return;
    case OptionName::kKeepTime:
      line->keep_time = true;
      return;
    case OptionName::kTz:
      if (line->zone != nullptr) return FailUsage(line, "is given twice", argument);
      if (value[0] == '\0') return FailUsage(line, "needs a time zone after it", argument);
      line->zone = value;
      return;
    case OptionName::kYear:
      if (line->year != 0) return FailUsage(line, "is given twice", argument);
      line->year = ReadYear(value);
      if (line->year == 0) FailUsage(line, "is no year from 1601 to 9999", value);
      return;
  }
}

// Reads one option at arguments[*at] (which begins with "-", or is "/?"
// where that asks for help) into `line`, moving `*at` past its value.
void ReadOption(int argument_count, const char* const* arguments, int* at, CommandLine* line) {
  const char* const argument = arguments[*at];
  for (const OptionSpelling& spelling : kOptions) {
    const char* value = nullptr;
    if (spelling.missing == nullptr) {
      if (!Is(argument, spelling.long_name) &&
          (spelling.short_name == nullptr || !Is(argument, spelling.short_name))) {
        continue;
      }
    } else {
      bool missing;
      value = OptionValue(argument, spelling.short_name, spelling.long_name, argument_count,
                          arguments, at, &missing);
      if (missing) return FailUsage(line, spelling.missing, argument);
      if (value == nullptr) continue;
    }
    return ApplyOption(spelling.option, argument, value, line);
  }
  if (kHelpBySlashQuestion && Is(argument, "/?"))
    return ApplyOption(OptionName::kHelp, argument, nullptr, line);
  FailUsage(line, "is no option of tracestamp", argument);
}

// Walks the arguments once, in order: reads every option into `line` and
// hands each trace to `take` (when not null), stopping at the first help,
// version or usage error, or when `take` returns false (then false).
bool WalkArguments(int argument_count, const char* const* arguments, CommandLine* line,
                   bool (*take)(const char* trace, void* context), void* context) {
  *line = {};
  line->action = CommandAction::kStamp;
  bool options_ended = false;
  for (int at = 1; at < argument_count && arguments[at] != nullptr; ++at) {
    const char* const argument = arguments[at];
    if (!options_ended && Is(argument, "--")) {
      options_ended = true;
      continue;
    }
    const bool option = argument[0] == '-' && argument[1] != '\0';
    if (!options_ended && (option || (kHelpBySlashQuestion && Is(argument, "/?")))) {
      ReadOption(argument_count, arguments, &at, line);
      if (line->action != CommandAction::kStamp) return true;
      continue;
    }
    ++line->trace_count;
    if (take != nullptr && !take(argument, context)) return false;
  }
  return true;
}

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

// Adds the trace argument `argument`: the files it matches, or itself.
bool AddTraceArgument(const char* argument, void* context) {
  const int matches = ListWildcardMatches(argument, AddTrace, context);
  return matches > 0 || (matches == 0 && AddTrace(argument, context));
}

// Orders two traces' files' names as the file system tells their copies'
// apart: a gzip trace's copy drops its ".gz", so that "t.log" and
// "t.log.gz" would have one copy.
int CompareFileNames(const char* first, const char* second) {
  const auto copy_length = [](const char* name) {
    const size_t length = strlen(name);
    return length > 3 && strcmp(name + length - 3, ".gz") == 0 ? length - 3 : length;
  };
  const size_t first_length = copy_length(first), second_length = copy_length(second);
  for (size_t i = 0;; ++i) {
    const auto fold = [](char c) {
      return kFileNamesIgnoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    const unsigned char a = i < first_length ? fold(first[i]) : 0;
    const unsigned char b = i < second_length ? fold(second[i]) : 0;
    if (a != b || a == 0) return a - b;
  }
}

}  // namespace

bool FindSharedFileName(const TraceList& traces, const char** shared, const char** earlier) {
  *shared = nullptr;
  *earlier = nullptr;
  if (traces.count < 2) return true;
  size_t* const order = static_cast<size_t*>(malloc(sizeof(size_t) * traces.count));
  if (order == nullptr) return false;
  for (size_t at = 0, i = 0; at < traces.length; at += strlen(traces.paths + at) + 1) {
    order[i++] = at;
  }
  const auto by_name = [&](size_t a, size_t b) {
    const int order = CompareFileNames(FileNameOf(traces.paths + a), FileNameOf(traces.paths + b));
    return order != 0 ? order < 0 : a < b;
  };
  std::sort(order, order + traces.count, by_name);
  // Of each run of one name, its first two as the list has them.
  size_t shared_at = 0;
  for (int i = 1; i < traces.count; ++i) {
    const char* const first = traces.paths + order[i - 1];
    const char* const second = traces.paths + order[i];
    const bool same = CompareFileNames(FileNameOf(first), FileNameOf(second)) == 0;
    if (same && (*shared == nullptr || order[i] < shared_at)) {
      *shared = second;
      shared_at = order[i];
      *earlier = first;
    }
  }
  free(order);
  return true;
}

CommandLine ReadCommandLine(int argument_count, const char* const* arguments) {
  CommandLine line;
  WalkArguments(argument_count, arguments, &line, nullptr, nullptr);
  return line;
}

bool StartTraceList(int argument_count, const char* const* arguments, TraceList* traces) {
  *traces = {};
  CommandLine line;
  if (!WalkArguments(argument_count, arguments, &line, AddTraceArgument, traces)) {
    EndTraceList(traces);
    return false;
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
