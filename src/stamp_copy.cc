#include "stamp_copy.h"

#include <cstdio>
#include <cstring>

#include "copy_passes.h"
#include "destination.h"
#include "paths.h"
#include "progress.h"
#include "stop.h"
#include "survey_dumps.h"

namespace {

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

}  // namespace

void TellAnchorReading(const OneTrace& trace, const LocalTimeReading& reading, uint64_t local,
                       int64_t line) {
  if (reading.shown == LocalTimeShown::kOnce) return;
  char text[384];
  DescribeAnchorReading(reading, local, trace.run.earlier, line, text, sizeof(text));
  ReportReason(trace.run.messages, trace.source_path, Found(text));
}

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
  const StampingFailure failure = StampThroughStaging(trace, output, nullptr);
  if (failure.kind == StampingFailureKind::kCopyNotWritten && IsClosedPipe(failure.error)) {
    return EndRunAsReaderLeft();
  }
  if (failure.kind != StampingFailureKind::kNone) return FailStamping(trace, failure);
  if (work->surveyed) TellEarlierAnchorReadings(trace);
  TellUnstampedLines(trace);
  return 0;
}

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
  StampingFailure failure = CanRewindDestination()
                                ? StampIntoNewFile(trace, destination, &progress)
                                : StampThroughStaging(trace, destination, &progress);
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
