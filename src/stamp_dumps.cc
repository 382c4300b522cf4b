#include "stamp_dumps.h"

#include <algorithm>
#include <cstdint>

namespace {

// One stretch of the file: its raw bytes [from, to), stamped from the zero
// `start_time`, or copied unstamped.
struct Stretch {
  int64_t from;
  int64_t to;
  bool stamped;
  uint64_t start_time;
};

// Copies `stretch` of the file, whose reading stands at its start, to
// `writer`. False once the copy is to stop: a read or write failed, the
// file ended before the stretch did, or the stamping refused a moment
// (`*end` then says which).
bool CopyStretch(const Stretch& stretch, SourceStretch* part, TextReader* reader,
                 TextWriter* writer, StampFormat format, const TimeZone& zone, Progress* progress,
                 StampEnd* end) {
  if (stretch.from >= stretch.to) return true;
  part->end = stretch.to;
  InitTextReader(reader, StretchSource(part));
  // Offsets and progress count from the file's start.
  reader->bytes_read = stretch.from;
  if (stretch.stamped) {
    *end = StampTrace(reader, writer, stretch.start_time, format, zone, -1, progress);
  } else {
    CopyUnstamped(reader, writer, progress);
  }
  return *end == StampEnd::kDone && !Failed(reader->error) && !Failed(writer->error) &&
         (reader->bytes_read == stretch.to || stretch.to == INT64_MAX);
}

// The stretches of `dump`, which ends where `next_begin` begins: the lines
// before its last restart, or all of them where its anchor places none,
// copied unstamped; the rest stamped by its zero.
bool CopyDump(const Dump& dump, int64_t next_begin, SourceStretch* part, TextReader* reader,
              TextWriter* writer, StampFormat format, const TimeZone& zone, Progress* progress,
              StampEnd* end) {
  const bool placed = dump.placing == DumpPlacing::kPlaced;
  const int64_t stamped_from =
      placed && dump.stamped_from < next_begin ? dump.stamped_from : next_begin;
  return CopyStretch({dump.begin, stamped_from, false, 0}, part, reader, writer, format, zone,
                     progress, end) &&
         CopyStretch({stamped_from, next_begin, true, dump.start_time}, part, reader, writer,
                     format, zone, progress, end);
}

}  // namespace

StampEnd StampSurveyedTrace(const ByteSource& file, TextReader* reader, TextWriter* writer,
                            const TraceSurvey& survey, StampFormat format, const TimeZone& zone,
                            Progress* progress, int64_t until) {
  StampEnd end = StampEnd::kDone;
  SourceStretch part = {file, 0, 0};
  const SystemError rewound = file.seek(file, 0);
  if (Failed(rewound)) {
    InitTextReader(reader, file);
    reader->error = rewound;
    return end;
  }
  // Dumps too many to place, before the first kept.
  if (!CopyStretch({0, std::min(survey.dropped_until, until), false, 0}, &part, reader, writer,
                   format, zone, progress, &end)) {
    return end;
  }
  for (int i = 0; i <= survey.dump_count; ++i) {
    const Dump& dump = i < survey.dump_count ? EarlierDump(survey, i) : survey.last;
    if (dump.begin >= until) break;
    const int64_t next_begin = i + 1 < survey.dump_count ? EarlierDump(survey, i + 1).begin
                               : i < survey.dump_count   ? survey.last.begin
                                                         : INT64_MAX;
    if (!CopyDump(dump, std::min(next_begin, until), &part, reader, writer, format, zone, progress,
                  &end)) {
      break;
    }
  }
  return end;
}
