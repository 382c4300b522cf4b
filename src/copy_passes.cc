#include "copy_passes.h"

#include "io_thread.h"
#include "stamp.h"
#include "stamp_dumps.h"
#include "stop.h"
#include "survey_dumps.h"

namespace {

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
  bool last_marked;
  if (!SurveyRecordedAnchors(&work->reader, anchors, &work->survey, &last_marked)) {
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
  if (last_marked) return again;
  work->surveyed = true;
  const SystemError error = SeekFile(file, 0);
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
  // The progress line goes over the lines before and then the rest.
  if (progress != nullptr) {
    StartProgress(progress, trace.facts.size, trace.run.number, trace.run.count);
  }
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

}  // namespace

SystemError CheckUnchanged(int file, const FileFacts& before, bool* changed) {
  FileFacts after;
  const SystemError described = DescribeFile(file, &after);
  *changed = after.size != before.size || after.write_stamp != before.write_stamp ||
             after.change_stamp != before.change_stamp;
  return described;
}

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
