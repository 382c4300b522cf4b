// Stamps a trace held in memory, read in blocks of a size the input chooses,
// with each way of finding lines, on one thread and with the I/O thread,
// and checks what must hold for every input: the copy is the text of the
// input with a correct time of day before each timed line and nothing else,
// and the survey of the trace is the same with each way of finding lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_streams.h"
#include "stamp.h"
#include "start_time.h"
#include "survey.h"
#include "survey_text.h"
#include "text_mode_model.h"
#include "text_stream.h"
#include "trace_time.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// The prefix the stamped copy must hold for `start` plus `milliseconds`,
// worked out through the calendar rather than the tool's shortcut.
std::string ExpectedPrefix(uint64_t start_ticks, uint32_t milliseconds) {
  const uint64_t moment = start_ticks + milliseconds * kTicksPerMillisecond;
  CalendarTime time;
  Require(TicksToCalendarTime(moment, &time), "a stamped moment converts");
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "%02d:%02d:%02d.%03d ", time.hour, time.minute, time.second,
           time.milliseconds);
  return prefix;
}

TextReader reader;
TraceAnchor anchor;
TextWriter writer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read block size: small ones put block
  // boundaries everywhere, larger ones keep whole lines together.
  const size_t block_size = data[0] < 128 ? data[0] + 1u : (data[0] - 127u) * 64u;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  MemorySource source = {raw};
  InitTextReader(&reader, SourceOf(&source), block_size);
  // A leap year, so that 29 February is tried in its own year too.
  if (FindTraceStartTime(&reader, static_cast<int64_t>(raw.size()), NamedAnchorYear(2024),
                         UtcZone(), false, &anchor) != AnchorStatus::kFound) {
    return 0;
  }
  const uint64_t start = anchor.start_time;
  // With every way of finding lines, each once with the reads and writes on
  // this thread and once with the I/O thread: every copy must be the same.
  std::string stamped;
  const LineScans available = AvailableLineScans();
  for (int scan = 0; scan < available.count; ++scan) {
    for (const bool on_thread : {false, true}) {
      Require(!Failed(SeekTextReader(&reader, 0)), "rewind");
      MemorySink destination;
      InitTextWriter(&writer, SinkOf(&destination));
      if (on_thread) MoveBlocksToIoThread(&reader, &writer);
      StampTrace(&reader, &writer, start, StampFormat::kTime, UtcZone(), -1, nullptr,
                 available.scans[scan]);
      Require(!Failed(reader.error), "no read failure");
      Require(!Failed(FinishWriting(&reader, &writer)), "no write failure");
      const std::string& copy = destination.bytes;
      Require((scan == 0 && !on_thread) || copy == stamped,
              "the same copy with each way of finding lines and with the I/O thread");
      stamped = copy;
    }
  }
  // The survey with each way of finding lines: every one the same.
  static TraceSurvey survey;
  std::string surveyed;
  for (int scan = 0; scan < available.count; ++scan) {
    Require(!Failed(SeekTextReader(&reader, 0)), "rewind");
    SurveyTrace(&reader, anchor.offset, &survey, available.scans[scan]);
    Require(!Failed(reader.error), "no read failure in the survey");
    const std::string described = DescribeSurvey(survey);
    Require(scan == 0 || described == surveyed, "the same survey with each way of finding lines");
    surveyed = described;
  }
  Require(survey.anchor_line > 0, "the anchor begins a line");
  int64_t lf_ends = 0, crlf_ends = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') ++(i > 0 && raw[i - 1] == '\r' ? crlf_ends : lf_ends);
  }
  Require(survey.lf_ends == lf_ends && survey.crlf_ends == crlf_ends, "the line ends counted");
  int64_t lines = 0, timed_lines = 0;
  uint32_t first_relative_time = 0, last_relative_time = 0;

  // Walk the text and the copy side by side, line by line.
  const std::string text = TextModeText(raw);
  const uint64_t start_ticks = start;
  size_t out = 0;
  size_t line = 0;
  // A byte-order mark at the start is copied first; the line after it is
  // judged as if it were not there.
  static const std::string kMark = "\xEF\xBB\xBF";
  if (text.compare(0, kMark.size(), kMark) == 0) {
    Require(stamped.compare(0, kMark.size(), kMark) == 0, "the byte-order mark copied first");
    out = line = kMark.size();
  }
  while (line < text.size()) {
    const size_t end_of_line = text.find('\n', line);
    const size_t line_end = end_of_line == std::string::npos ? text.size() : end_of_line + 1;
    const size_t piece_end = std::min(line_end, line + kMaxPieceLength);
    uint32_t fields[3];
    ++lines;
    if (text[line] == ' ' &&
        ScanFormatted(text.data() + line, piece_end - line, " %d:%d.%d ", fields) == 3) {
      const uint32_t relative_time =
          ((fields[0] & 0xFFFF) * 60 + (fields[1] & 0xFFFF)) * 1000 + (fields[2] & 0xFFFF);
      if (timed_lines++ == 0) first_relative_time = relative_time;
      last_relative_time = relative_time;
      const std::string prefix = ExpectedPrefix(start_ticks, relative_time);
      Require(stamped.compare(out, prefix.size(), prefix) == 0,
              "the right time before a timed line");
      out += prefix.size();
    }
    for (size_t i = line; i < line_end; ++i) {
      if (text[i] == '\n') {
        Require(stamped.compare(out, 2, "\r\n") == 0, "LF written as CR LF");
        out += 2;
      } else {
        Require(out < stamped.size() && stamped[out] == text[i], "the text copied as it was");
        ++out;
      }
    }
    line = line_end;
  }
  Require(out == stamped.size(), "nothing more in the copy");
  Require(survey.lines == lines && survey.timed_lines == timed_lines, "the lines counted");
  Require(timed_lines == 0 || (survey.first_relative_time == first_relative_time &&
                               survey.last_relative_time == last_relative_time),
          "the first and last timed lines found");
  return 0;
}
