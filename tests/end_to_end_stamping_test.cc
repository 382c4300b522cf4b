// The real executable, run in a fresh folder: the copies it writes, the
// times it stamps and the year it reads from the trace's file.
#include "end_to_end.h"

namespace {

TEST_F(EndToEndTest, StampsTheTraceAndPrintsNothing) {
  WriteWholeFile(PathOf("trace.log"), kTrace);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

struct SuccessCase {
  const char* name;
  std::string source;
  std::string destination;  // LF line ends, each written as CR LF
};

// How lines are stamped is the stamping pass's unit table; here, only what
// joins the anchor search to the pass in a real run.
TEST_F(EndToEndTest, StampsEveryTimedLineFromTheAnchorsTime) {
  const SuccessCase cases[] = {
      {"timed lines after the anchor, past midnight",
       " 10:00.000 a\nHost trace dump timestamp is 12/31 23:59:59.999\n 10:00.001 b\n",
       "23:59:59.999  10:00.000 a\nHost trace dump timestamp is 12/31 23:59:59.999\n"
       "00:00:00.000  10:00.001 b\n"},
      {"the anchor as the last line, without a line feed",
       " 10:00.000 a\n" + kAnchor.substr(0, kAnchor.size() - 1),
       "19:16:16.500  10:00.000 a\n" + kAnchor.substr(0, kAnchor.size() - 1)},
  };
  for (const SuccessCase& c : cases) {
    WriteWholeFile(PathOf("trace.log"), c.source);
    const ToolRun run = Run({"trace.log"});
    EXPECT_EQ(run.standard_output, "") << c.name;
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(c.destination)) << c.name;
  }
}

TEST_F(EndToEndTest, OverwritesAnExistingDestination) {
  WriteWholeFile(PathOf("trace.log"), kTrace);
  WriteWholeFile(PathOf("trace.log.txt"), std::string(10000, 'o'));
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
}

// --keep-time gives the copy its trace's modification time, to the file
// system's precision, wherever the copy goes; without it the copy is as
// new as its writing. A copy on standard output has no time to keep.
TEST_F(EndToEndTest, KeepsTheTracesTimeWhenAsked) {
  WriteWholeFile(PathOf("trace.log"), kTrace);
  fs::create_directory(PathFromUtf8(PathOf("out")));
  const fs::path trace = PathFromUtf8(PathOf("trace.log"));
  // Five years back, and a fraction of a second: no copy is written then.
  const fs::file_time_type written = fs::last_write_time(trace) - std::chrono::hours(24 * 365 * 5) +
                                     std::chrono::microseconds(123457);
  fs::last_write_time(trace, written);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--keep-time", "trace.log"},
        std::vector<std::string>{"trace.log", "--keep-time", "--output-dir", "out"},
        std::vector<std::string>{"--keep-time", "-o", "kept.txt", "trace.log"}}) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.exit_status, 0) << arguments[1];
    EXPECT_EQ(run.standard_output, "") << arguments[1];
  }
  for (const char* copy : {"trace.log.txt", "out/trace.log.txt", "kept.txt"}) {
    EXPECT_EQ(ReadWholeFile(PathOf(copy)), kStampedTrace) << copy;
    EXPECT_EQ(fs::last_write_time(PathFromUtf8(PathOf(copy))), fs::last_write_time(trace)) << copy;
  }
  const ToolRun plain = Run({"trace.log"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_GT(fs::last_write_time(PathFromUtf8(PathOf("trace.log.txt"))),
            written + std::chrono::hours(24));
  const ToolRun to_output = Run({"--keep-time", "-o", "-", "trace.log"});
  EXPECT_EQ(to_output.exit_status, 0);
  EXPECT_EQ(to_output.standard_output, kStampedTrace);
}

// Each trace is a run of its own: one that fails, in the middle, stops none
// of the others, and its one line names it.
TEST_F(EndToEndTest, StampsEachTraceGivenAndNamesTheOnesThatFail) {
  WriteWholeFile(PathOf("a.log"), kTrace);
  WriteWholeFile(PathOf("no-anchor.log"), " 1:00.000 a\n");
  WriteWholeFile(PathOf("c.log"), kTrace);
  const ToolRun run = Run({"a.log", "missing.log", "no-anchor.log", "ab", "c.log"});
  EXPECT_EQ(run.standard_output,
            WithCrLf("missing.log: Failed to open source file!\n"
                     "no-anchor.log: Failed to parse DSP trace start time stamp!\n"
                     "ab: Invalid file name!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(PathOf("a.log.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("c.log.txt")), kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("no-anchor.log.txt")));
  const ToolRun all_good = Run({"a.log", "c.log"});
  EXPECT_EQ(all_good.standard_output, "");
  EXPECT_EQ(all_good.exit_status, 0);
}

TEST_F(EndToEndTest, CopiesA10MegabyteLineInPiecesAndStampsTheLinesAfterIt) {
  const std::string long_line = " 0:00.000" + std::string(10 << 20, 'x') + "\n";
  WriteWholeFile(PathOf("trace.log"), long_line + kTrace);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  // Only the line's first piece begins a line, so only it is stamped.
  EXPECT_TRUE(ReadWholeFile(PathOf("trace.log.txt")) ==
              "19:06:16.500 " + WithCrLf(long_line) + kStampedTrace);
}

TEST_F(EndToEndTest, AcceptsAThreeCharacterName) {
  WriteWholeFile(PathOf("a.b"), kTrace);
  const ToolRun run = Run({"a.b"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("a.b.txt")), kStampedTrace);
}

// The anchor names no year: it is in the latest year that puts it no more
// than a day after the trace was last written, or in the year --year names.
// Only --date shows the year, but a 29 February anchor needs one to exist.
TEST_F(EndToEndTest, DatesTheAnchorByTheTracesFileTimeOrTheYearNamed) {
  // Noon UTC, so that no time zone moves them to another day.
  constexpr int64_t k15January2027 = 1800014400;
  constexpr int64_t k10March2029 = 1867838400;
  const std::string leap_anchor = "Host trace dump timestamp is 2/29 19:16:16.500\n";
  const std::string leap_trace = " 0:00.000 first\n 10:00.000 last entry\n" + leap_anchor;
  const std::string lines = "19:06:16.500  0:00.000 first\n";
  const std::string last_line = "19:16:16.500  10:00.000 last entry\n";
  constexpr int64_t k14December2026Noon = 1797249600;
  const std::string noon_anchor = "Host trace dump timestamp is 12/15 12:0:0.400\n";
  const std::string noon_trace = " 10:00.000 last entry\n" + noon_anchor;
  const std::string noon_lines = "12:00:00.400  10:00.000 last entry\n";
  const struct {
    const char* name;
    std::string trace;
    int64_t written;
    std::vector<std::string> options;
    std::string copy;  // LF line ends; empty when the run fails
    int written_milliseconds = 0;
  } cases[] = {
      {"July of the year before the file's",
       kTrace,
       k15January2027,
       {"--date"},
       "2026-07-22 " + lines + "2026-07-22 " + last_line + kAnchor},
      {"29 February in a common year",
       leap_trace,
       k10March2029,
       {},
       lines + last_line + leap_anchor},
      {"29 February in a common year, dated",
       leap_trace,
       k10March2029,
       {"--date"},
       "2028-02-29 " + lines + "2028-02-29 " + last_line + leap_anchor},
      {"--year names it",
       kTrace,
       k15January2027,
       {"--date", "--year", "2031"},
       "2031-07-22 " + lines + "2031-07-22 " + last_line + kAnchor},
      {"--year names a leap year",
       leap_trace,
       k10March2029,
       {"--year=2024"},
       lines + last_line + leap_anchor},
      {"--year names a common year for 29 February", leap_trace, k10March2029, {"--year=2027"}, ""},
      // A day after the file's time, to the millisecond: 0.1 s before it
      // is within, 0.1 s after it is not, and goes to the year before.
      {"a day after the file's time with its fraction",
       noon_trace,
       k14December2026Noon,
       {"--date"},
       "2026-12-15 " + noon_lines + noon_anchor,
       500},
      {"past a day after the file's time with its fraction",
       noon_trace,
       k14December2026Noon,
       {"--date"},
       "2025-12-15 " + noon_lines + noon_anchor,
       300},
  };
  for (const auto& c : cases) {
    fs::remove(PathFromUtf8(PathOf("trace.log.txt")));
    WriteWholeFile(PathOf("trace.log"), c.trace);
    SetModificationTime(PathOf("trace.log"), c.written, c.written_milliseconds);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("trace.log");
    const ToolRun run = Run(arguments);
    if (c.copy.empty()) {
      EXPECT_EQ(run.standard_output, WithCrLf(" Failed to parse DSP trace start time stamp!\n"))
          << c.name;
      EXPECT_EQ(run.exit_status, 1) << c.name;
      EXPECT_FALSE(FileExists(PathOf("trace.log.txt"))) << c.name;
    } else {
      EXPECT_EQ(run.standard_output, "") << c.name;
      EXPECT_EQ(run.exit_status, 0) << c.name;
      EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(c.copy)) << c.name;
    }
  }
}

// Each line is stamped as the host's clock showed it, by the zone's rules
// at that moment, across a change of the clocks too, whatever the zone of
// the machine that stamps once --tz names the host's. The moments below are
// worked out by hand from the zones' offsets: Berlin one hour ahead of UTC,
// two in summer time (from 29 March 2026 01:00 UTC to 25 October 01:00
// UTC); New York five hours behind, four in summer time (to 1 November
// 06:00 UTC); Kolkata five and a half ahead all year; Lord Howe Island ten
// and a half ahead, eleven in its half-hour summer time (to 4 April 15:00
// UTC).
TEST_F(EndToEndTest, StampsEachLineAsTheClockShowedItAcrossAChangeOfTheClocks) {
  const std::string lines[] = {" 0:00.000 a", " 30:00.000 b", " 60:00.000 c"};
  const struct {
    const char* name;
    const char* zone;
    std::string anchor;    // of the last line, 60 minutes after the first
    std::string date;      // of every line
    std::string utc_date;  // of every line in UTC, where it is another
    const char* times[3];
    const char* offsets[3];
    const char* utc_times[3];
  } cases[] = {
      {"Berlin, the clocks going back",
       "Europe/Berlin",
       "10/25 02:30:00.000",
       "2026-10-25",
       "",
       {"02:30:00.000", "02:00:00.000", "02:30:00.000"},
       {"+02:00", "+01:00", "+01:00"},
       {"00:30:00.000", "01:00:00.000", "01:30:00.000"}},
      {"Berlin, the clocks going forward",
       "Europe/Berlin",
       "3/29 03:30:00.000",
       "2026-03-29",
       "",
       {"01:30:00.000", "03:00:00.000", "03:30:00.000"},
       {"+01:00", "+02:00", "+02:00"},
       {"00:30:00.000", "01:00:00.000", "01:30:00.000"}},
      // The anchor inside the repeated hour is its later time, 01:45 UTC:
      // 00:45 UTC is 02:45 in summer time, 01:15 UTC 02:15 in winter time.
      {"Berlin, a trace inside the repeated hour",
       "Europe/Berlin",
       "10/25 02:45:00.000",
       "2026-10-25",
       "",
       {"02:45:00.000", "02:15:00.000", "02:45:00.000"},
       {"+02:00", "+01:00", "+01:00"},
       {"00:45:00.000", "01:15:00.000", "01:45:00.000"}},
      {"New York, the clocks going back",
       "America/New_York",
       "11/1 01:30:00.000",
       "2026-11-01",
       "",
       {"01:30:00.000", "01:00:00.000", "01:30:00.000"},
       {"-04:00", "-05:00", "-05:00"},
       {"05:30:00.000", "06:00:00.000", "06:30:00.000"}},
      {"Kolkata, half an hour in its offset",
       "Asia/Kolkata",
       "7/22 19:16:16.500",
       "2026-07-22",
       "",
       {"18:16:16.500", "18:46:16.500", "19:16:16.500"},
       {"+05:30", "+05:30", "+05:30"},
       {"12:46:16.500", "13:16:16.500", "13:46:16.500"}},
      {"Lord Howe Island, a summer time of half an hour ending",
       "Australia/Lord_Howe",
       "4/5 02:00:00.000",
       "2026-04-05",
       "2026-04-04",
       {"01:30:00.000", "01:30:00.000", "02:00:00.000"},
       {"+11:00", "+10:30", "+10:30"},
       {"14:30:00.000", "15:00:00.000", "15:30:00.000"}},
      {"UTC",
       "UTC",
       "12/31 23:59:59.999",
       "2026-12-31",
       "",
       {"22:59:59.999", "23:29:59.999", "23:59:59.999"},
       {"+00:00", "+00:00", "+00:00"},
       {"22:59:59.999", "23:29:59.999", "23:59:59.999"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& line : lines) trace += line + "\n";
    const std::string anchor_line = "Host trace dump timestamp is " + c.anchor + "\n";
    WriteWholeFile(PathOf("trace.log"), trace + anchor_line);
    const std::string utc_date = c.utc_date.empty() ? c.date : c.utc_date;
    // Each form, and how it writes the i-th line's moment.
    const struct {
      const char* option;
      std::function<std::string(int)> prefix;
    } forms[] = {
        {nullptr, [&](int i) { return std::string(c.times[i]) + " "; }},
        {"--date", [&](int i) { return c.date + " " + c.times[i] + " "; }},
        {"--iso", [&](int i) { return c.date + "T" + c.times[i] + c.offsets[i] + " "; }},
        {"--utc", [&](int i) { return utc_date + "T" + c.utc_times[i] + "Z "; }},
    };
    // The zone named by --tz, with the machine that stamps in another zone
    // and in UTC; and, where TZ sets it, the machine in the host's zone.
    const struct {
      bool named;
      const char* machine_zone;  // TZ, or null to leave it as it is
    } runs[] = {
        {true, std::string(c.zone) == "Europe/Berlin" ? "America/New_York" : "Europe/Berlin"},
        {true, "UTC"},
#ifndef _WIN32
        {false, c.zone},
#endif
    };
    for (const auto& form : forms) {
      for (const auto& way : runs) {
        std::vector<std::string> arguments = {"--year", "2026", "trace.log"};
        if (form.option != nullptr) arguments.push_back(form.option);
        if (way.named) arguments.insert(arguments.end(), {"--tz", c.zone});
        const std::string machine_zone = way.machine_zone;
        const ToolRun run = RunTool(arguments, folder_, [machine_zone] {
#ifdef _WIN32
          (void)machine_zone;
#else
          setenv("TZ", machine_zone.c_str(), 1);
#endif
        });
        std::string expected;
        for (int i = 0; i < 3; ++i) expected += form.prefix(i) + lines[i] + "\n";
        const std::string point = std::string(c.name) + ", " +
                                  (form.option != nullptr ? form.option : "time only") +
                                  (way.named ? ", --tz" : ", TZ") + ", machine in " + machine_zone;
        EXPECT_EQ(run.standard_output, "") << point;
        EXPECT_EQ(run.exit_status, 0) << point;
        EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(expected + anchor_line))
            << point;
      }
    }
  }
}

// Offsets with seconds, as zones had before standard time: --iso names
// the same instant as --utc, to the second. Monrovia was 44 minutes and
// 30 seconds behind UTC until 1972.
TEST_F(EndToEndTest, WritesAnOffsetWithSecondsWhereTheZoneHadOne) {
  const std::string anchor = "Host trace dump timestamp is 7/1 12:00:00.000\n";
  WriteWholeFile(PathOf("trace.log"), " 0:00.000 a\n" + anchor);
  const struct {
    const char* option;
    std::string stamp;
  } forms[] = {
      {"--iso", "1971-07-01T12:00:00.000-00:44:30 "},
      {"--utc", "1971-07-01T12:44:30.000Z "},
  };
  for (const auto& form : forms) {
    const ToolRun run =
        Run({"--tz", "Africa/Monrovia", "--year", "1971", form.option, "trace.log"});
    EXPECT_EQ(run.exit_status, 0) << form.option;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")),
              WithCrLf(form.stamp + " 0:00.000 a\n" + anchor))
        << form.option;
  }
}

// The first and last moments a stamp can name, 1601-01-01 00:00:00.000 and
// 9999-12-31 23:59:59.999, hold in the zone's time for the forms that
// write it and in UTC for all: a line a millisecond beyond, in a zone west
// or east of UTC, fails the run, never clamped to the edge nor wrapped
// around. New York kept its local mean time, 4:56:02 behind UTC, until
// 1883, and is five hours behind in winter by its rule now; Tokyo's was
// 9:18:59 ahead, and is nine.
TEST_F(EndToEndTest, StampsTheCalendarsEdgesAndRefusesWhatLiesBeyond) {
  const std::string lines = " 0:00.000 a\n 0:00.001 b\n";
  constexpr char kBefore[] = "its relative times reach back before the year 1601";
  constexpr char kPast[] = "its relative times reach past the year 9999";
  const struct {
    const char* name;
    const char* zone;
    const char* year;
    std::string anchor;  // b's time
    std::string after;   // lines after the anchor
    // Each line's stamp with --date, then with --utc; or why the run fails.
    std::vector<std::string> dated;
    const char* dated_refusal;
    std::vector<std::string> utc;
    const char* utc_refusal;
  } cases[] = {
      {"the first moment, west",
       "America/New_York",
       "1601",
       "1/1 00:00:00.001",
       "",
       {"1601-01-01 00:00:00.000", "1601-01-01 00:00:00.001"},
       nullptr,
       {"1601-01-01T04:56:02.000Z", "1601-01-01T04:56:02.001Z"},
       nullptr},
      // In UTC it is no edge.
      {"a millisecond before it, west",
       "America/New_York",
       "1601",
       "1/1 00:00:00.000",
       "",
       {},
       kBefore,
       {"1601-01-01T04:56:01.999Z", "1601-01-01T04:56:02.000Z"},
       nullptr},
      {"the first moment, east",
       "Asia/Tokyo",
       "1601",
       "1/1 09:18:59.001",
       "",
       {"1601-01-01 09:18:59.000", "1601-01-01 09:18:59.001"},
       nullptr,
       {"1601-01-01T00:00:00.000Z", "1601-01-01T00:00:00.001Z"},
       nullptr},
      {"a millisecond before it, east",
       "Asia/Tokyo",
       "1601",
       "1/1 09:18:59.000",
       "",
       {},
       kBefore,
       {},
       kBefore},
      {"the last moment, west",
       "America/New_York",
       "9999",
       "12/31 18:59:59.999",
       "",
       {"9999-12-31 18:59:59.998", "9999-12-31 18:59:59.999"},
       nullptr,
       {"9999-12-31T23:59:59.998Z", "9999-12-31T23:59:59.999Z"},
       nullptr},
      {"a millisecond after it, west",
       "America/New_York",
       "9999",
       "12/31 18:59:59.999",
       " 0:00.002 c\n",
       {},
       kPast,
       {},
       kPast},
      {"the last moment, east",
       "Asia/Tokyo",
       "9999",
       "12/31 23:59:59.999",
       "",
       {"9999-12-31 23:59:59.998", "9999-12-31 23:59:59.999"},
       nullptr,
       {"9999-12-31T14:59:59.998Z", "9999-12-31T14:59:59.999Z"},
       nullptr},
      {"a millisecond after it, east",
       "Asia/Tokyo",
       "9999",
       "12/31 23:59:59.999",
       " 0:00.002 c\n",
       {},
       kPast,
       {"9999-12-31T14:59:59.998Z", "9999-12-31T14:59:59.999Z", "9999-12-31T15:00:00.000Z"},
       nullptr},
  };
  for (const auto& c : cases) {
    const std::string anchor = "Host trace dump timestamp is " + c.anchor + "\n";
    const std::string trace = lines + anchor + c.after;
    for (const bool dated : {true, false}) {
      WriteWholeFile(PathOf("trace.log"), trace);
      fs::remove(PathFromUtf8(PathOf("trace.log.txt")));
      std::string error_output;
      const ToolRun run = RunCapturingErrors(
          {"--tz", c.zone, "--year", c.year, dated ? "--date" : "--utc", "trace.log"},
          &error_output);
      const std::string point = std::string(c.name) + (dated ? ", --date" : ", --utc");
      const char* const refusal = dated ? c.dated_refusal : c.utc_refusal;
      if (refusal != nullptr) {
        EXPECT_EQ(run.exit_status, 1) << point;
        EXPECT_EQ(run.standard_output, WithCrLf(" Failed to parse DSP trace start time stamp!\n"))
            << point;
        EXPECT_EQ(error_output, std::string("tracestamp: trace.log: ") + refusal + "\n") << point;
        EXPECT_FALSE(FileExists(PathOf("trace.log.txt"))) << point;
        continue;
      }
      const std::vector<std::string>& stamps = dated ? c.dated : c.utc;
      std::string expected = stamps[0] + "  0:00.000 a\n" + stamps[1] + "  0:00.001 b\n" + anchor;
      if (stamps.size() > 2) expected += stamps[2] + "  0:00.002 c\n";
      EXPECT_EQ(run.exit_status, 0) << point << ": " << error_output;
      EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(expected)) << point;
    }
  }
}

// The example that ships with the project, stamped as the README shows it.
TEST_F(EndToEndTest, StampsTheShippedExample) {
  const std::string example = ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log");
  ASSERT_FALSE(example.empty());
  WriteWholeFile(PathOf("trace.log"), example);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")),
            ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log.stamped"));
}

// An anchor whose local time the zone's clocks showed twice (they went
// back) or never (they went forward past it) is read as the later moment,
// or with --earlier the earlier, and one line on standard error names both
// readings and the one taken; the status stays 0. The moments are worked
// out here from the zones' rules for 2026 alone: Berlin changes at 01:00
// UTC on 29 March and 25 October, New York at 07:00 UTC on 8 March and at
// 06:00 UTC on 1 November.
TEST_F(EndToEndTest, ReadsAnAnchorAtAChangeOfTheClocksAsAskedAndSaysSo) {
  const struct {
    const char* zone;
    const char* anchor;      // month/day hour:minute, local
    const char* later;       // the anchor's moment in UTC, read as the later
    const char* earlier;     // and as the earlier
    const char* shown;       // the words for how it was shown; empty for once
    const char* offsets[2];  // the later reading's offset, the earlier's
  } cases[] = {
      {"Europe/Berlin",
       "10/25 02:30",
       "2026-10-25T01:30:00.000Z",
       "2026-10-25T00:30:00.000Z",
       "was shown twice, at +02:00 and then at +01:00, as the clocks went back",
       {"+01:00", "+02:00"}},
      {"Europe/Berlin",
       "3/29 02:30",
       "2026-03-29T01:30:00.000Z",
       "2026-03-29T00:30:00.000Z",
       "was never shown: the clocks went from +01:00 to +02:00 past it",
       {"+01:00", "+02:00"}},
      {"America/New_York",
       "11/1 01:30",
       "2026-11-01T06:30:00.000Z",
       "2026-11-01T05:30:00.000Z",
       "was shown twice, at -04:00 and then at -05:00, as the clocks went back",
       {"-05:00", "-04:00"}},
      {"America/New_York",
       "3/8 02:30",
       "2026-03-08T07:30:00.000Z",
       "2026-03-08T06:30:00.000Z",
       "was never shown: the clocks went from -05:00 to -04:00 past it",
       {"-05:00", "-04:00"}},
      {"Europe/Berlin",
       "10/25 03:30",
       "2026-10-25T02:30:00.000Z",
       "2026-10-25T02:30:00.000Z",
       "",
       {"", ""}},
  };
  for (const auto& c : cases) {
    const std::string anchor_line =
        std::string("Host trace dump timestamp is ") + c.anchor + ":00.000";
    WriteWholeFile(PathOf("trace.log"), " 10:00.000 last\n" + anchor_line + "\n");
    for (const bool earlier : {false, true}) {
      const std::string point =
          std::string(c.zone) + " " + c.anchor + (earlier ? ", --earlier" : "");
      std::vector<std::string> arguments = {"--tz",  c.zone, "--year", "2026",
                                            "--utc", "-o",   "-",      "trace.log"};
      if (earlier) arguments.insert(arguments.begin(), "--earlier");
      std::string error_output;
      const ToolRun run = RunCapturingErrors(arguments, &error_output);
      EXPECT_EQ(run.exit_status, 0) << point;
      EXPECT_EQ(run.standard_output, WithCrLf(std::string(earlier ? c.earlier : c.later) +
                                              "  10:00.000 last\n" + anchor_line + "\n"))
          << point;
      std::string said;
      if (c.shown[0] != '\0') {
        const std::string date = std::string(c.later).substr(0, 10);
        const std::string time = std::string(c.anchor).substr(std::string(c.anchor).find(' ') + 1);
        said = "tracestamp: trace.log: its anchor's local time, " + date + " " + time +
               ":00.000, " + c.shown + "; " +
               (earlier ? std::string("it is read at ") + c.offsets[1] +
                              ", the earlier moment, as --earlier asks"
                        : std::string("it is read at ") + c.offsets[0] +
                              ", the later moment (--earlier reads it at " + c.offsets[1] + ")") +
               "\n";
      }
      EXPECT_EQ(error_output, said) << point;
    }
  }
}

}  // namespace
