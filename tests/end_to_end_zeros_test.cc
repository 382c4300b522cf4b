// The real executable on traces of more than one zero: several dumps in
// one file, each stamped by its own anchor, and a restarted DSP clock, whose
// lines before the restart no anchor places. Each line's stamp, or its
// absence, is worked out here from the anchors, independently of the tool.
#include <chrono>
#include <cstdio>

#include "end_to_end.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// A timed line of the trace: its relative time in milliseconds, and whether
// the copy stamps it and by which anchor (an index into the trace's
// anchors), or leaves it unstamped (-1).
struct TimedLine {
  uint32_t relative_time;
  int anchor;
};

// An anchor of the trace: the moment its line names, in 2026 in UTC, and
// the relative time of the line before it.
struct Anchor {
  int month, day, hour, minute, second, millisecond;
  uint32_t line_before;
};

// A trace, part by part: timed lines, anchor lines and other lines.
struct Part {
  enum Kind { kTimed, kAnchor, kOther } kind;
  TimedLine timed;
  int anchor;        // kAnchor: which
  std::string text;  // kOther, or an anchor line's own text where it names no moment
};

std::string RelativeText(uint32_t time) {
  char text[32];
  snprintf(text, sizeof(text), " %u:%02u.%03u", time / 60000, time / 1000 % 60, time % 1000);
  return text;
}

std::string AnchorText(const Anchor& a) {
  char text[96];
  snprintf(text, sizeof(text), "Host trace dump timestamp is %d/%d %02d:%02d:%02d.%03d", a.month,
           a.day, a.hour, a.minute, a.second, a.millisecond);
  return text;
}

// "YYYY-MM-DD HH:MM:SS.mmm " of the line `time` after the zero `anchor` gives.
std::string Stamp(const Anchor& anchor, uint32_t time) {
  const auto day = sys_days{std::chrono::year{2026} / anchor.month / anchor.day};
  const auto moment = day + std::chrono::hours{anchor.hour} + std::chrono::minutes{anchor.minute} +
                      std::chrono::seconds{anchor.second} + milliseconds{anchor.millisecond} -
                      milliseconds{anchor.line_before} + milliseconds{time};
  const auto moment_day = std::chrono::floor<std::chrono::days>(moment);
  const year_month_day date{moment_day};
  const long long in_day = std::chrono::duration_cast<milliseconds>(moment - moment_day).count();
  char text[48];
  snprintf(text, sizeof(text), "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld ",
           static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
           static_cast<unsigned>(date.day()), in_day / 3600000, in_day / 60000 % 60,
           in_day / 1000 % 60, in_day % 1000);
  return text;
}

// Builds the trace of `parts` and the copy the tool is to write of it with
// --date in UTC, each line ended by `crlf` or not as the part says.
void MakeTrace(const std::vector<Part>& parts, const std::vector<Anchor>& anchors,
               const std::vector<bool>& crlf, std::string* trace, std::string* copy) {
  trace->clear();
  copy->clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    std::string line;
    std::string stamp;
    switch (part.kind) {
      case Part::kTimed:
        line = RelativeText(part.timed.relative_time) + " a timed line of the trace";
        if (part.timed.anchor >= 0) {
          stamp = Stamp(anchors[static_cast<size_t>(part.timed.anchor)], part.timed.relative_time);
        }
        break;
      case Part::kAnchor:
        line =
            part.text.empty() ? AnchorText(anchors[static_cast<size_t>(part.anchor)]) : part.text;
        break;
      case Part::kOther:
        line = part.text;
        break;
    }
    const bool ends_in_crlf = i < crlf.size() && crlf[i];
    *trace += line + (ends_in_crlf ? "\r\n" : "\n");
    *copy += stamp + line + "\r\n";
  }
}

// `count` timed lines 100 ms apart from `from`, stamped by `anchor`.
std::vector<Part> TimedLines(uint32_t from, int count, int anchor) {
  std::vector<Part> parts;
  for (int i = 0; i < count; ++i) {
    parts.push_back({Part::kTimed, {from + 100 * static_cast<uint32_t>(i), anchor}, 0, ""});
  }
  return parts;
}

std::vector<Part> Join(std::initializer_list<std::vector<Part>> pieces) {
  std::vector<Part> joined;
  for (const std::vector<Part>& piece : pieces)
    joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

Part AnchorLine(int anchor, const std::string& text = "") {
  return {Part::kAnchor, {}, anchor, text};
}

struct Shape {
  const char* name;
  std::vector<Part> parts;
  std::vector<Anchor> anchors;
  std::string error_output;     // what the run tells on standard error
  std::vector<bool> crlf = {};  // which lines end in CR LF
};

// Each shape's copy, written through the usual pass and written anew, and
// written to standard output after a read of the whole trace, line by line.
TEST_F(EndToEndTest, StampsEachDumpByItsOwnAnchorAndLeavesWhatNoAnchorPlaces) {
  // Twenty timed lines and an anchor: some 750 bytes, more than the
  // window of 512 in which the last anchor is looked for.
  const Anchor morning = {7, 22, 9, 0, 1, 900, 1900};
  const Anchor midnight = {7, 23, 0, 0, 1, 900, 1900};
  const Anchor noon = {7, 23, 12, 30, 0, 0, 301900};
  std::vector<bool> second_dump_in_crlf(42, false);
  for (size_t i = 21; i < 42; ++i) second_dump_in_crlf[i] = true;
  const std::vector<Shape> shapes = {
      {"two dumps appended",
       Join({TimedLines(0, 20, 0), {AnchorLine(0)}, TimedLines(0, 20, 1), {AnchorLine(1)}}),
       {morning, midnight},
       ""},
      {"three dumps, the second with CR LF",
       Join({TimedLines(0, 20, 0),
             {AnchorLine(0)},
             TimedLines(0, 20, 1),
             {AnchorLine(1)},
             TimedLines(300000, 20, 2),
             {AnchorLine(2)}}),
       {morning, midnight, noon},
       "",
       second_dump_in_crlf},
      {"a dump whose anchor is its first line",
       Join({TimedLines(0, 20, 0),
             {AnchorLine(0), AnchorLine(1)},
             TimedLines(300000, 20, 2),
             {AnchorLine(2)}}),
       {morning, midnight, noon},
       ""},
      {"an earlier dump whose anchor names no moment",
       Join({TimedLines(0, 20, -1),
             {AnchorLine(0, "Host trace dump timestamp is 2/30 10:00:00.000")},
             TimedLines(0, 20, 1),
             {AnchorLine(1)}}),
       {morning, midnight},
       "tracestamp: trace.log: lines 1-21 are a dump whose anchor, at line 21, names no moment; "
       "left unstamped\n"},
      {"an earlier dump whose anchor has no relative time before it",
       Join({TimedLines(0, 20, -1),
             {{Part::kOther, {}, 0, "a banner"}, AnchorLine(0)},
             TimedLines(0, 20, 1),
             {AnchorLine(1)}}),
       {morning, midnight},
       "tracestamp: trace.log: lines 1-22 are a dump whose anchor, at line 22, has no relative "
       "time on the line before it; left unstamped\n"},
      {"two anchors in the window, as before: the first stamps all",
       Join({TimedLines(0, 3, 0), {AnchorLine(0)}, TimedLines(0, 3, 0), {AnchorLine(1)}}),
       {{7, 22, 9, 0, 0, 200, 200}, midnight},
       ""},
      {"a restart with an anchor after it",
       Join({TimedLines(300000, 20, -1), TimedLines(0, 20, 0), {AnchorLine(0)}}),
       {midnight},
       "tracestamp: trace.log: lines 1-20 are before the DSP clock restarted at line 21 and have "
       "no anchor; left unstamped\n"},
      {"a restart in an earlier dump",
       Join({TimedLines(300000, 20, -1),
             TimedLines(0, 20, 0),
             {AnchorLine(0)},
             TimedLines(0, 20, 1),
             {AnchorLine(1)}}),
       {morning, midnight},
       "tracestamp: trace.log: lines 1-20 are before the DSP clock restarted at line 21 and have "
       "no anchor; left unstamped\n"},
      {"a restart after the last anchor, as before",
       Join({TimedLines(300000, 20, 0), {AnchorLine(0)}, TimedLines(0, 3, 0)}),
       {{7, 23, 0, 5, 1, 900, 301900}},
       ""},
      // 5:00.500 to 5:00.490 and 5:01.999 to 5:00.000: back, but less than
      // two whole seconds; 5:02.000 to 5:00.999 is two.
      {"small back-steps are no restart",
       Join({TimedLines(300000, 10, 0),
             {{Part::kTimed, {300490, 0}, 0, ""},
              {Part::kTimed, {301999, 0}, 0, ""},
              {Part::kTimed, {300000, 0}, 0, ""}},
             TimedLines(300100, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 0, 5, 1, 0, 301000}},
       ""},
      // Lines a deferred task logs late step back seconds, even a minute in
      // a long trace, but not towards the zero: 0:10.000 to 0:07.000 early
      // in a trace, 1:20.000 to 1:16.500, 124:50.811 to 124:46.811 and
      // 125:00.000 to 124:00.000. Each is stamped by its own relative time.
      {"lines logged late are no restart",
       Join({{{Part::kTimed, {10000, 0}, 0, ""},
              {Part::kTimed, {7000, 0}, 0, ""},
              {Part::kTimed, {80000, 0}, 0, ""},
              {Part::kTimed, {76500, 0}, 0, ""},
              {Part::kTimed, {7490811, 0}, 0, ""},
              {Part::kTimed, {7486811, 0}, 0, ""},
              {Part::kTimed, {7500000, 0}, 0, ""},
              {Part::kTimed, {7440000, 0}, 0, ""}},
             TimedLines(7500100, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 4, 0, 1, 0, 7501000}},
       ""},
      {"a restart to 0:00.012 after 57:13.441",
       Join({{{Part::kTimed, {3433341, -1}, 0, ""}, {Part::kTimed, {3433441, -1}, 0, ""}},
             {{Part::kTimed, {12, 0}, 0, ""}},
             TimedLines(1000, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 0, 5, 1, 900, 1900}},
       "tracestamp: trace.log: lines 1-2 are before the DSP clock restarted at line 3 and have "
       "no anchor; left unstamped\n"},
      {"a restart to 1:30.000 after 62:00.000",
       Join({TimedLines(3719000, 11, -1),
             {{Part::kTimed, {90000, 0}, 0, ""}},
             TimedLines(90100, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 0, 5, 1, 900, 91000}},
       "tracestamp: trace.log: lines 1-11 are before the DSP clock restarted at line 12 and have "
       "no anchor; left unstamped\n"},
      // The edges: from 0:04.000 two whole seconds back to 0:01.999 is less
      // than half as far from the zero, a restart; to 0:02.000, half, none.
      {"back to less than half the time before is a restart",
       Join({{{Part::kTimed, {4000, -1}, 0, ""}},
             {{Part::kTimed, {1999, 0}, 0, ""}},
             TimedLines(2000, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 0, 5, 1, 900, 2900}},
       "tracestamp: trace.log: line 1 is before the DSP clock restarted at line 2 and has no "
       "anchor; left unstamped\n"},
      {"back to half the time before is none",
       Join({{{Part::kTimed, {4000, 0}, 0, ""}},
             {{Part::kTimed, {2000, 0}, 0, ""}},
             TimedLines(2100, 10, 0),
             {AnchorLine(0)}}),
       {{7, 23, 0, 5, 1, 900, 3000}},
       ""},
  };
  for (const Shape& shape : shapes) {
    std::string trace, copy;
    MakeTrace(shape.parts, shape.anchors, shape.crlf, &trace, &copy);
    WriteWholeFile(PathOf("trace.log"), trace);
    for (const bool to_standard_output : {false, true}) {
      const std::string point =
          std::string(shape.name) + (to_standard_output ? ", -o -" : ", beside the trace");
      std::vector<std::string> arguments = {"--tz", "UTC", "--date", "--year", "2026", "trace.log"};
      if (to_standard_output) arguments.insert(arguments.end(), {"-o", "-"});
      std::string error_output;
      const ToolRun run = RunCapturingErrors(arguments, &error_output);
      EXPECT_EQ(run.exit_status, 0) << point;
      EXPECT_EQ(error_output, shape.error_output) << point;
      EXPECT_EQ(to_standard_output ? run.standard_output : ReadWholeFile(PathOf("trace.log.txt")),
                copy)
          << point;
    }
  }
}

// --check tells the zone and where it came from, each dump before the last
// with its anchor, each restart, the lines no anchor places, the first and
// last lines stamped with their offsets, and each change of the clocks
// between them: here Berlin's clocks going back, 03:00 summer time to
// 02:00, between two dumps.
TEST_F(EndToEndTest, ChecksEachDumpRestartAndChangeOfTheClocks) {
  const Anchor before_change = {10, 25, 1, 30, 1, 900, 1900};  // 23:30:01.900 UTC the day before
  // In the repeated hour: the later, 01:00:01.900 UTC, winter time.
  const Anchor after_change = {10, 25, 2, 0, 1, 900, 1900};
  std::string trace, copy;
  MakeTrace(Join({TimedLines(0, 20, 0),
                  {AnchorLine(0)},
                  TimedLines(300000, 20, -1),
                  TimedLines(0, 20, 1),
                  {AnchorLine(1)}}),
            {before_change, after_change}, {}, &trace, &copy);
  WriteWholeFile(PathOf("trace.log"), trace);
  const std::map<std::string, std::string> before = Snapshot();
  const ToolRun run = Run({"--check", "--year=2026", "--tz", "Europe/Berlin", "trace.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(
      run.standard_output,
      WithSystemLineEnds(
          "trace.log\n"
          "  zone:         Europe/Berlin, named by --tz\n"
          "  anchor:       line 62, byte 2208: Host trace dump timestamp is 10/25 "
          "02:00:01.900\n"
          "  anchor time:  2026-10-25 02:00:01.900, its year named by --year\n"
          "  anchor shown: it was shown twice, at +02:00 and then at +01:00, as the clocks went "
          "back; it is read at +01:00, the later moment (--earlier reads it at +02:00)\n"
          "  earlier dump: lines 1-21, its anchor at line 21, 2026-10-25 01:30:01.900\n"
          "    stamped:    2026-10-25 01:30:00.000 +02:00 to 2026-10-25 01:30:01.900 +02:00\n"
          "  last dump:    lines 22-62\n"
          "    stamped:    2026-10-25 02:00:00.000 +01:00 to 2026-10-25 02:00:01.900 +01:00\n"
          "  restart:      line 42\n"
          "  unstamped:    lines 22-41 are before the DSP clock restarted at line 42 and "
          "have no anchor\n"
          "  first timed:  2026-10-25 01:30:00.000 +02:00, line 1\n"
          "  last timed:   2026-10-25 02:00:01.900 +01:00, line 61\n"
          "  clocks:       changed at 2026-10-25 02:00:00.000 +01:00, from +02:00\n"
          "  timed lines:  60 of 62, 40 stamped, 20 left unstamped\n"
          "  line ends:    LF (62 LF, 0 CR LF)\n"));
  EXPECT_EQ(Snapshot(), before);
}

#ifndef _WIN32
// A trace large enough for the I/O thread, whose first dump only shows
// itself at its anchor, after the copy's first megabyte was written: the
// copy is written anew, and is whole.
TEST_F(EndToEndTest, WritesTheCopyAnewWhenTheI_OThreadHadStartedIt) {
  const UsingToolExecutable two_threads(TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE);
  const Anchor morning = {7, 22, 9, 0, 0, 0, 3599900};
  const Anchor midnight = {7, 23, 0, 0, 1, 900, 1900};
  // 36,000 lines of some 40 bytes: 1.4 MB.
  const std::vector<Part> parts =
      Join({TimedLines(0, 36000, 0), {AnchorLine(0)}, TimedLines(0, 20, 1), {AnchorLine(1)}});
  std::string trace, copy;
  MakeTrace(parts, {morning, midnight}, {}, &trace, &copy);
  WriteWholeFile(PathOf("trace.log"), trace);
  std::string error_output;
  const ToolRun run =
      RunCapturingErrors({"--tz", "UTC", "--date", "--year", "2026", "trace.log"}, &error_output);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(error_output, "");
  EXPECT_TRUE(ReadWholeFile(PathOf("trace.log.txt")) == copy);
}
#endif

// A dump of 60 timed lines, 100 ms apart from 0:00.000, and its anchor
// line naming `moment`: more than the 512 bytes in which the last anchor is
// looked for. With `stamp`, its copy instead: the stamp of each line is
// `stamp` and its seconds from the zero, "SS.mmm", then `offset`.
std::string DumpOf(const std::string& moment, const std::string& stamp = "",
                   const std::string& offset = "") {
  std::string dump;
  for (int i = 0; i < 60; ++i) {
    char seconds[16];
    snprintf(seconds, sizeof(seconds), "%02d.%03d", i / 10, i % 10 * 100);
    const std::string line = RelativeText(100 * static_cast<uint32_t>(i)) + " task\n";
    dump += stamp.empty() ? line : stamp + seconds + offset + " " + line;
  }
  return dump + "Host trace dump timestamp is " + moment + "\n";
}

// An earlier dump's anchor that the clocks showed twice is told with its
// line, and read at the later moment, as the last anchor is: here 02:30 in
// Berlin as the clocks went back, 01:30 UTC.
TEST_F(EndToEndTest, TellsAnEarlierAnchorTheClocksShowedTwiceWithItsLine) {
  WriteWholeFile(PathOf("trace.log"), DumpOf("10/25 02:30:05.900") + DumpOf("10/25 12:00:05.900"));
  const std::string copy =
      WithCrLf(DumpOf("10/25 02:30:05.900", "02:30:") + DumpOf("10/25 12:00:05.900", "12:00:"));
  for (const bool to_standard_output : {false, true}) {
    std::vector<std::string> arguments = {"--tz", "Europe/Berlin", "--year", "2026", "trace.log"};
    if (to_standard_output) arguments.insert(arguments.end(), {"-o", "-"});
    std::string error_output;
    const ToolRun run = RunCapturingErrors(arguments, &error_output);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(error_output,
              "tracestamp: trace.log: the anchor at line 61, its local time, 2026-10-25 "
              "02:30:05.900, was shown twice, at +02:00 and then at +01:00, as the clocks went "
              "back; it is read at +01:00, the later moment (--earlier reads it at +02:00)\n");
    EXPECT_EQ(to_standard_output ? run.standard_output : ReadWholeFile(PathOf("trace.log.txt")),
              copy);
  }
}

// Where an earlier dump's copy is not as long as the one its lines first
// got from the last anchor's zero (its stamps have an offset with seconds,
// as Berlin's before April 1893), or the last dump begins with a byte-order
// mark, whose line after is judged without it, the copy is written anew
// dump by dump, and is whole.
TEST_F(EndToEndTest, WritesTheCopyAnewWhereAnEarlierDumpsCopyIsNotAsLong) {
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    std::string trace;
    std::vector<std::string> arguments;
    std::string copy;
  } cases[] = {
      {DumpOf("3/31 12:00:05.900") + DumpOf("4/2 12:00:05.900"),
       {"--iso", "--tz", "Europe/Berlin", "--year", "1893"},
       DumpOf("3/31 12:00:05.900", "1893-03-31T12:00:", "+00:53:28") +
           DumpOf("4/2 12:00:05.900", "1893-04-02T12:00:", "+01:00")},
      {DumpOf("7/22 10:00:05.900") + mark + DumpOf("7/22 19:00:05.900"),
       {"--tz", "UTC", "--year", "2026"},
       DumpOf("7/22 10:00:05.900", "10:00:") + mark + DumpOf("7/22 19:00:05.900", "19:00:")},
  };
  for (const auto& c : cases) {
    WriteWholeFile(PathOf("trace.log"), c.trace);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("trace.log");
    std::string error_output;
    const ToolRun run = RunCapturingErrors(arguments, &error_output);
    EXPECT_EQ(run.exit_status, 0) << arguments[0];
    EXPECT_EQ(error_output, "") << arguments[0];
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(c.copy)) << arguments[0];
  }
}

// An earlier dump whose zero lies before 1601 in the zone's time is left
// unstamped and told, west of UTC (New York) as east of it, where it lies
// before 1601 in UTC too; the dumps after it are stamped, status 0.
TEST_F(EndToEndTest, LeavesAnEarlierDumpBefore1601UnstampedOnEitherSideOfUtc) {
  // The first anchor before the last 512 bytes, so that it ends a dump.
  std::string second_dump, second_copy;
  for (int i = 0; i < 20; ++i) {
    second_dump += " 5:00.000 a line of the second dump, of 50 bytes\n";
    second_copy += "11:55:00.000  5:00.000 a line of the second dump, of 50 bytes\n";
  }
  const std::string first_dump =
      " 0:00.000 first\n"
      " 90:00.000 ninety minutes on\n"
      "Host trace dump timestamp is 1/1 1:00:00.000\n";
  const std::string last_lines =
      " 10:00.000 before the last anchor\n"
      "Host trace dump timestamp is 1/2 12:00:00.000\n";
  WriteWholeFile(PathOf("trace.log"), first_dump + second_dump + last_lines);
  for (const char* const zone : {"America/New_York", "Asia/Tokyo"}) {
    std::string error_output;
    const ToolRun run =
        RunCapturingErrors({"--tz", zone, "--year", "1601", "-o", "-", "trace.log"}, &error_output);
    EXPECT_EQ(run.exit_status, 0) << zone;
    EXPECT_EQ(error_output,
              "tracestamp: trace.log: lines 1-3 are a dump whose anchor, at line 3, puts its "
              "relative times before the year 1601; left unstamped\n")
        << zone;
    EXPECT_EQ(run.standard_output,
              WithCrLf(first_dump + second_copy + "12:00:00.000 " + last_lines))
        << zone;
  }
}

}  // namespace
