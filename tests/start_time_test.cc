// Finding the trace's start time from the anchor in its last 512 bytes.
#include "start_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "memory_streams.h"
#include "test_files.h"
#include "test_times.h"

namespace {

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";

// Timed lines of `size` bytes in all, to stand ahead of a trace's tail.
std::string Filler(size_t size) {
  std::string filler;
  for (int i = 0; filler.size() < size; ++i) {
    filler += " 0:" + std::to_string(i % 60) + ".000 an earlier entry of the trace\n";
  }
  filler.resize(size);
  filler.back() = '\n';
  return filler;
}

struct StartCase {
  const char* name;
  std::string trace;
  int year;
  CalendarTime start;  // year 0: no start time is found
};

const CalendarTime kNone{};
const CalendarTime kTenMinutesBefore = MakeTime(2026, 7, 22, 19, 6, 16, 500);

const char* Describe(AnchorStatus status) {
  switch (status) {
    case AnchorStatus::kFound:
      return "found";
    case AnchorStatus::kReadFailed:
      return "read failed";
    case AnchorStatus::kSourceGotShorter:
      return "got shorter";
    case AnchorStatus::kNoAnchor:
      return "no anchor";
    case AnchorStatus::kNoSuchMoment:
      return "no such moment";
    case AnchorStatus::kBeforeFirstDay:
      return "before the first day";
    case AnchorStatus::kNoLineBefore:
      return "no line before";
    case AnchorStatus::kLineBeforeTooLong:
      return "line before too long";
    case AnchorStatus::kNoRelativeTime:
      return "no relative time";
  }
  return "?";
}

std::string Describe(const CalendarTime& t) {
  if (t.year == 0) return "no start time";
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.milliseconds);
  return text;
}

class FindTraceStartTimeTest : public ::testing::Test {
 protected:
  // Runs the search on `trace` last written on 13 December of `year`; gives
  // the start time, or why the search failed.
  std::string FindStart(const std::string& trace, int year) {
    return FindStartIn(trace, AnchorYearUpTo(MakeTime(year, 12, 13, 10, 0, 0, 0)));
  }

  // The same, with the anchor's year as `year` gives.
  std::string FindStartIn(const std::string& trace, const AnchorYear& year) {
    MemorySource memory = {trace};
    InitTextReader(reader_.get(), SourceOf(&memory));
    const AnchorStatus status = FindTraceStartTime(
        reader_.get(), static_cast<int64_t>(trace.size()), year, UtcZone(), false, anchor_.get());
    std::string result = Describe(status);
    if (status == AnchorStatus::kFound) {
      CalendarTime start{};
      EXPECT_TRUE(TicksToCalendarTime(anchor_->start_time, &start));
      result = Describe(start);
    }
    return result;
  }

  std::unique_ptr<TextReader> reader_ = std::make_unique<TextReader>();
  std::unique_ptr<TraceAnchor> anchor_ = std::make_unique<TraceAnchor>();
};

TEST_F(FindTraceStartTimeTest, FindsTheStartFromTheAnchorAndTheLineBeforeIt) {
  const StartCase cases[] = {
      {"anchor after a timed line", Filler(3000) + " 10:00.000 last entry\n" + kAnchor, 2026,
       kTenMinutesBefore},
      {"the same with CR LF", WithCrLf(Filler(3000) + " 10:00.000 last entry\n" + kAnchor), 2026,
       kTenMinutesBefore},
      {"the anchor is the last line, without a line feed",
       Filler(3000) + " 10:00.000\n" + kAnchor.substr(0, kAnchor.size() - 1), 2026,
       kTenMinutesBefore},
      {"timed lines after the anchor", Filler(3000) + " 10:00.000\n" + kAnchor + Filler(300), 2026,
       kTenMinutesBefore},
      {"the year comes from the file's time", Filler(3000) + " 10:00.000\n" + kAnchor, 2031,
       MakeTime(2031, 7, 22, 19, 6, 16, 500)},
      {"a relative time longer than the time of day", Filler(900) + " 1200:00.000\n" + kAnchor,
       2026, MakeTime(2026, 7, 21, 23, 16, 16, 500)},
      {"minus one minute counts as 65535", Filler(900) + " -1:00.000\n" + kAnchor, 2026,
       MakeTime(2026, 6, 7, 7, 1, 16, 500)},
      {"milliseconds .5 are 5", " 10:00.000\nHost trace dump timestamp is 7/22 19:16:16.5\n", 2026,
       MakeTime(2026, 7, 22, 19, 6, 16, 5)},
      {"the leap day in a leap year", " 0:00.001\nHost trace dump timestamp is 2/29 00:00:00.001\n",
       2024, MakeTime(2024, 2, 29, 0, 0, 0, 0)},
      {"a source shorter than the window", "header line\n 1:00.000 x\n 10:00.000 y\n" + kAnchor,
       2026, kTenMinutesBefore},
      {"the first of two anchors",
       Filler(900) + " 10:00.000\n" + kAnchor +
           " 0:00.000\nHost trace dump timestamp is 1/1 0:0:0.0\n",
       2026, kTenMinutesBefore},
      {"five fields are no anchor",
       Filler(900) + " 9:00.000\nHost trace dump timestamp is 7/22 19:16:16\n 10:00.000\n" +
           kAnchor,
       2026, kTenMinutesBefore},
      {"blanks and tabs between the words",
       " 10:00.000\nHost   trace\tdump  timestamp\t is\t7/22\t19:16:16.500\n", 2026,
       kTenMinutesBefore},
      {"no blanks between the words", " 10:00.000\nHosttracedumptimestampis7/22 19:16:16.500\n",
       2026, kTenMinutesBefore},
      {"a line before the anchor without a blank", Filler(900) + "5:00.000 text\n" + kAnchor, 2026,
       MakeTime(2026, 7, 22, 19, 11, 16, 500)},
      {"an end-of-text byte long before the window",
       std::string(1, 0x1A).append(Filler(3000)) + " 10:00.000\n" + kAnchor, 2026,
       kTenMinutesBefore},
      // The window starts at the "2" of "12": the line before the anchor is
      // still read from its start, as twelve minutes, not two.
      {"the line before the anchor begins before the window",
       Filler(3000) + " 12:00.000 " + std::string(455, 'y') + "\n" + kAnchor, 2026,
       MakeTime(2026, 7, 22, 19, 4, 16, 500)},
      {"end-of-text bytes in the window, and right after the anchor",
       Filler(900) + "\x1A\n 10:00.000 \x1A\n" + kAnchor + "\x1A", 2026, kTenMinutesBefore},
      {"a byte-order mark before a timed first line", "\xEF\xBB\xBF 10:00.000\n" + kAnchor, 2026,
       kTenMinutesBefore},
      {"a byte-order mark before an untimed first line",
       "\xEF\xBB\xBFheader\n 10:00.000\n" + kAnchor, 2026, kTenMinutesBefore},
      {"a byte-order mark before a first line that begins before the window",
       "\xEF\xBB\xBF 12:00.000 " + std::string(1200, 'y') + "\n" + kAnchor, 2026,
       MakeTime(2026, 7, 22, 19, 4, 16, 500)},
      {"that line is the source's first", " 12:00.000 " + std::string(1200, 'y') + "\n" + kAnchor,
       2026, MakeTime(2026, 7, 22, 19, 4, 16, 500)},
      // The window begins inside a line too long to find the start of: what
      // looks like an anchor there is only the tail of that line.
      // The window starts 20 bytes before the end of the first anchor line.
      {"an anchor that begins before the window is passed over",
       Filler(900) + " 9:00.000\n" + kAnchor + " 10:00.000\n" + kAnchor + std::string(433, 'z') +
           "\n",
       2026, kTenMinutesBefore},
      {"an anchor-like cut line is passed over",
       std::string(3000, 'x') + kAnchor.substr(0, kAnchor.size() - 1) + std::string(100, 'z') +
           "\n 10:00.000\n" + kAnchor + std::string(306, '-') + "\n",
       2026, kTenMinutesBefore},
  };
  for (const StartCase& c : cases) {
    EXPECT_EQ(FindStart(c.trace, c.year), Describe(c.start)) << c.name;
  }
}

// Each failure says why: the reason the user is told.
TEST_F(FindTraceStartTimeTest, FailsWithoutAUsableAnchorAndSaysWhy) {
  const struct {
    const char* name;
    std::string trace;
    const char* why;
  } cases[] = {
      {"no anchor", Filler(3000), "no anchor"},
      {"an empty source", "", "no anchor"},
      {"month 13", " 10:00.000\nHost trace dump timestamp is 13/22 19:16:16.500\n",
       "no such moment"},
      {"milliseconds 1000", " 10:00.000\nHost trace dump timestamp is 7/22 19:16:16.1000\n",
       "no such moment"},
      {"the anchor is the first line", kAnchor + " 10:00.000\n", "no line before"},
      {"an empty line before the anchor", Filler(900) + " 10:00.000\n\n" + kAnchor,
       "no relative time"},
      {"the line before the anchor is no relative time", Filler(900) + " 10:00\n" + kAnchor,
       "no relative time"},
      {"the first anchor fails and the second is not tried",
       Filler(900) + " 10:00.000\nHost trace dump timestamp is 13/22 19:16:16.500\n 10:00.000\n" +
           kAnchor,
       "no such moment"},
      {"a blank before Host", Filler(900) + " 10:00.000\n " + kAnchor, "no anchor"},
      {"the anchor lies before the window",
       Filler(900) + " 10:00.000\n" + kAnchor + std::string(600, 'z') + "\n", "no anchor"},
      {"the anchor straddles the window's start",
       Filler(900) + " 10:00.000\n" + kAnchor + std::string(490, 'z') + "\n", "no anchor"},
      {"an end-of-text byte before Host", Filler(900) + " 10:00.000\n\x1A" + kAnchor, "no anchor"},
      {"an end-of-text byte before the relative time",
       Filler(3000) + "\x1A 12:00.000 " + std::string(700, 'y') + "\n" + kAnchor,
       "no relative time"},
      {"a byte-order mark before an anchor as the first line", "\xEF\xBB\xBF" + kAnchor,
       "no line before"},
      {"the line before the anchor is the end of a long line",
       Filler(900) + " 12:00.000 " + std::string(3000, 'y') + "\n" + kAnchor,
       "line before too long"},
      // The window begins at " 12:00.000", but inside a line whose start
      // is too far back to be found: that is no line, so no line before it.
      {"the line before the anchor begins too far back to be found",
       std::string(3000, 'x') + " 12:00.000\n" + kAnchor + Filler(454), "line before too long"},
      {"a relative time before the clock's first day",
       " 65535:65535.65535\nHost trace dump timestamp is 1/1 0:0:0.0\n", "before the first day"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindStart(c.trace, 1601), c.why) << c.name;
  }
  EXPECT_EQ(FindStart(" 10:00.000\n" + kAnchor, 2026), Describe(kTenMinutesBefore));
}

// The longest line before the anchor that is read whole: 2,045 characters
// and its line end (a piece holds 2,046 characters); one more, and the
// search says that line is too long.
TEST_F(FindTraceStartTimeTest, ReadsALineBeforeTheAnchorOfUpTo2045Characters) {
  for (const std::string line_end : {"\n", "\r\n"}) {
    const std::string longest = " 10:00.000 " + std::string(2045 - 11, 'y');
    EXPECT_EQ(FindStart(Filler(4000) + longest + line_end + kAnchor, 2026),
              Describe(kTenMinutesBefore))
        << line_end.size();
    EXPECT_EQ(FindStart(Filler(4000) + longest + "y" + line_end + kAnchor, 2026),
              "line before too long")
        << line_end.size();
  }
}

// The anchor names no year: it is in the latest year that puts it no more
// than a day after the file was last written (or, where that cannot be
// read, after the local clock's present moment), or in the year named.
TEST_F(FindTraceStartTimeTest, PutsTheAnchorInTheLatestYearThatItsFileTimeAllows) {
  const auto trace = [](const std::string& moment) {
    return " 0:00.000\nHost trace dump timestamp is " + moment + "\n";
  };
  const struct {
    const char* name;
    std::string trace;
    AnchorYear year;
    CalendarTime start;
  } cases[] = {
      {"31 December at 23:59, stamped on 2 January", trace("12/31 23:59:00.000"),
       AnchorYearUpTo(MakeTime(2027, 1, 2, 9, 0)), MakeTime(2026, 12, 31, 23, 59)},
      {"31 December at 23:59, written a moment later", trace("12/31 23:59:00.000"),
       AnchorYearUpTo(MakeTime(2026, 12, 31, 23, 59, 30)), MakeTime(2026, 12, 31, 23, 59)},
      {"1 January at 00:30, by a host clock ahead of the file's", trace("1/1 00:30:00.000"),
       AnchorYearUpTo(MakeTime(2026, 12, 31, 23, 50)), MakeTime(2027, 1, 1, 0, 30)},
      {"July of last year", trace("7/22 19:16:16.500"), AnchorYearUpTo(MakeTime(2027, 3, 1)),
       MakeTime(2026, 7, 22, 19, 16, 16, 500)},
      {"a full day ahead of the file's time", trace("7/22 19:16:16.500"),
       AnchorYearUpTo(MakeTime(2026, 7, 21, 19, 16, 16, 500)),
       MakeTime(2026, 7, 22, 19, 16, 16, 500)},
      {"a day and a millisecond ahead: the year before", trace("7/22 19:16:16.500"),
       AnchorYearUpTo(MakeTime(2026, 7, 21, 19, 16, 16, 499)),
       MakeTime(2025, 7, 22, 19, 16, 16, 500)},
      {"29 February, stamped in a common year", trace("2/29 12:00:00.000"),
       AnchorYearUpTo(MakeTime(2029, 3, 10)), MakeTime(2028, 2, 29, 12)},
      {"29 February, eight years back over 2100", trace("2/29 12:00:00.000"),
       AnchorYearUpTo(MakeTime(2103, 6, 1)), MakeTime(2096, 2, 29, 12)},
      {"29 February, written on 28 February", trace("2/29 00:00:00.000"),
       AnchorYearUpTo(MakeTime(2028, 2, 28, 10)), MakeTime(2028, 2, 29)},
      {"--year names a leap year for 29 February", trace("2/29 12:00:00.000"),
       NamedAnchorYear(2028), MakeTime(2028, 2, 29, 12)},
      {"--year names a year ahead of the file's time", trace("7/22 19:16:16.500"),
       NamedAnchorYear(2031), MakeTime(2031, 7, 22, 19, 16, 16, 500)},
      {"--year names a common year for 29 February", trace("2/29 12:00:00.000"),
       NamedAnchorYear(2027), kNone},
      {"30 February is in no year", trace("2/30 12:00:00.000"),
       AnchorYearUpTo(MakeTime(2029, 3, 10)), kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindStartIn(c.trace, c.year),
              c.start.year == 0 ? "no such moment" : Describe(c.start))
        << c.name;
  }
}

// The anchor line beginning `from_end` raw bytes before the end of the
// trace, after a timed line that lies wholly before it.
std::string TraceWithAnchorAt(size_t from_end, const std::string& line_end) {
  const std::string anchor = kAnchor.substr(0, kAnchor.size() - 1) + line_end;
  return Filler(3000) + " 10:00.000 last" + line_end + anchor +
         std::string(from_end - anchor.size() - line_end.size(), 'z') + line_end;
}

// The line before the anchor is read whole wherever it lies, even when the
// window begins exactly at the anchor; an anchor that begins before the
// window is none.
TEST_F(FindTraceStartTimeTest, ReadsTheLineBeforeAnAnchorAtTheWindowsEdge) {
  for (const std::string line_end : {"\n", "\r\n"}) {
    for (const auto& [from_end, start] :
         {std::pair{511, kTenMinutesBefore}, std::pair{512, kTenMinutesBefore},
          std::pair{513, kNone}}) {
      const std::string trace = TraceWithAnchorAt(static_cast<size_t>(from_end), line_end);
      ASSERT_EQ(trace.size() - trace.find("Host"), static_cast<size_t>(from_end));
      EXPECT_EQ(FindStart(trace, 2026), start.year == 0 ? "no anchor" : Describe(start))
          << from_end << " bytes from the end, " << line_end.size() << "-byte line ends";
    }
  }
}

// A read that fails is told apart from a source that ends before the size
// it was searched at (it got shorter since that size was read).
TEST_F(FindTraceStartTimeTest, TellsAFailedReadFromASourceThatGotShorter) {
  const std::string trace = Filler(3000) + " 10:00.000\n" + kAnchor;
  const int64_t size = static_cast<int64_t>(trace.size());
  const AnchorYear year = AnchorYearUpTo(MakeTime(2026, 12, 13));
  const struct {
    const char* name;
    MemorySource source;
    int64_t size;
    AnchorStatus status;
  } cases[] = {
      {"a failed read in the window",
       {trace, 0, trace.size() - 100, {5}},
       size,
       AnchorStatus::kReadFailed},
      {"a failed read before the window", {trace, 0, 0, {5}}, size, AnchorStatus::kReadFailed},
      {"shorter than its window", {trace}, size + 600, AnchorStatus::kSourceGotShorter},
      {"whole", {trace}, size, AnchorStatus::kFound},
  };
  for (auto c : cases) {
    InitTextReader(reader_.get(), SourceOf(&c.source));
    EXPECT_EQ(FindTraceStartTime(reader_.get(), c.size, year, UtcZone(), false, anchor_.get()),
              c.status)
        << c.name;
    if (c.status == AnchorStatus::kReadFailed) {
      EXPECT_EQ(reader_->error.code, 5) << c.name;
    }
  }
}

// A line of a copy the tool wrote, in each of its forms, is known as one;
// a trace's own lines are not.
TEST(BeginsWithStampTest, KnowsEachFormOfStampBeforeARelativeTime) {
  const struct {
    const char* line;
    bool stamped;
  } cases[] = {
      {"19:16:16.500  10:00.000 last entry", true},
      {"2026-07-22 19:16:16.500  10:00.000 last entry", true},
      {"2026-07-22T19:16:16.500+02:00  10:00.000 last entry", true},
      {"2026-07-22T19:16:16.500-00:44:30  10:00.000 last entry", true},
      {"2026-07-22T17:16:16.500Z  10:00.000 last entry", true},
      {"19:16:16.500  no relative time", false},
      {"19:16:16.50  10:00.000 a millisecond short", false},
      {"2026-07-22 19:16:16.500", false},
      {" 10:00.000 a timed line", false},
      {"Host trace dump timestamp is 7/22 19:16:16.500", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BeginsWithStamp(c.line, strlen(c.line)), c.stamped) << c.line;
  }
}

}  // namespace
