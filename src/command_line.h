// Reading the command line: the options, wherever they stand, and the traces.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CommandAction {
  kStamp,       // stamp the traces (or, with `check`, only read them)
  kHelp,        // print the usage
  kVersion,     // print the version
  kUsageError,  // an option the tool does not know, or one used wrongly
};

// Windows' own programs answer "/?" with their help.
#ifdef _WIN32
constexpr bool kHelpBySlashQuestion = true;
#else
constexpr bool kHelpBySlashQuestion = false;
#endif

// The years --year accepts: those --date can print, four digits each.
constexpr int kFirstNamedYear = 1601;
constexpr int kLastNamedYear = 9999;

// The options, one table that the command line's reading, the help's test
// and the shell completions' test share, so that none can drift.
enum class OptionName {
  kDate,
  kIso,
  kUtc,
  kTz,
  kYear,
  kOutput,
  kOutputFolder,
  kKeepTime,
  kEarlier,
  kCheck,
  kHelp,
  kVersion
};

struct OptionSpelling {
  OptionName option;
  const char* short_name;  // "-o", or null
  const char* long_name;   // "--output"
  const char* missing;     // for one that takes a value: the problem when it has none; else null
};

inline constexpr OptionSpelling kOptions[] = {
    {OptionName::kDate, nullptr, "--date", nullptr},
    {OptionName::kIso, nullptr, "--iso", nullptr},
    {OptionName::kUtc, nullptr, "--utc", nullptr},
    {OptionName::kTz, nullptr, "--tz", "needs a time zone after it"},
    {OptionName::kYear, nullptr, "--year", "needs a year after it"},
    {OptionName::kOutput, "-o", "--output", "needs a path after it"},
    {OptionName::kOutputFolder, nullptr, "--output-dir", "needs a folder after it"},
    {OptionName::kKeepTime, nullptr, "--keep-time", nullptr},
    {OptionName::kEarlier, nullptr, "--earlier", nullptr},
    {OptionName::kCheck, nullptr, "--check", nullptr},
    {OptionName::kHelp, "-h", "--help", nullptr},
    {OptionName::kVersion, "-V", "--version", nullptr},
};

struct CommandLine {
  CommandAction action;
  bool dated;  // --date: the prefix carries the date too
  bool iso;    // --iso: the prefix is ISO 8601 with the zone's offset
  bool utc;    // --utc: the prefix is ISO 8601 in UTC
  bool check;  // --check: read each trace, tell what a run would assume, write nothing
  // The first of --date, --iso and --utc given: a second of them is a usage error.
  const char* format_option;
  uint16_t year;  // --year YYYY: the anchors' year; 0 when not given
  // --tz ZONE: the zone the trace's host was in; null for the machine's own.
  const char* zone;
  // -o PATH or --output-dir FOLDER: where the copy goes; "-" for standard
  // output; null beside the trace.
  const char* output;
  const char* output_option;  // the argument that named it
  // The copies go into the folder `output`: --output-dir, or -o with a path
  // that ends in a separator ("out/"). A -o that names a folder already
  // there is one too, which only the file system can tell.
  bool output_folder;
  // --keep-time: the copy takes the trace's modification time.
  bool keep_time;
  // --earlier: an anchor whose local time the clocks showed twice, or never,
  // is read as the earlier of its two moments rather than the later.
  bool earlier;
  int trace_count;  // arguments that are traces
  // For kUsageError: what is wrong, and the argument it is about (or null).
  const char* problem;
  const char* argument;
};

// Reads `arguments` (the program's name first, as main has them) as getopt
// does when it lets options and operands mix: every option applies to the
// whole run wherever it stands, "--" ends the options, and an argument that
// does not begin with "-" (or is "-" alone) is a trace. An option's value
// follows it as the next argument or, as getopt has it, joined to it:
// "-oPATH", "--output=PATH", "--year=YYYY". The first of help (--help, -h,
// and on Windows /?), version (--version, -V) and a usage error, in the
// order given, decides the action. A usage error gives the problem and the
// argument it is about. Whether -o is given with more than one trace is
// told only once the traces are listed (see TraceList).
CommandLine ReadCommandLine(int argument_count, const char* const* arguments);

// The traces of a command line, listed in full before the first is stamped.
// Where console programs expand wildcards themselves (Windows), an argument
// whose last part holds "*" or "?" stands for the regular files it matches,
// in the order the system lists them; one that matches nothing stands for
// itself, and so fails to open. Listed first, the matches are all there
// are before the run writes a copy: none is skipped and no copy is matched.
// The list grows with the traces' names; nothing else here does.
struct TraceList {
  char* paths;      // each trace's path and its terminator, one after another
  size_t length;    // bytes of `paths` in use
  size_t capacity;  // bytes of `paths` allocated
  size_t next;      // where the next path to hand out begins
  int count;        // how many traces in all
};

// Lists the traces of the command line `arguments`, in the order given.
// False, with an empty list, when there was not memory enough to hold them.
bool StartTraceList(int argument_count, const char* const* arguments, TraceList* traces);

// The next trace's path, or null after the last.
const char* NextTrace(TraceList* traces);

// Of traces whose copies would go into one folder: in `*shared` the first
// trace whose file's name (FileNameOf, less a ".gz" its copy drops, and
// letters' case aside where the file system sets it aside, on Windows) an
// earlier trace has too, and that
// earlier one in `*earlier`; both null when each name is one trace's.
// False when there was not memory enough to tell.
bool FindSharedFileName(const TraceList& traces, const char** shared, const char** earlier);

// Frees the list.
void EndTraceList(TraceList* traces);
