#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_stream.h"
#include "check_report.h"
#include "command_line.h"
#include "console.h"
#include "destination.h"
#include "file_io.h"
#include "io_thread.h"
#include "messages.h"
#include "paths.h"
#include "progress.h"
#include "reasons.h"
#include "run_zone.h"
#include "stamp.h"
#include "stamp_dumps.h"
#include "start_time.h"
#include "stop.h"
#include "survey.h"
#include "trace_form.h"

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

// How messages name the standard streams.
constexpr char kStandardInputName[] = "standard input";
constexpr char kStandardOutputName[] = "standard output";

constexpr char kVersion[] = "tracestamp " TRACESTAMP_VERSION "\n";
// The help: short, for the terminal. The whole story is the manual page's.
constexpr char kUsage[] =
    "Usage: tracestamp [OPTION]... TRACE...\n"
    "Stamps each DSP trace with wall-clock times: finds the anchor line\n"
    "\"Host trace dump timestamp is M/D h:m:s.ms\" near the end of TRACE and\n"
    "writes TRACE.txt, a copy with the time of day before every timed line;\n"
    "TRACE - is standard input, whose copy -o names.\n"
    "\n"
    "  --date             put the date before the time: YYYY-MM-DD HH:MM:SS.mmm\n"
    "  --iso, --utc       write each moment in ISO 8601 with its zone's offset\n"
    "                     (2026-10-25T02:30:00.000+02:00), or in UTC (...Z)\n"
    "  --tz ZONE          the host's time zone, as Europe/Berlin (also TRACESTAMP_TZ)\n"
    "  --year YYYY        the anchor's year, 1601-9999 (else by TRACE's file time)\n"
    "  --earlier          at a change of the clocks, take the anchor's earlier moment\n"
    "  -o, --output PATH  write the copy to PATH (one TRACE only), - to standard\n"
    "                     output; with PATH/ each copy goes into the folder PATH\n"
    "  --output-dir DIR   write each copy into the folder DIR\n"
    "  --keep-time        give each copy its TRACE's modification time\n"
    "  --check            show what a run would take from each TRACE; write nothing\n"
    "  -h, --help         show this help (/? too, on Windows)\n"
    "  -V, --version      show the version\n"
    "  --                 end the options: what follows is a TRACE, even -x\n"
    "\n"
    "Examples:\n"
    "  tracestamp trace.log                writes trace.log.txt beside it\n"
    "  tracestamp --date *.log             stamps every trace, each line dated\n"
    "  tracestamp -o - trace.log | less    reads the copy in a pager\n"
    "\n"
    "Exit status: 0 when every TRACE was stamped; 1 when one failed (standard\n"
    "error says why); 2 for a usage error, with no TRACE given among them.\n"
    "\n"
    "More: man tracestamp, and README.md, installed with it.\n";

// Where a run's messages go, what they name, and the buffer they are
// formed in: the one place that knows.
struct Messages {
  bool to_standard_error;  // the copy itself goes to standard output
  const char* trace_name;  // when several traces are stamped
  MessageText* text;
};

// Writes a message, each LF as CR LF as a console in text mode would. One
// that standard output cannot take (a closed pipe, a full disk) goes to
// standard error instead, so that a failure is never silent.
void Report(const Messages& messages, const char* message) {
  MessageText* const text = messages.text;
  FormMessage(messages.trace_name, message, true, text);
  if (messages.to_standard_error || Failed(WriteStandardOutput(text->text, text->length))) {
    WriteStandardError(text->text, text->length);
  }
}

// Writes "tracestamp: NAME: reason" on standard error, after the message
// that says what failed: the message stays as scripts know it, and the
// reason is where people and logs look for one.
void ReportReason(const Messages& messages, const char* name, const Reason& reason) {
  // Room for a name shown with every byte escaped.
  char reason_text[kShownNameCapacity + 1024];
  DescribeReason(reason, reason_text, sizeof(reason_text));
  FormReason(name, reason_text, messages.text);
  WriteStandardError(messages.text->text, messages.text->length);
}

// Help, version and --check are read by people and other tools on the same
// system, so their lines end as that system's text files do.
#ifdef _WIN32
constexpr bool kTextFilesEndInCrLf = true;
#else
constexpr bool kTextFilesEndInCrLf = false;
#endif

void PrintText(const char* text, MessageText* message) {
  static_assert(2 * sizeof(kUsage) <= kMessageCapacity);
  FormMessage(nullptr, text, kTextFilesEndInCrLf, message);
  // Standard output is all there is to tell it on.
  IgnoreFailure(WriteStandardOutput(message->text, message->length));
}

// Usage errors name what is wrong and go to standard error, with status 2,
// as usage errors usually do.
int ReportUsageError(const char* argument, const char* problem, MessageText* message) {
  FormUsageError(argument, problem, message);
  WriteStandardError(message->text, message->length);
  return 2;
}

// Tells why the run's zone could not be loaded (`loading`, of the zone
// named `name`, from `source`), before any trace is touched. Returns the
// run's status: 2 for a zone named that is none, as a usage error, and for
// a zone file of the machine's that is damaged or names nothing, which
// would otherwise be guessed to be UTC; 1 for a zone file that could not
// be read.
int FailLoadingZone(const RunZoneLoading& loading, ZoneSource source, const char* name,
                    const Messages& messages) {
  // The name as it was given: as --tz's value, or with its variable's.
  char given[kZonePathCapacity + 32];
  snprintf(given, sizeof(given), "%s%s",
           source == ZoneSource::kToolVariable ? "TRACESTAMP_TZ="
           : source == ZoneSource::kTzVariable ? "TZ="
                                               : "",
           name != nullptr ? name : "");
  // The folder may come from TZDIR.
  char shown_folder[kShownNameCapacity];
  ShowName(loading.folder, shown_folder);
  char shown_path[kShownNameCapacity];
  ShowName(loading.path, shown_path);
  char problem[2 * kShownNameCapacity + 512];
  char reason[256];
  switch (loading.status) {
    case RunZoneStatus::kLoaded:
      return 0;
    case RunZoneStatus::kNoSuchZone:
      snprintf(problem, sizeof(problem), "is no time zone in %s", shown_folder);
      return ReportUsageError(given, problem, messages.text);
    case RunZoneStatus::kNameUnread:
      DescribeSystemError(loading.error, reason, sizeof(reason));
      snprintf(problem, sizeof(problem), "could not be read from %s: %s", shown_folder, reason);
      return ReportUsageError(given, problem, messages.text);
    case RunZoneStatus::kTzNamesNothing:
      snprintf(problem, sizeof(problem), "names no time zone: %s is no zone file%s", shown_path,
               loading.tz_file_only
                   ? ""
                   : ", and it is no POSIX rule (such as CET-1CEST,M3.5.0,M10.5.0/3)");
      return ReportUsageError(given, problem, messages.text);
    case RunZoneStatus::kNoZoneData:
      ReportReason(messages, loading.path,
                   Found(source == ZoneSource::kSystem ? kMachineZoneDamaged : kTzZoneDamaged));
      return 2;
    case RunZoneStatus::kMachineUnread:
      ReportReason(messages, loading.path, SystemReason(loading.error));
      return 1;
  }
  return 1;
}

// How one trace is stamped, and which of how many it is.
struct TraceRun {
  StampFormat format;
  const RunZone& zone;
  bool check;
  uint16_t year;         // the anchors' year as named; 0: by the file's time
  const char* output;    // null: beside the trace; "-": standard output
  bool output_folder;    // the copy goes into the folder `output`
  bool keep_time;        // the copy takes the trace's modification time
  bool earlier;          // an anchor of two readings is read as the earlier
  ClosedStreams closed;  // the standard streams the run was started with closed
  Messages messages;
  int number;
  int count;
};

// What one trace's run works with, made once for all the traces: fixed in
// size, but larger than some main stacks allow (Windows gives 1 MiB).
struct Workspace {
  MessageText message_text;
  TextReader reader;
  TextWriter writer;
  char destination_path[kPathCapacity];
  // Formed before the copy is opened, for a stop that cannot discard it.
  MessageText removal_failure;
  TraceAnchor anchor;
  // The whole trace as read before it was stamped dump by dump.
  TraceSurvey survey;
  bool surveyed;
  // The source as the run reads it: up to its size when the run began, so
  // that what is appended meanwhile is never taken for the trace's.
  SourceStretch source;
};

// One trace's run: what it was asked, where it works, and its source, which
// StampOneTrace opens and closes, and nothing else does.
struct OneTrace {
  const TraceRun& run;
  Workspace* work;
  const char* source_path;
  int source;
  FileFacts facts;  // the source's, as the run began
  // The file the copy may not be: the source, or for a trace read through
  // a spool the file it was read from (tracestamp - -o t.log < t.log).
  int original;
  // The facts whose time dates the anchor and --keep-time keeps: the
  // source's own, or the file read through the spool; null for standard
  // input, which has no file time (the year then comes from the clock).
  const FileFacts* dated_by;
  bool drop_gz;  // a gzip trace: named NAME.gz, its copy is NAME.txt
  // How it arrived: from standard input, and in which form.
  bool standard_input;
  TraceForm form;
};

// A failure of one trace's run: its message, then why, naming `name` (the
// trace, or the copy); status 1.
int Fail(const TraceRun& run, const char* message, const char* name, const Reason& reason) {
  Report(run.messages, message);
  ReportReason(run.messages, name, reason);
  return 1;
}

// What went wrong in the stamping pass and the finishing of its copy.
enum class StampingFailureKind {
  kNone,              // the copy is complete
  kSourceNotRead,     // a read failed
  kSourceGotShorter,  // the source ended sooner than its size when the run began
  kSourceChanged,     // the source was written to while it was read
  kCopyNotWritten,    // a write failed
  kBeforeFirstDay,    // a timed line's local time lies before the year 1601
  kPastLastDay,       // a timed line's moment lies past the year 9999
  kMoreThanOneZero,   // the pass for a trace of one zero stopped: it has more
};

struct StampingFailure {
  StampingFailureKind kind;
  SystemError error;  // of a failed read or write
};

// Whether `file` was written to since `before` was taken of it, in
// `*changed`: rewritten or appended to while it was read, a trace may have
// given the copy lines of two traces, or lines stamped by an anchor that
// is gone.
SystemError CheckUnchanged(int file, const FileFacts& before, bool* changed) {
  FileFacts after;
  const SystemError described = DescribeFile(file, &after);
  *changed = after.size != before.size || after.write_stamp != before.write_stamp ||
             after.change_stamp != before.change_stamp;
  return described;
}

// Finishes the writing after a stamping pass that ended with `end`, and
// tells what went wrong. A read failure, or a source that ended sooner than
// its size when the run began, is told before a failed write; a failed
// write stops the pass early, and its short read then says nothing.
StampingFailure FinishStampingPass(const OneTrace& trace, StampEnd end, Progress* progress) {
  Workspace* const work = trace.work;
  if (progress != nullptr) ClearProgress(progress);
  // The I/O thread may still be reading the source until it is finished.
  const SystemError written = FinishWriting(&work->reader, &work->writer);
  const bool cut_short = work->reader.bytes_read < trace.facts.size;
  if (Failed(work->reader.error)) {
    return {StampingFailureKind::kSourceNotRead, work->reader.error};
  }
  if (Failed(written)) return {StampingFailureKind::kCopyNotWritten, written};
  if (end == StampEnd::kBeforeFirstDay) return {StampingFailureKind::kBeforeFirstDay, kSucceeded};
  if (end == StampEnd::kPastLastDay) return {StampingFailureKind::kPastLastDay, kSucceeded};
  if (end == StampEnd::kMoreThanOneZero) return {StampingFailureKind::kMoreThanOneZero, kSucceeded};
  if (cut_short) return {StampingFailureKind::kSourceGotShorter, kSucceeded};
  bool changed;
  const SystemError described = CheckUnchanged(trace.source, trace.facts, &changed);
  if (Failed(described)) return {StampingFailureKind::kSourceNotRead, described};
  if (changed) return {StampingFailureKind::kSourceChanged, kSucceeded};
  return {StampingFailureKind::kNone, kSucceeded};
}

// The stamping pass of the usual trace, whose one zero its anchor gives,
// over the whole source into the workspace's writer. It stops, with
// kMoreThanOneZero, at an anchor line before the anchor's, or at a restart
// of the clock before it.
StampingFailure StampIntoCopy(const OneTrace& trace, Progress* progress) {
  Workspace* const work = trace.work;
  const StampEnd end =
      StampTrace(&work->reader, &work->writer, work->anchor.start_time, trace.run.format,
                 trace.run.zone.zone, work->anchor.offset, progress);
  return FinishStampingPass(trace, end, progress);
}

// Reads the whole trace first, and then stamps each of its dumps by its own
// anchor, into the workspace's writer, which nothing was written to yet:
// for a trace of more than one zero.
StampingFailure SurveyAndStampIntoCopy(const OneTrace& trace, Progress* progress) {
  Workspace* const work = trace.work;
  const SystemError rewound = SeekTextReader(&work->reader, 0);
  if (Failed(rewound)) return {StampingFailureKind::kSourceNotRead, rewound};
  SurveyTrace(&work->reader, work->anchor.offset, &work->survey);
  if (Failed(work->reader.error)) {
    return {StampingFailureKind::kSourceNotRead, work->reader.error};
  }
  PlaceDumps(&work->survey, work->anchor.moment, work->anchor.start_time, trace.run.earlier,
             trace.run.zone.zone);
  work->surveyed = true;
  const StampEnd end =
      StampSurveyedTrace(StretchSource(&work->source), &work->reader, &work->writer, work->survey,
                         trace.run.format, trace.run.zone.zone, progress);
  return FinishStampingPass(trace, end, progress);
}

// Stamps the trace into `sink`, which cannot be written anew (standard
// output, a device): the usual pass runs first into nothing, to learn
// whether the trace has more than one zero before anything is written,
// and then again, or the trace is stamped dump by dump. The usual trace
// is so read twice; a moment no stamp can name fails the run with nothing
// written.
StampingFailure StampOnceIntoCopy(const OneTrace& trace, const ByteSink& sink, Progress* progress) {
  Workspace* const work = trace.work;
  InitTextWriter(&work->writer, DiscardingSink());
  const StampingFailure looked = StampIntoCopy(trace, nullptr);
  InitTextWriter(&work->writer, sink);
  if (looked.kind == StampingFailureKind::kMoreThanOneZero) {
    return SurveyAndStampIntoCopy(trace, progress);
  }
  if (looked.kind != StampingFailureKind::kNone) return looked;
  const SystemError rewound = SeekTextReader(&work->reader, 0);
  if (Failed(rewound)) return {StampingFailureKind::kSourceNotRead, rewound};
  return StampIntoCopy(trace, progress);
}

// Tells, on standard error, an anchor whose local time the zone's clocks
// showed twice or never, of the `line`-th line (0 for the last anchor):
// which reading is taken, and the other, which --earlier takes. Not a
// failure: the run goes on.
void TellAnchorReading(const OneTrace& trace, const LocalTimeReading& reading, uint64_t local,
                       int64_t line) {
  if (reading.shown == LocalTimeShown::kOnce) return;
  char text[384];
  DescribeAnchorReading(reading, local, trace.run.earlier, line, text, sizeof(text));
  ReportReason(trace.run.messages, trace.source_path, Found(text));
}

// The same for each anchor before the last that the survey placed.
void TellEarlierAnchorReadings(const OneTrace& trace) {
  const TraceSurvey& survey = trace.work->survey;
  for (int i = 0; i < survey.dump_count; ++i) {
    const Dump& dump = EarlierDump(survey, i);
    // A dump placed, or placed but for the line before its anchor.
    if (dump.placing != DumpPlacing::kPlaced && dump.placing != DumpPlacing::kNoRelativeTime) {
      continue;
    }
    TellAnchorReading(trace, dump.reading, dump.moment, dump.anchor_line);
  }
}

// Tells, on standard error, which lines of a trace stamped dump by dump no
// anchor placed and were left unstamped, each stretch and why on a line of
// its own: the copy is whole, and the run ends with status 0.
void TellUnstampedLines(const OneTrace& trace) {
  constexpr int kCapacity = 64;
  UnstampedStretch stretches[kCapacity];
  const int count = ListUnstampedStretches(trace.work->survey, stretches, kCapacity);
  for (int i = 0; i < count && i < kCapacity; ++i) {
    char text[256];
    DescribeUnstampedStretch(stretches[i], text, sizeof(text) - 20);
    strcat(text, "; left unstamped");
    ReportReason(trace.run.messages, trace.source_path, Found(text));
  }
  if (count > kCapacity) {
    char text[96];
    snprintf(text, sizeof(text), "and %d more stretches are left unstamped (see --check)",
             count - kCapacity);
    ReportReason(trace.run.messages, trace.source_path, Found(text));
  }
}

// Tells a failure of the stamping pass: its message, and why, naming the
// trace or the copy. Returns 1.
int FailStamping(const OneTrace& trace, const StampingFailure& failure) {
  const TraceRun& run = trace.run;
  switch (failure.kind) {
    case StampingFailureKind::kSourceNotRead:
      return Fail(run, kSourceNotRead, trace.source_path, SystemReason(failure.error));
    case StampingFailureKind::kSourceGotShorter:
      return Fail(run, kSourceNotRead, trace.source_path, Found(kSourceGotShorter));
    case StampingFailureKind::kSourceChanged:
      return Fail(run, kSourceNotRead, trace.source_path, Found(kSourceChanged));
    case StampingFailureKind::kBeforeFirstDay:
      return Fail(run, kNoStartTime, trace.source_path, Found(kBeforeFirstDay));
    case StampingFailureKind::kPastLastDay:
      return Fail(run, kNoStartTime, trace.source_path, Found(kPastLastDay));
    case StampingFailureKind::kCopyNotWritten:
    case StampingFailureKind::kNone:
    case StampingFailureKind::kMoreThanOneZero:
      break;
  }
  return Fail(run, kDestinationNotWritten, trace.work->destination_path,
              SystemReason(failure.error));
}

// Writes the stamped copy of the source to standard output, which is the
// caller's: nothing is emptied, replaced or removed, but it may not be the
// source itself (tracestamp -o - TRACE >> TRACE). No progress line is
// drawn: the reader (a pager, say) may share the terminal. A reader that
// leaves before the end (tracestamp -o - TRACE | head) ends the run quietly,
// as it ends cat.
int StampToStandardOutput(const OneTrace& trace) {
  Workspace* const work = trace.work;
  if (trace.run.closed.output) {
    return Fail(trace.run, kDestinationNotCreated, kStandardOutputName, Found(kStreamClosed));
  }
  const int output = StandardOutputForCopy();
  if (IsSameFile(output, trace.original)) {
    return Fail(trace.run, kDestinationNotCreated, trace.source_path, Found(kOutputIsTheTrace));
  }
  snprintf(work->destination_path, sizeof(work->destination_path), "%s", kStandardOutputName);
  const StampingFailure failure = StampOnceIntoCopy(trace, FileSink(output), nullptr);
  if (failure.kind == StampingFailureKind::kCopyNotWritten && IsClosedPipe(failure.error)) {
    return EndRunAsReaderLeft();
  }
  if (failure.kind != StampingFailureKind::kNone) return FailStamping(trace, failure);
  if (work->surveyed) TellEarlierAnchorReadings(trace);
  TellUnstampedLines(trace);
  return 0;
}

// Writes the stamped copy of the source beside it, or where -o names: into
// a new file, put in place whole or discarded (destination.h).
int StampToCopy(const OneTrace& trace) {
  Workspace* const work = trace.work;
  const TraceRun& run = trace.run;
  // The destination is the whole path asked for, or nothing: a cut path
  // could name the source itself or some other file.
  const char* const separator = run.output_folder && !EndsInSeparator(run.output) ? "/" : "";
  const char* const name = run.output_folder ? FileNameOf(trace.source_path) : trace.source_path;
  int name_length = static_cast<int>(strlen(name));
  if (trace.drop_gz && name_length > 3 && strcmp(name + name_length - 3, ".gz") == 0) {
    name_length -= 3;
  }
  const int path_length =
      run.output == nullptr ? snprintf(work->destination_path, sizeof(work->destination_path),
                                       "%.*s.txt", name_length, name)
      : run.output_folder
          ? snprintf(work->destination_path, sizeof(work->destination_path), "%s%s%.*s.txt",
                     run.output, separator, name_length, name)
          : snprintf(work->destination_path, sizeof(work->destination_path), "%s", run.output);
  if (path_length <= 0 || static_cast<size_t>(path_length) >= sizeof(work->destination_path)) {
    // What fitted of the path names it well enough: the message shows its end.
    return Fail(run, kDestinationNotCreated, trace.source_path, Found(kCopyPathTooLong));
  }
  FormMessage(run.messages.trace_name, kDestinationNotRemoved, true, &work->removal_failure);
  int destination;
  const CopyOpening opening =
      OpenDestination(work->destination_path, trace.original, work->removal_failure.text,
                      work->removal_failure.length, &destination);
  if (opening.status != CopyStatus::kOpened) {
    return Fail(run, kDestinationNotCreated, work->destination_path, ExplainCopyOpening(opening));
  }

  Progress progress;
  StartProgress(&progress, trace.facts.size, run.number, run.count);
  StampingFailure failure;
  if (!CanRewindDestination()) {
    failure = StampOnceIntoCopy(trace, FileSink(destination), &progress);
  } else {
    InitTextWriter(&work->writer, FileSink(destination));
    if (IsIoThreadWorthIt(trace.facts.size)) MoveBlocksToIoThread(&work->reader, &work->writer);
    failure = StampIntoCopy(trace, &progress);
    if (failure.kind == StampingFailureKind::kMoreThanOneZero) {
      // What was written gave every line the last anchor's zero: the copy
      // is written anew, dump by dump.
      const SystemError rewound = RewindDestination();
      if (Failed(rewound)) {
        failure = {StampingFailureKind::kCopyNotWritten, rewound};
      } else {
        InitTextWriter(&work->writer, FileSink(destination));
        StartProgress(&progress, trace.facts.size, run.number, run.count);
        failure = SurveyAndStampIntoCopy(trace, &progress);
      }
    }
  }
  // Last, as every write sets the time anew.
  if (run.keep_time && trace.dated_by != nullptr && failure.kind == StampingFailureKind::kNone &&
      CanRewindDestination()) {
    const SystemError timed = SetModificationStamp(destination, trace.dated_by->write_stamp);
    if (Failed(timed)) failure = {StampingFailureKind::kCopyNotWritten, timed};
  }
  const CopyFinish finish = FinishDestination(failure.kind == StampingFailureKind::kNone);
  if (finish.status == FinishStatus::kKept) {
    if (work->surveyed) {
      TellEarlierAnchorReadings(trace);
      TellUnstampedLines(trace);
    }
    return 0;
  }
  // Without a failure of the pass, the copy could not be closed (a late
  // write failure) or put in place.
  if (failure.kind == StampingFailureKind::kNone) {
    failure = {StampingFailureKind::kCopyNotWritten, finish.error};
  }
  FailStamping(trace, failure);
  // A new file that could not be removed is reported on a line of its own.
  if (finish.status == FinishStatus::kLeftBehind) {
    Fail(run, kDestinationNotRemoved, finish.left_behind, SystemReason(finish.discard_error));
  }
  return 1;
}

// The anchor's year: as named, or by when the source was last written
// (`source` as the run began; null for a trace with no file time of its
// own), or failing that by the local clock; with the moment it was judged
// by, in `*reference`.
AnchorYear YearOfAnchor(const TraceRun& run, const FileFacts* source, YearSource* from,
                        CalendarTime* reference) {
  *from = YearSource::kNamed;
  if (run.year != 0) return NamedAnchorYear(run.year);
  *from = YearSource::kFileTime;
  if (source == nullptr || !UnixSecondsToLocalTime(source->modified, run.zone.zone, reference)) {
    *from = YearSource::kClock;
    GetLocalCalendarTime(run.zone.zone, reference);
  } else {
    // An anchor a fraction of a second after the file's whole second is
    // still at or before the file's time.
    reference->milliseconds = static_cast<uint16_t>(source->modified_milliseconds);
  }
  return AnchorYearUpTo(*reference);
}

// --check: reads the whole trace as a run would and tells, on standard
// output, what a run would take from it. Writes no file.
int CheckTrace(const OneTrace& trace, YearSource year_from, const CalendarTime& year_reference) {
  Workspace* const work = trace.work;
  SurveyTrace(&work->reader, work->anchor.offset, &work->survey);
  if (Failed(work->reader.error)) {
    return Fail(trace.run, kSourceNotRead, trace.source_path, SystemReason(work->reader.error));
  }
  PlaceDumps(&work->survey, work->anchor.moment, work->anchor.start_time, trace.run.earlier,
             trace.run.zone.zone);
  TellEarlierAnchorReadings(trace);
  static char text[kCheckReportCapacity];
  const ZoneNaming naming = {trace.run.zone.name, trace.run.zone.source,
                             trace.run.zone.system_name};
  const TraceArrival arrival = {trace.standard_input, trace.form};
  FormCheckReport(trace.source_path, work->anchor, work->survey, year_from, year_reference,
                  trace.run.zone.zone, naming, arrival, text, sizeof(text));
  // A report that cannot be written is a failure of the run: a script
  // that reads it would read nothing.
  if (trace.run.closed.output) {
    ReportReason(trace.run.messages, kStandardOutputName, Found(kStreamClosed));
    return 1;
  }
  FormMessage(nullptr, text, kTextFilesEndInCrLf, &work->message_text);
  const SystemError written =
      WriteStandardOutput(work->message_text.text, work->message_text.length);
  if (Failed(written)) {
    ReportReason(trace.run.messages, kStandardOutputName, SystemReason(written));
    return 1;
  }
  return 0;
}

// `number` with a comma between each three digits, as people read it.
void FormatCount(int64_t number, char (&text)[32]) {
  char digits[32];
  const int length = snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(number));
  int out = 0;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) text[out++] = ',';
    text[out++] = digits[i];
  }
  text[out] = '\0';
}

// A trace with no anchor line in its window: where the last one above it
// stands, if one does, is the likeliest help, for a trace with lines
// written after the dump. Reads the trace once more for it. Returns 1.
int FailWithoutAnchor(const OneTrace& trace) {
  Workspace* const work = trace.work;
  const int64_t window = trace.facts.size - kAnchorWindowSize;
  AnchorAbove above = {0, 0};
  if (window > 0 && !Failed(SeekTextReader(&work->reader, 0))) {
    above = FindLastAnchorBefore(&work->reader, window);
  }
  if (above.line == 0 || Failed(work->reader.error)) {
    return Fail(trace.run, kNoStartTime, trace.source_path, Found(kNoAnchorLine));
  }
  // Line numbers are written as everywhere else; the distance, a size, as
  // people read sizes.
  char distance[32], text[256];
  FormatCount(trace.facts.size - above.offset, distance);
  snprintf(text, sizeof(text),
           "an anchor line stands at line %lld, %s bytes before the end; only the last 512 bytes "
           "are searched",
           static_cast<long long>(above.line), distance);
  return Fail(trace.run, kNoStartTime, trace.source_path, Found(text));
}

// Everything a run does with its source open: finds the anchor, and then
// checks the trace or stamps it.
int StampOpenTrace(OneTrace* trace) {
  Workspace* const work = trace->work;
  const TraceRun& run = trace->run;
  // The size when the run began: a source that ends sooner was cut short
  // while it was read, and its copy would be too.
  const SystemError described = DescribeFile(trace->source, &trace->facts);
  if (Failed(described))
    return Fail(run, kSourceNotRead, trace->source_path, SystemReason(described));
  work->source = {FileSource(trace->source), 0, trace->facts.size};
  InitTextReader(&work->reader, StretchSource(&work->source));
  YearSource year_from;
  CalendarTime year_reference = {};
  const AnchorStatus anchor =
      FindTraceStartTime(&work->reader, trace->facts.size,
                         YearOfAnchor(run, trace->dated_by, &year_from, &year_reference),
                         run.zone.zone, run.earlier, &work->anchor);
  if (anchor == AnchorStatus::kReadFailed) {
    return Fail(run, kSourceNotRead, trace->source_path, SystemReason(work->reader.error));
  }
  if (anchor == AnchorStatus::kSourceGotShorter) {
    return Fail(run, kSourceNotRead, trace->source_path, Found(kSourceGotShorter));
  }
  if (anchor == AnchorStatus::kNoAnchor) return FailWithoutAnchor(*trace);
  if (anchor != AnchorStatus::kFound) {
    return Fail(run, kNoStartTime, trace->source_path,
                ExplainAnchorStatus(anchor, work->anchor, run.year));
  }
  TellAnchorReading(*trace, work->anchor.reading, work->anchor.moment, 0);
  const SystemError rewound = SeekTextReader(&work->reader, 0);
  if (Failed(rewound)) return Fail(run, kSourceNotRead, trace->source_path, SystemReason(rewound));
  if (run.check) return CheckTrace(*trace, year_from, year_reference);
  work->surveyed = false;
  if (run.output != nullptr && strcmp(run.output, "-") == 0) return StampToStandardOutput(*trace);
  return StampToCopy(*trace);
}

// Where a trace's spool goes: beside its copy, on the disk that must take
// the copy anyway (a temporary folder is often in memory, and traces run
// to gigabytes); for -o - and --check, into `folder` null: the temporary
// folder. `source_path` is null for standard input.
const char* SpoolFolder(const TraceRun& run, const char* source_path,
                        char (&folder)[kPathCapacity]) {
  if (run.check || (run.output != nullptr && strcmp(run.output, "-") == 0)) return nullptr;
  if (run.output_folder) {
    snprintf(folder, sizeof(folder), "%s", run.output);
  } else {
    // A part of a path always fits a buffer of a path's size.
    static_cast<void>(
        FolderOf(run.output != nullptr ? run.output : source_path, folder, sizeof(folder)));
  }
  return folder;
}

// Stamps the trace read from `input` (up to `size` bytes; negative: to its
// end) through a spool of the run's own: unpacked, or turned into UTF-8,
// as its first bytes ask (trace_form.h). The spool is gone when the run
// ends, however it ends.
int StampThroughSpool(OneTrace* trace, int input, int64_t size, const char* folder) {
  const TraceRun& run = trace->run;
  // Held back while a spool that has a name for an instant is made.
  BlockStops();
  const SystemError made = CreateSpoolFile(folder, &trace->source);
  LetStopsIn();
  if (Failed(made)) return Fail(run, kSourceNotRead, trace->source_path, ExplainNotSpooled(made));
  SourceStretch stretch = {FileSource(input), 0, size};
  const SpoolResult spooled = SpoolTraceText(size < 0 ? FileSource(input) : StretchSource(&stretch),
                                             FileSink(trace->source));
  SystemError rewound = kSucceeded;
  if (spooled.status == SpoolStatus::kDone) rewound = SeekFile(trace->source, 0);
  bool changed = false;
  SystemError described = kSucceeded;
  if (spooled.status == SpoolStatus::kDone && trace->dated_by != nullptr) {
    described = CheckUnchanged(input, *trace->dated_by, &changed);
  }
  int status = 0;
  if (spooled.status == SpoolStatus::kReadFailed || Failed(described)) {
    status = Fail(run, kSourceNotRead, trace->source_path,
                  SystemReason(Failed(described) ? described : spooled.error));
  } else if (spooled.status == SpoolStatus::kWriteFailed || Failed(rewound)) {
    status = Fail(run, kSourceNotRead, trace->source_path,
                  ExplainNotSpooled(Failed(rewound) ? rewound : spooled.error));
  } else if (spooled.status == SpoolStatus::kNotRead) {
    status = Fail(run, kSourceNotRead, trace->source_path, Found(spooled.reason));
  } else if (changed) {
    status = Fail(run, kSourceNotRead, trace->source_path, Found(kSourceChanged));
  } else {
    trace->drop_gz = spooled.form == TraceForm::kGzip;
    trace->form = spooled.form;
    status = StampOpenTrace(trace);
  }
  // The spool goes with its descriptor.
  IgnoreFailure(CloseFile(trace->source));
  return status;
}

// One trace's whole run, knowing nothing of any other: its own anchor, its
// own copy, its own failure. Returns its exit status.
int StampOneTrace(const char* source_path, const TraceRun& run, Workspace* work) {
  const size_t name_length = strlen(source_path);
  if (name_length < 3) {
    return Fail(run, kInvalidFileName, source_path,
                Found(name_length == 0 ? kNameEmpty : kNameTooShort));
  }
  OneTrace trace = {run, work, source_path, -1, {}, -1, nullptr, false, false, TraceForm::kText};
  const SourceOpening opened = OpenSourceFile(source_path, &trace.source);
  if (opened.status != SourceStatus::kOpened) {
    return Fail(run, kSourceNotOpened, source_path,
                opened.status == SourceStatus::kFolder           ? Found(kSourceIsAFolder)
                : opened.status == SourceStatus::kNotRegularFile ? Found(kSourceNotRegular)
                                                                 : SystemReason(opened.error));
  }
  trace.original = trace.source;
  trace.dated_by = &trace.facts;
  // Its first bytes tell its form: text is stamped as it stands.
  char first[kFormBytes];
  size_t first_length = 0;
  const char* unread_reason;
  SystemError error = ReadFileBytes(trace.source, first, sizeof(first), &first_length);
  if (!Failed(error)) error = SeekFile(trace.source, 0);
  int status;
  if (Failed(error)) {
    status = Fail(run, kSourceNotRead, source_path, SystemReason(error));
  } else {
    const TraceForm form = RecognizeTraceForm(first, first_length, &unread_reason);
    if (form == TraceForm::kText) {
      status = StampOpenTrace(&trace);
    } else if (form == TraceForm::kUnread) {
      status = Fail(run, kSourceNotRead, source_path, Found(unread_reason));
    } else {
      // Read through a spool: dated, and checked for change, by the trace.
      FileFacts facts;
      char folder[kPathCapacity];
      error = DescribeFile(trace.source, &facts);
      trace.dated_by = &facts;
      status = Failed(error) ? Fail(run, kSourceNotRead, source_path, SystemReason(error))
                             : StampThroughSpool(&trace, trace.original, facts.size,
                                                 SpoolFolder(run, source_path, folder));
    }
  }
  // Only read: the run's outcome is known.
  IgnoreFailure(CloseFile(trace.original));
  return status;
}

// Standard input's run ("-"): its anchor is at its end and a pipe is read
// once, so it is read through a spool, as a gzip trace is. Its messages
// name it "standard input".
int StampStandardInput(const TraceRun& run, Workspace* work) {
  if (run.closed.input)
    return Fail(run, kSourceNotOpened, kStandardInputName, Found(kStreamClosed));
  OneTrace trace = {run,   work, kStandardInputName, -1, {}, StandardInputForTrace(), nullptr,
                    false, true, TraceForm::kText};
  static char folder[kPathCapacity];
  return StampThroughSpool(&trace, trace.original, -1, SpoolFolder(run, nullptr, folder));
}

// Whether the trace argument `trace` is standard input.
bool IsStandardInput(const char* trace) { return strcmp(trace, "-") == 0; }

// Standard input is read once, and its copy has no name of its own: "-"
// once at most, and with -o FILE or -o - (or --check). Gives the usage
// error's status, or 0.
int CheckStandardInputUse(const CommandLine& line, bool output_folder, TraceList* traces,
                          MessageText* message) {
  int inputs = 0;
  while (const char* const trace = NextTrace(traces)) inputs += IsStandardInput(trace) ? 1 : 0;
  traces->next = 0;
  if (inputs > 1) {
    return ReportUsageError("-", "is given twice: standard input is read once", message);
  }
  if (inputs == 1 && !line.check && (line.output == nullptr || output_folder)) {
    return ReportUsageError("-", "reads standard input, whose copy needs -o FILE or -o -", message);
  }
  return 0;
}

// How the options ask for each moment to be written.
StampFormat FormatOf(const CommandLine& line) {
  if (line.utc) return StampFormat::kIsoUtc;
  if (line.iso) return StampFormat::kIso;
  return line.dated ? StampFormat::kDated : StampFormat::kTime;
}

}  // namespace

int RunTraceStamp(int argc, const char* const* argv) {
  static Workspace work;
  MessageText* const message = &work.message_text;
  // Before any file is opened, which would take a closed stream's number.
  const ClosedStreams closed = GuardStandardStreams();
  const CommandLine line = ReadCommandLine(argc, argv);
  if (line.action == CommandAction::kHelp) {
    PrintText(kUsage, message);
    return 0;
  }
  if (line.action == CommandAction::kVersion) {
    PrintText(kVersion, message);
    return 0;
  }
  if (line.action == CommandAction::kUsageError) {
    return ReportUsageError(line.argument, line.problem, message);
  }
  const bool to_standard_output = line.output != nullptr && strcmp(line.output, "-") == 0;
  // With standard output closed, every message goes to standard error.
  const Messages unnamed = {to_standard_output || closed.output, nullptr, message};
  // The zone is loaded once for all the traces, and before any is touched.
  static RunZone zone;
  const RunZoneLoading zone_loading = LoadRunZone(line.zone, &zone);
  const int zone_status = FailLoadingZone(zone_loading, zone.source, zone.name, unnamed);
  if (zone_status != 0) return zone_status;
  if (line.trace_count == 0) {
    Report(unnamed, kNoFileName);
    ReportReason(unnamed, nullptr, Found(kNoTraceNamed));
    WaitForKeyIfConsoleClosesWithUs();
    // A usage error, told before any trace is touched, as the others are.
    return 2;
  }
  // A message that standard output cannot take goes to standard error, and
  // the run goes on with the next trace; a copy that cannot be written is
  // reported, with -o - too.
  TurnWriteSignalsIntoFailures();
  TraceList traces;
  if (!StartTraceList(argc, argv, &traces)) {
    Report(unnamed, kTracesNotListed);
    ReportReason(unnamed, nullptr, Found(kNoMemory));
    return 1;
  }
  // Told once wildcards are expanded, as the shell expands them elsewhere:
  // several copies into one path would leave only the last.
  const bool output_folder = line.output_folder || (line.output != nullptr && !to_standard_output &&
                                                    IsFolder(line.output));
  // "-" given twice is told first: it is the more particular mistake.
  const int input_status = CheckStandardInputUse(line, output_folder, &traces, message);
  if (input_status != 0) {
    EndTraceList(&traces);
    return input_status;
  }
  if (line.output != nullptr && !output_folder && traces.count > 1) {
    EndTraceList(&traces);
    return ReportUsageError(
        "-o",
        "takes one trace, and several were given; for each its copy in a folder, -o DIR/ or "
        "--output-dir DIR",
        message);
  }
  if (output_folder && !line.check) {
    const char *shared, *earlier;
    if (!FindSharedFileName(traces, &shared, &earlier)) {
      EndTraceList(&traces);
      Report(unnamed, kTracesNotListed);
      ReportReason(unnamed, nullptr, Found(kNoMemory));
      return 1;
    }
    if (shared != nullptr) {
      char shown[kShownNameCapacity];
      ShowName(earlier, shown);
      char problem[kShownNameCapacity + 96];
      snprintf(problem, sizeof(problem), "has the name of %s: their copies would be one file",
               shown);
      const int status = ReportUsageError(shared, problem, message);
      EndTraceList(&traces);
      return status;
    }
  }
  const int count = traces.count;
  int status = 0;
  int number = 0;
  while (const char* const trace = NextTrace(&traces)) {
    ++number;
    const char* const trace_name = count <= 1               ? nullptr
                                   : IsStandardInput(trace) ? kStandardInputName
                                                            : trace;
    const TraceRun run = {
        FormatOf(line), zone,
        line.check,     line.year,
        line.output,    output_folder,
        line.keep_time, line.earlier,
        closed,         {to_standard_output || closed.output, trace_name, message},
        number,         count};
    const int trace_status =
        IsStandardInput(trace) ? StampStandardInput(run, &work) : StampOneTrace(trace, run, &work);
    if (trace_status != 0) status = 1;
  }
  EndTraceList(&traces);
  if (status != 0) WaitForKeyIfConsoleClosesWithUs();
  return status;
}
