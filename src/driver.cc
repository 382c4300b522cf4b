#include "driver.h"

#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "console.h"
#include "copy_thread.h"
#include "destination.h"
#include "file_io.h"
#include "messages.h"
#include "progress.h"
#include "stamp.h"
#include "start_time.h"

namespace {

constexpr char kNoFileName[] = " Please assign file name!\n";
constexpr char kInvalidFileName[] = " Invalid file name!\n";
constexpr char kSourceNotOpened[] = " Failed to open source file!\n";
constexpr char kNoStartTime[] = " Failed to parse DSP trace start time stamp!\n";
constexpr char kDestinationNotCreated[] = " Failed to create destination file!\n";
constexpr char kSourceNotRead[] = " Failed to read source file!\n";
constexpr char kDestinationNotWritten[] = " Failed to write destination file!\n";
constexpr char kDestinationNotRemoved[] = " Failed to remove incomplete destination file!\n";
constexpr char kTracesNotListed[] = " Not enough memory to list the traces!\n";

constexpr char kVersion[] = "tracestamp " TRACESTAMP_VERSION "\n";
constexpr char kUsage[] =
    "Usage: tracestamp [--date] [--year YYYY] [-o PATH | -o -] [--] TRACE...\n"
    "       tracestamp --help | -h | --version\n"
    "\n"
    "Stamps DSP traces with wall-clock times. Finds the anchor line\n"
    "\"Host trace dump timestamp is M/D h:m:s.ms\" in the last 512 bytes of TRACE,\n"
    "takes the line before it to have been written at that moment, and writes\n"
    "TRACE.txt beside TRACE: a copy with the time of day (HH:MM:SS.mmm) before\n"
    "every timed line (a blank, then minutes:seconds.milliseconds). The anchor\n"
    "names no year: it is taken to be in the latest year that puts it no more\n"
    "than a day after TRACE was last written (or, where that cannot be read,\n"
    "after the present moment). Line ends in the copy are CR LF. A 0x1A byte is\n"
    "copied like any other, a leading UTF-8 byte-order mark is kept with the\n"
    "first line judged as if it were not there, and the line before the anchor\n"
    "is read whole even when the anchor begins exactly 512 bytes before the\n"
    "end. Each TRACE is stamped in turn, as a run of its own.\n"
    "\n"
    "  --date         put the date before the time: YYYY-MM-DD HH:MM:SS.mmm\n"
    "  --year YYYY, --year=YYYY\n"
    "                 the anchor's year, 1601 to 30827, whatever the file's time\n"
    "  -o PATH, -oPATH, --output PATH, --output=PATH\n"
    "                 write the copy to PATH (one TRACE only); with -o -, to\n"
    "                 standard output, and every message to standard error\n"
    "  --             end the options: what follows is a TRACE, even -x\n"
    "\n"
    "Prints nothing and exits with 0 on success. On a failure prints one line on\n"
    "standard output (naming the trace, when there are several; on standard\n"
    "error when standard output takes no more) and exits with 1:\n"
    "  Please assign file name!                     no TRACE given\n"
    "  Invalid file name!                           TRACE is under 3 bytes\n"
    "  Failed to open source file!                  TRACE is missing, unreadable\n"
    "                                               or not a regular file\n"
    "  Failed to parse DSP trace start time stamp!  no usable anchor line\n"
    "  Failed to create destination file!           TRACE.txt cannot be written,\n"
    "                                               or another run is writing it\n"
    "  Failed to read source file!                  reading failed, or TRACE was\n"
    "                                               cut short while it was read\n"
    "  Failed to write destination file!            writing failed (a full disk)\n"
    "  Failed to remove incomplete destination file!  on a second line: the copy\n"
    "                                               is left, empty\n"
    "A copy that could not be finished is emptied and removed (a link stays, the\n"
    "file behind it emptied), and so is one whose run is stopped (Ctrl+C,\n"
    "SIGTERM): the run then ends as the stop asks, and stamps no more traces.\n"
    "With -o -, a reader that leaves early (| head) ends the run quietly, as it\n"
    "ends cat. An unknown option, or -o with several traces, exits with 2.\n"
    "\n"
    "More in the manual page tracestamp(1) and in README.md, installed with it.\n";

// Where a run's messages go, and what they name: the one place that knows.
struct Messages {
  bool to_standard_error;  // the copy itself goes to standard output
  const char* trace_name;  // when several traces are stamped
};

// Large, and so not on the stack.
MessageText message_text;

// Writes a message, each LF as CR LF as a console in text mode would. One
// that standard output cannot take (a closed pipe, a full disk) goes to
// standard error instead, so that a failure is never silent.
void Report(const Messages& messages, const char* message) {
  FormMessage(messages.trace_name, message, true, &message_text);
  if (messages.to_standard_error ||
      !WriteStandardOutput(message_text.text, message_text.length)) {
    WriteStandardError(message_text.text, message_text.length);
  }
}

// Help and version are read by people and other tools on the same system,
// so their lines end as that system's text files do.
int PrintInformation(const char* text) {
  static_assert(2 * sizeof(kUsage) <= kMessageCapacity);
  FormMessage(nullptr, text, kTextFilesEndInCrLf, &message_text);
  WriteStandardOutput(message_text.text, message_text.length);
  return 0;
}

// Usage errors name what is wrong and go to standard error, with status 2,
// as usage errors usually do.
int ReportUsageError(const char* argument, const char* problem) {
  FormUsageError(argument, problem, &message_text);
  WriteStandardError(message_text.text, message_text.length);
  return 2;
}

// How one trace is stamped, and which of how many it is.
struct TraceRun {
  bool dated;
  uint16_t year;       // the anchors' year as named; 0: by the file's time
  const char* output;  // null: beside the trace; "-": standard output
  Messages messages;
  int number;
  int count;
};

// Fixed in size, but larger than some main stacks allow (Windows gives 1 MiB).
TextReader source_reader;
TextWriter destination_writer;
char destination_path[kPathCapacity];
// Formed before the copy is opened, for a stop that cannot discard it.
MessageText removal_failure;

// A failure of one trace's run: its message, and status 1.
int Fail(const TraceRun& run, const char* message) {
  Report(run.messages, message);
  return 1;
}

// A copy that could not be discarded is reported on a line of its own,
// after what went wrong.
int FailToFinish(const TraceRun& run, const char* message, FinishStatus finish) {
  Report(run.messages, message);
  if (finish == FinishStatus::kLeftBehind) Report(run.messages, kDestinationNotRemoved);
  return 1;
}

// Runs the stamping pass over the whole source into `destination_writer`,
// finishes the copying and closes the source. Gives the message of what went
// wrong, or null when the copy is complete. A read failure, or a source
// that ended sooner than its size when the run began, is told before a
// failed write; a failed write stops the pass early, and its short read
// then says nothing.
const char* CopyStamped(const TraceRun& run, int source, int64_t source_size,
                        FILETIME start_time, Progress* progress) {
  StampTrace(&source_reader, &destination_writer, start_time, run.dated, progress);
  if (progress != nullptr) ClearProgress(progress);
  // The copy thread may still be reading the source until it is finished.
  const bool flushed = FinishCopying(&source_reader, &destination_writer);
  CloseFile(source);
  const bool cut_short = source_reader.bytes_read < source_size;
  if (source_reader.read_failed || (flushed && cut_short)) return kSourceNotRead;
  return flushed ? nullptr : kDestinationNotWritten;
}

// Writes the stamped copy of `source` to standard output, which is the
// caller's: nothing is emptied, locked or removed, but it may not be the
// source itself (tracestamp -o - TRACE >> TRACE). No progress line is
// drawn: the reader (a pager, say) may share the terminal. A reader that
// leaves before the end (tracestamp -o - TRACE | head) ends the run quietly,
// as it ends cat.
int StampToStandardOutput(const TraceRun& run, int source, int64_t source_size,
                          FILETIME start_time) {
  const int output = StandardOutputForCopy();
  if (IsSameFile(output, source)) {
    CloseFile(source);
    return Fail(run, kDestinationNotCreated);
  }
  InitTextWriter(&destination_writer, output);
  const char* const failure = CopyStamped(run, source, source_size, start_time, nullptr);
  if (failure == kDestinationNotWritten && destination_writer.reader_left) {
    return EndRunAsReaderLeft();
  }
  return failure == nullptr ? 0 : Fail(run, failure);
}

// The anchor's year: as named, or by when the source was last written
// (`source` as the run began), or failing that by the local clock.
AnchorYear YearOfAnchor(const TraceRun& run, const FileFacts& source) {
  if (run.year != 0) return NamedAnchorYear(run.year);
  SYSTEMTIME reference;
  if (!UnixSecondsToLocalTime(source.modified, &reference)) GetLocalTime(&reference);
  return AnchorYearUpTo(reference);
}

// One trace's whole run, knowing nothing of any other: its own anchor, its
// own copy, its own failure. Returns its exit status.
int StampOneTrace(const char* source_path, const TraceRun& run) {
  if (strlen(source_path) < 3) return Fail(run, kInvalidFileName);
  int source;
  if (OpenSourceFile(source_path, &source) != OpenStatus::kOpened) {
    return Fail(run, kSourceNotOpened);
  }
  // The size when the run began: a source that ends sooner was cut short
  // while it was read, and its copy would be too.
  FileFacts facts;
  const bool described = DescribeFile(source, &facts);
  const int64_t source_size = described ? facts.size : -1;
  InitTextReader(&source_reader, source);
  FILETIME start_time;
  if (!described || !FindTraceStartTime(&source_reader, YearOfAnchor(run, facts), &start_time)) {
    CloseFile(source);
    const bool read_failed = !described || source_reader.read_failed;
    return Fail(run, read_failed ? kSourceNotRead : kNoStartTime);
  }
  if (!SeekTextReader(&source_reader, 0)) {
    CloseFile(source);
    return Fail(run, kSourceNotRead);
  }
  if (run.output != nullptr && strcmp(run.output, "-") == 0) {
    return StampToStandardOutput(run, source, source_size, start_time);
  }

  // The destination is the whole path asked for, or nothing: a cut path
  // could name the source itself or some other file.
  const int path_length =
      run.output != nullptr
          ? snprintf(destination_path, sizeof(destination_path), "%s", run.output)
          : snprintf(destination_path, sizeof(destination_path), "%s.txt", source_path);
  if (path_length <= 0 || static_cast<size_t>(path_length) >= sizeof(destination_path)) {
    CloseFile(source);
    return Fail(run, kDestinationNotCreated);
  }
  FormMessage(run.messages.trace_name, kDestinationNotRemoved, true, &removal_failure);
  int destination;
  if (OpenDestination(destination_path, source, removal_failure.text, removal_failure.length,
                      &destination) != OpenStatus::kOpened) {
    CloseFile(source);
    return Fail(run, kDestinationNotCreated);
  }

  InitTextWriter(&destination_writer, destination);
  if (IsCopyThreadWorthIt(source_size)) MoveCopyingToAThread(&source_reader, &destination_writer);
  Progress progress;
  StartProgress(&progress, source_size, run.number, run.count);
  const char* const failure = CopyStamped(run, source, source_size, start_time, &progress);
  const FinishStatus finish = FinishDestination(failure == nullptr);
  if (finish == FinishStatus::kKept) return 0;
  // Without a failure of the pass, the close reported a late write failure.
  return FailToFinish(run, failure != nullptr ? failure : kDestinationNotWritten, finish);
}

}  // namespace

int RunTraceStamp(int argc, const char* const* argv) {
  const CommandLine line = ReadCommandLine(argc, argv);
  if (line.action == CommandAction::kHelp) return PrintInformation(kUsage);
  if (line.action == CommandAction::kVersion) return PrintInformation(kVersion);
  if (line.action == CommandAction::kUsageError) {
    return ReportUsageError(line.argument, line.problem);
  }
  const bool to_standard_output = line.output != nullptr && strcmp(line.output, "-") == 0;
  const Messages unnamed = {to_standard_output, nullptr};
  if (line.trace_count == 0) {
    Report(unnamed, kNoFileName);
    WaitForKeyIfConsoleClosesWithUs();
    return 1;
  }
  // A message that standard output cannot take goes to standard error, and
  // the run goes on with the next trace; a copy that cannot be written is
  // reported, with -o - too.
  TurnWriteSignalsIntoFailures();
  TraceList traces;
  if (!StartTraceList(line, argv, &traces)) {
    Report(unnamed, kTracesNotListed);
    return 1;
  }
  // Told once wildcards are expanded, as the shell expands them elsewhere:
  // several copies into one path would leave only the last.
  if (line.output != nullptr && traces.count > 1) {
    EndTraceList(&traces);
    return ReportUsageError("-o", "takes one trace, and several were given");
  }
  const int count = traces.count;
  int status = 0;
  int number = 0;
  while (const char* const trace = NextTrace(&traces)) {
    ++number;
    const TraceRun run = {line.dated, line.year, line.output,
                          {to_standard_output, count > 1 ? trace : nullptr}, number, count};
    if (StampOneTrace(trace, run) != 0) status = 1;
  }
  EndTraceList(&traces);
  if (status != 0) WaitForKeyIfConsoleClosesWithUs();
  return status;
}
