#include "driver.h"

#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "console.h"
#include "file_io.h"
#include "messages.h"
#include "one_trace.h"
#include "reasons.h"
#include "run_zone.h"
#include "stop.h"
#include "trace_run.h"

namespace {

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
    const TraceRun run = {FormatOf(line),
                          zone,
                          line.check,
                          line.year,
                          line.output,
                          to_standard_output,
                          output_folder,
                          line.keep_time,
                          line.earlier,
                          closed,
                          {to_standard_output || closed.output, trace_name, message},
                          number,
                          count};
    const int trace_status =
        IsStandardInput(trace) ? StampStandardInput(run, &work) : StampOneTrace(trace, run, &work);
    if (trace_status != 0) status = 1;
  }
  EndTraceList(&traces);
  if (status != 0) WaitForKeyIfConsoleClosesWithUs();
  return status;
}
