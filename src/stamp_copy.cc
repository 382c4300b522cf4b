#include "stamp_copy.h"

#include <cstdio>
#include <cstring>

#include "destination.h"
#include "io_thread.h"
#include "paths.h"
#include "progress.h"
#include "stamp.h"
#include "stamp_dumps.h"
#include "stop.h"
#include "survey_dumps.h"

namespace {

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

// A read of `reader` that did not get what it asked: a failed read, or a
// source that ended sooner than the run found it.
StampingFailure ReadFailureOf(const TextReader& reader) {
  return Failed(reader.error) ? StampingFailure{StampingFailureKind::kSourceNotRead, reader.error}
                              : StampingFailure{StampingFailureKind::kSourceGotShorter, kSucceeded};
}

// Finishes the writing after a stamping pass that ended with `end`, having
// read the source up to `read_to` (its size when the run began, unless the
// pass ended sooner by design), and tells what went wrong. A read failure,
// or a source that ended sooner, is told before a failed write; a failed
// write stops the pass early, and its short read then says nothing.
StampingFailure FinishStampingPass(const OneTrace& trace, StampEnd end, Progress* progress,
                                   int64_t read_to) {
  Workspace* const work = trace.work;
  if (progress != nullptr) ClearProgress(progress);
  // The I/O thread may still be reading the source until it is finished.
  const SystemError written = FinishWriting(&work->reader, &work->writer);
  const bool cut_short = work->reader.bytes_read < read_to;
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
// kMoreThanOneZero, at a restart of the clock before the anchor's line, and
// at an anchor line before it, or with `anchors` records that anchor line
// there and goes on (StampTrace).
StampingFailure StampIntoCopy(const OneTrace& trace, Progress* progress,
                              EarlierAnchors* anchors = nullptr) {
  Workspace* const work = trace.work;
  const StampEnd end =
      StampTrace(&work->reader, &work->writer, work->anchor.start_time, trace.run.format,
                 trace.run.zone.zone, work->anchor.offset, progress, BestLineScan(), anchors);
  return FinishStampingPass(trace, end, progress, trace.facts.size);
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
  return FinishStampingPass(trace, end, progress, trace.facts.size);
}

// After a pass that went past the anchor lines it recorded, to the end of
// a trace with no restart, into `file`: the copy from the last of those
// anchor lines on is right as it stands, and each dump before it is
// stamped anew by its own anchor over the copy's first bytes, which the
// new ones take exactly where every line is stamped in both and every
// stamp is as long. Gives kMoreThanOneZero where that cannot be told
// before (a dump its anchor cannot place, a byte-order mark where the last
// dump begins) or turns out not to hold: the copy is then to be written
// anew from the start.
StampingFailure RestampEarlierDumps(const OneTrace& trace, int file, Progress* progress) {
  Workspace* const work = trace.work;
  const EarlierAnchors& anchors = work->earlier_anchors;
  const StampingFailure again = {StampingFailureKind::kMoreThanOneZero, kSucceeded};
  if (!SurveyRecordedAnchors(&work->reader, anchors, &work->survey)) {
    // A trace changed meanwhile is told once it is read in full.
    if (Failed(work->reader.error))
      return {StampingFailureKind::kSourceNotRead, work->reader.error};
    return again;
  }
  PlaceDumps(&work->survey, work->anchor.moment, work->anchor.start_time, trace.run.earlier,
             trace.run.zone.zone);
  bool numbered = false;
  for (int i = 0; i < work->survey.dump_count; ++i) {
    const Dump& dump = EarlierDump(work->survey, i);
    if (dump.placing != DumpPlacing::kPlaced) return again;
    // Only a message needs the lines' numbers.
    if (dump.reading.shown != LocalTimeShown::kOnce && !numbered) {
      if (!NumberRecordedDumps(&work->reader, &work->survey)) return ReadFailureOf(work->reader);
      numbered = true;
    }
  }
  // Stamped on its own, a dump that begins with a mark is read past it.
  Piece mark;
  SystemError error = SeekTextReader(&work->reader, work->survey.last.begin);
  if (Failed(error)) return {StampingFailureKind::kSourceNotRead, error};
  if (ReadByteOrderMark(&work->reader, &mark)) return again;
  if (Failed(work->reader.error)) return {StampingFailureKind::kSourceNotRead, work->reader.error};
  work->surveyed = true;
  error = SeekFile(file, 0);
  if (Failed(error)) return {StampingFailureKind::kCopyNotWritten, error};
  InitTextWriter(&work->writer, FileSink(file));
  if (progress != nullptr) {
    StartProgress(progress, trace.facts.size, trace.run.number, trace.run.count);
  }
  const int64_t until = anchors.offsets[anchors.count - 1];
  const StampEnd end =
      StampSurveyedTrace(StretchSource(&work->source), &work->reader, &work->writer, work->survey,
                         trace.run.format, trace.run.zone.zone, progress, until);
  const StampingFailure failure = FinishStampingPass(trace, end, progress, until);
  // The reader read the last stretch; the whole source is read anew where
  // the copy is to be written anew.
  InitTextReader(&work->reader, StretchSource(&work->source));
  if (failure.kind != StampingFailureKind::kNone) return failure;
  return work->writer.passed_on == anchors.copy_offsets[anchors.count - 1] ? failure : again;
}

// After a pass that stopped at a restart of the clock, with no earlier
// anchor before it, into `file`: the lines before the restart are left
// unstamped, and those from it on stamped as that pass stamped them. The
// lines before are copied unstamped over the first pass's copy of them,
// which is longer, and the rest stamped after them, still watched for
// another zero; what is left past its end is cut off. Gives
// kMoreThanOneZero where the rest shows another zero: the copy is then to
// be written anew from its survey.
StampingFailure StampAfterRestart(const OneTrace& trace, int file, Progress* progress) {
  Workspace* const work = trace.work;
  const int64_t restart = work->earlier_anchors.restart;
  SystemError error = SeekFile(file, 0);
  if (Failed(error)) return {StampingFailureKind::kCopyNotWritten, error};
  SourceStretch before = {StretchSource(&work->source), 0, restart};
  error = before.whole.seek(before.whole, 0);
  InitTextReader(&work->reader, StretchSource(&before));
  work->reader.error = error;
  InitTextWriter(&work->writer, FileSink(file));
  const int64_t lines_before =
      Failed(error) ? 0 : CopyUnstamped(&work->reader, &work->writer, progress);
  StampingFailure failure = FinishStampingPass(trace, StampEnd::kDone, progress, restart);
  InitTextReader(&work->reader, StretchSource(&work->source));
  if (failure.kind != StampingFailureKind::kNone) return failure;
  const int64_t copied = work->writer.passed_on;
  error = SeekTextReader(&work->reader, restart);
  if (Failed(error)) return {StampingFailureKind::kSourceNotRead, error};
  // Offsets count from the trace's start, as the watch's do.
  work->reader.bytes_read = restart;
  InitTextWriter(&work->writer, FileSink(file));
  failure = StampIntoCopy(trace, progress);
  if (failure.kind != StampingFailureKind::kNone) return failure;
  // The first pass's copy of the lines before was the longer.
  error = CutFile(file, copied + work->writer.passed_on);
  if (Failed(error)) return {StampingFailureKind::kCopyNotWritten, error};
  DescribeRestartedTrace(restart, lines_before + 1, &work->survey);
  work->surveyed = true;
  return failure;
}

// Stamps the trace into `sink`, which cannot be written anew, straight:
// the usual pass runs first into nothing, to learn whether the trace has
// more than one zero before anything is written, and then again, or the
// trace is stamped dump by dump. The usual trace is so read twice; a
// moment no stamp can name fails the run with nothing written.
StampingFailure StampTwiceIntoCopy(const OneTrace& trace, const ByteSink& sink,
                                   Progress* progress) {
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

// Stamps the whole trace into `file`, a new file of the run's own that
// nothing was written to yet: the usual pass, going past the anchor lines
// of earlier dumps, which are then stamped anew over the copy's first
// bytes; and where that cannot be, or the trace's clock restarts, the file
// emptied and written anew dump by dump.
StampingFailure StampIntoNewFile(const OneTrace& trace, int file, Progress* progress) {
  Workspace* const work = trace.work;
  InitTextWriter(&work->writer, FileSink(file));
  if (IsIoThreadWorthIt(trace.facts.size)) MoveBlocksToIoThread(&work->reader, &work->writer);
  work->earlier_anchors.count = 0;
  work->earlier_anchors.restart = -1;
  StampingFailure failure = StampIntoCopy(trace, progress, &work->earlier_anchors);
  if (failure.kind == StampingFailureKind::kNone && work->earlier_anchors.count > 0) {
    failure = RestampEarlierDumps(trace, file, progress);
  } else if (failure.kind == StampingFailureKind::kMoreThanOneZero &&
             work->earlier_anchors.count == 0 && work->earlier_anchors.restart >= 0) {
    failure = StampAfterRestart(trace, file, progress);
  }
  if (failure.kind != StampingFailureKind::kMoreThanOneZero) return failure;
  work->surveyed = false;
  // What was written gave every line the last anchor's zero.
  SystemError rewound = CutFile(file, 0);
  if (!Failed(rewound)) rewound = SeekFile(file, 0);
  if (Failed(rewound)) return {StampingFailureKind::kCopyNotWritten, rewound};
  InitTextWriter(&work->writer, FileSink(file));
  if (progress != nullptr) {
    StartProgress(progress, trace.facts.size, trace.run.number, trace.run.count);
  }
  return SurveyAndStampIntoCopy(trace, progress);
}

// Stamps the trace into `output`, which cannot be written anew (standard
// output, a device), in one stamping pass: into a staging file of the
// run's own in the temporary folder, which the kernel then hands on to
// `output` whole, so that a trace found to have more than one zero is
// written anew there, and `output` takes only the finished copy. Where no
// staging file can be made or take the copy (a full temporary folder), the
// trace is stamped into `output` straight, and twice (StampTwiceIntoCopy).
StampingFailure StampThroughStaging(const OneTrace& trace, int output, Progress* progress) {
  Workspace* const work = trace.work;
  int staging;
  // Held back while a staging file that has a name for an instant is made.
  BlockStops();
  const SystemError made = CreateSpoolFile(nullptr, &staging);
  LetStopsIn();
  if (Failed(made)) return StampTwiceIntoCopy(trace, FileSink(output), progress);
  StampingFailure failure = StampIntoNewFile(trace, staging, progress);
  if (failure.kind == StampingFailureKind::kCopyNotWritten) {
    // Nothing reached `output` yet.
    const SystemError rewound = SeekTextReader(&work->reader, 0);
    failure = Failed(rewound) ? StampingFailure{StampingFailureKind::kSourceNotRead, rewound}
                              : StampTwiceIntoCopy(trace, FileSink(output), progress);
  } else if (failure.kind == StampingFailureKind::kNone) {
    const SystemError sent =
        SendWholeFile(staging, output, work->writer.storage, sizeof(work->writer.storage));
    if (Failed(sent)) failure = {StampingFailureKind::kCopyNotWritten, sent};
  }
  // Nothing of the copy is lost with it: `output` has what it takes.
  IgnoreFailure(CloseFile(staging));
  return failure;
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

}  // namespace

SystemError CheckUnchanged(int file, const FileFacts& before, bool* changed) {
  FileFacts after;
  const SystemError described = DescribeFile(file, &after);
  *changed = after.size != before.size || after.write_stamp != before.write_stamp ||
             after.change_stamp != before.change_stamp;
  return described;
}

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
