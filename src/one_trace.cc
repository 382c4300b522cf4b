#include "one_trace.h"

#include <cstdio>
#include <cstring>

#include "check_report.h"
#include "clock.h"
#include "copy_passes.h"
#include "file_io.h"
#include "io_thread.h"
#include "paths.h"
#include "stamp_copy.h"
#include "stop.h"
#include "survey_dumps.h"

namespace {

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
  if (run.to_standard_output) return StampToStandardOutput(*trace);
  return StampToCopy(*trace);
}

// Where a trace's spool goes: beside its copy, on the disk that must take
// the copy anyway (a temporary folder is often in memory, and traces run
// to gigabytes); for -o - and --check, into `folder` null: the temporary
// folder. `source_path` is null for standard input.
const char* SpoolFolder(const TraceRun& run, const char* source_path,
                        char (&folder)[kPathCapacity]) {
  if (run.check || run.to_standard_output) return nullptr;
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
  // The spool's writes go to the I/O thread, beside the unpacking, where
  // the trace is large enough for the thread to pay (the spool of a gzip
  // trace takes four to ten times its size); elsewhere straight to the file.
  Workspace* const work = trace->work;
  InitTextWriter(&work->writer, FileSink(trace->source));
  if (size >= 0 && IsIoThreadWorthIt(size)) MoveWritesToIoThread(&work->writer);
  SpoolResult spooled =
      SpoolTraceText(size < 0 ? FileSource(input) : StretchSource(&stretch),
                     work->writer.on_thread ? WriterSink(&work->writer) : FileSink(trace->source));
  const SystemError written = FinishWriting(nullptr, &work->writer);
  if (spooled.status == SpoolStatus::kDone && Failed(written)) {
    spooled = {SpoolStatus::kWriteFailed, written, nullptr, spooled.form};
  }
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

}  // namespace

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

int StampStandardInput(const TraceRun& run, Workspace* work) {
  if (run.closed.input)
    return Fail(run, kSourceNotOpened, kStandardInputName, Found(kStreamClosed));
  OneTrace trace = {run,   work, kStandardInputName, -1, {}, StandardInputForTrace(), nullptr,
                    false, true, TraceForm::kText};
  static char folder[kPathCapacity];
  return StampThroughSpool(&trace, trace.original, -1, SpoolFolder(run, nullptr, folder));
}
