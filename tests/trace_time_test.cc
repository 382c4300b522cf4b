// Reading relative times and anchor lines, and writing times of day.
#include "trace_time.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The text is a std::string handed over with its length, so a case can carry a NUL byte in its
// middle. The expected value always fits 32 bits: fields of at most 65535 each come to 3997700535
// at the most.
struct RelativeTimeCase {
  std::string text;
  uint32_t milliseconds;
};

TEST(ParseRelativeTimeTest, ReadsEveryShapeOfTheThreeFields) {
  // Each field counts by its low 16 bits, with no range check, and the result is (minutes * 60 +
  // seconds) * 1000 + milliseconds. " 12:34.567" gives (720 + 34) * 1000 + 567 = 754567, and
  // 1234567 minutes leave 1234567 - 18 * 65536 = 54919.
  const RelativeTimeCase cases[] = {
      {" 12:34.567 more text", 754567},
      {"12:34.567", 754567},    // the blank is the caller's rule
      {" 1: 2. 3", 62003},      // white space before each field's digits
      {" 0:75.1500", 76500},    // fields beyond their usual ranges simply add
      {" 1:02.5", 62005},       // milliseconds count, they are no fraction
      {" 010:00.000", 600000},  // decimal, not octal
      {" +1:00.000", 60000},
      {" -1:00.000", 3932100000u},          // -1 counts as 65535 minutes
      {" 65535:65535.65535", 3997700535u},  // the largest relative time
      {" 65536:00.000", 0},
      {" -65536:00.000", 0},
      {" 4294967296:00.000", 0},  // 2^32 wraps to 0
      {" 4294967297:00.000", 60000},
      {" 99999999999:0.0", 3563460000u},  // wraps to 1215752191, then 59391 minutes
      {" 0:0.4294967295", 65535},
      {"\t1:02.003\n", 62003},
      {"\n\v\f\r 1:02.003", 62003},
      {" 1:02.003" + std::string(1, '\0') + "trailing", 62003},
      {" 1:02.003x", 62003},
      {" 00000000000000000001:0.0", 60000},  // many digits on the full scanner's path
      {" 1234567:00.000 with more text after it", 3295140000u},  // 54919 minutes
      {" 12345678:00.000 with more text after it", 1494600000u},
      {"0:00.000 and text enough for sixteen bytes", 0},
      {" 59:59.999 a line that ends with its LF\n", 3599999},
      {" 1:02.0034 the fourth digit still counts", 62034},
      {" 1:2.003 narrow seconds in a long line", 62003},
  };
  for (const RelativeTimeCase& c : cases) {
    uint32_t milliseconds = 0;
    EXPECT_TRUE(ParseRelativeTime(c.text.data(), c.text.size(), &milliseconds)) << c.text;
    EXPECT_EQ(milliseconds, c.milliseconds) << c.text;
  }
}

TEST(ParseRelativeTimeTest, RejectsTextWithFewerThanThreeFields) {
  // White space is skipped only before a field's number, never before ':' or '.', and a sign
  // without digits right after it is no number. All three fields must be read for the line to
  // count as a time.
  const std::string cases[] = {
      "",
      " ",
      " \t\r\n",
      " 12:34",
      " 12 :34.567",  // a blank before a literal is not skipped
      " 12: 34 .567",
      " - 1:00.000",  // digits must follow the sign directly
      " 1:-.5",
      " a1:00.000",
      " 1:00,000",
      " 1:02" + std::string(1, '\0') + ".003",  // the text ends at a NUL
      "Host trace dump timestamp is 7/22 19:16:16.500",
  };
  for (const std::string& text : cases) {
    uint32_t milliseconds = 12345;
    EXPECT_FALSE(ParseRelativeTime(text.data(), text.size(), &milliseconds)) << text;
  }
}

TEST(ParseRelativeTimeTest, ReadsNoFurtherThanTheGivenLength) {
  const std::string text = " 12:34.567";
  uint32_t milliseconds = 0;
  // Nine bytes end after " 12:34.56", so the last field is 56 and the result 754000 + 56. Seven
  // bytes end at the point, which leaves the third field without a digit.
  ASSERT_TRUE(ParseRelativeTime(text.data(), 9, &milliseconds));
  EXPECT_EQ(milliseconds, 754056u);
  EXPECT_FALSE(ParseRelativeTime(text.data(), 7, &milliseconds));
}

// The shortcut for common lines must agree with the full scanner everywhere:
// on random text, and on common lines with a byte or two changed.
TEST(ParseRelativeTimeTest, AgreesWithTheFullScannerOnRandomText) {
  // The written \0 belongs to the alphabet; the "sizeof - 1" below drops only the terminator the
  // compiler adds. Colon and point stand twice, so that they are drawn more often.
  const char alphabet[] = " 0123456789::..-+\t\nx\0";
  const std::string common = " 1234:56.789 rx: frame received\n";
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261213);
  for (int round = 0; round < 400000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      text.resize(random() % 34);
      for (char& c : text) c = alphabet[random() % (sizeof(alphabet) - 1)];
    } else {
      // The cut drops up to two leading bytes, the blank and the first digit, and leaves 12 to 31
      // bytes. The text is thus never empty, which the modulo by its size below relies on, and it
      // falls on both sides of sixteen bytes.
      text = common.substr(random() % 3, 12 + random() % 20);
      for (unsigned changes = random() % 3; changes > 0; --changes) {
        text[random() % text.size()] = alphabet[random() % (sizeof(alphabet) - 1)];
      }
    }
    // Left unset on purpose: the fields are read only once all three conversions have succeeded.
    uint32_t fields[3];
    const bool expected_ok = ScanFormatted(text.data(), text.size(), " %d:%d.%d ", fields) == 3;
    uint32_t milliseconds = 0;
    ASSERT_EQ(ParseRelativeTime(text.data(), text.size(), &milliseconds), expected_ok)
        << testing::PrintToString(text);
    // A refused text has no time to compare; there the agreement on refusing is the whole check.
    if (expected_ok) {
      const uint32_t expected =
          ((fields[0] & 0xFFFF) * 60 + (fields[1] & 0xFFFF)) * 1000 + (fields[2] & 0xFFFF);
      ASSERT_EQ(milliseconds, expected) << testing::PrintToString(text);
    }
  }
}

struct ScanCase {
  std::string text;
  int result;
};

TEST(ScanFormattedTest, CountsConversionsOrGivesMinusOneAtAnEarlyEnd) {
  // The result is -1 only when the text ends before the first number is complete, as after " -"; a
  // wrong byte there gives 0. Once a number is read, an early end or a mismatch gives the count so
  // far. A NUL ends the text like its length does.
  const ScanCase cases[] = {
      {"", -1},
      {"   \t", -1},
      {"x", 0},
      {" -", -1},
      {" -x", 0},
      {"12", 1},
      {"12:", 1},
      {"12 :3.4", 1},
      {"12:3", 2},
      {"12:3.", 2},
      {"12:3.4", 3},
      {"12:3.4 tail", 3},
      {std::string(1, '\0') + "12:3.4", -1},
  };
  for (const ScanCase& c : cases) {
    uint32_t values[3];
    EXPECT_EQ(ScanFormatted(c.text.data(), c.text.size(), " %d:%d.%d ", values), c.result)
        << c.text;
  }
}

struct AnchorCase {
  std::string text;
  AnchorFields fields;
};

// Being in this unnamed namespace, the operator would not be found by gtest's own templates
// through the argument's type, so the test below calls it itself inside EXPECT_TRUE.
bool operator==(const AnchorFields& a, const AnchorFields& b) {
  return a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.milliseconds == b.milliseconds;
}

TEST(ParseAnchorLineTest, ReadsMonthDayAndTimeOfDay) {
  // A blank in the pattern matches any run of white space, or none, and the numbers keep their low
  // 16 bits unchecked: -1 becomes 65535, 70000 becomes 70000 - 65536 = 4464, and hour 99 passes.
  // As in relative times, ".5" is 5 milliseconds.
  const AnchorCase cases[] = {
      {"Host trace dump timestamp is 7/22 19:16:16.500", {7, 22, 19, 16, 16, 500}},
      {"Host trace dump timestamp is 7/22 19:16:16.500 and more\n", {7, 22, 19, 16, 16, 500}},
      {"Host  trace\tdump   timestamp\t\tis 07/022 19:16:16.500", {7, 22, 19, 16, 16, 500}},
      {"Hosttracedumptimestampis7/22 19:16:16.500", {7, 22, 19, 16, 16, 500}},
      {"Host trace dump timestamp is 7/22 19:16:16.5", {7, 22, 19, 16, 16, 5}},
      {"Host trace dump timestamp is 12/31 23:59:59.999", {12, 31, 23, 59, 59, 999}},
      {"Host trace dump timestamp is -1/70000 99:-0:+1.65536", {65535, 4464, 99, 0, 1, 0}},
  };
  for (const AnchorCase& c : cases) {
    AnchorFields fields{};
    EXPECT_TRUE(ParseAnchorLine(c.text.data(), c.text.size(), &fields)) << c.text;
    EXPECT_TRUE(fields == c.fields) << c.text;
  }
}

TEST(ParseAnchorLineTest, RejectsLinesThatStrayFromThePattern) {
  // The words must match letter for letter from the first byte on, and all six numbers must be
  // there.
  const std::string cases[] = {
      "",
      " Host trace dump timestamp is 7/22 19:16:16.500",  // a blank before Host
      "host trace dump timestamp is 7/22 19:16:16.500",
      "Host trace dump timestamp is 7 /22 19:16:16.500",  // a blank before the slash
      "Host trace dump timestamp is 7/22 19:16:16",       // five fields
      "Host trace dump timestamp is 7/22 19:16:16.",
      "Host trace dump timestamp was 7/22 19:16:16.500",
      "Host trace dump timestamp is 7/22 19:16" + std::string(1, '\0') + ":16.500",
  };
  for (const std::string& text : cases) {
    AnchorFields fields{};
    EXPECT_FALSE(ParseAnchorLine(text.data(), text.size(), &fields)) << text;
  }
}

// The shortcut for the time of day must print what the calendar gives.
TEST(FormatTimeOfDayTest, PrintsTheCalendarsHourMinuteSecondAndMilliseconds) {
  std::mt19937_64 random(7);
  // The fixed samples take in zero, both sides of the first midnight (864000000000 ticks are one
  // day) and the largest value with the top bit clear.
  uint64_t samples[2000] = {0, 863999999999, 864000000000, 133537247999990000u,
                            (uint64_t{1} << 63) - 1};
  // Starts at 5 to keep the fixed samples; the shift clears the top bit, so random ticks stay
  // within the same largest value.
  for (size_t i = 5; i < std::size(samples); ++i) samples[i] = random() >> 1;
  for (uint64_t ticks : samples) {
    CalendarTime time;
    ASSERT_TRUE(TicksToCalendarTime(ticks, &time));
    char expected[32];
    snprintf(expected, sizeof(expected), "%02d:%02d:%02d.%03d ", time.hour, time.minute,
             time.second, time.milliseconds);
    // The store writes all sixteen bytes, so the buffer must hold them, though only the first
    // kTimePrefixLength, the time and its blank, are compared.
    char prefix[sizeof(SixteenBytes)];
    StoreSixteenBytes(prefix, FormatTimeOfDay(ticks));
    ASSERT_EQ(std::string(prefix, kTimePrefixLength), expected) << ticks;
  }
}

// Within a second only the milliseconds change: replacing them gives what
// formatting the whole time of day gives, for every one of them.
TEST(FormatTimeOfDayTest, ReplacesTheMillisecondsAlone) {
  // Each start is a whole second, so adding up to 999 milliseconds never carries into the seconds.
  // The last two are both 23:59:59: 86399 seconds, and 13353724799, one short of 154557 days.
  for (uint64_t second_ticks :
       {uint64_t{0}, uint64_t{863990000000}, uint64_t{133537247990000000}}) {
    const SixteenBytes whole_second = FormatTimeOfDay(second_ticks);
    for (uint32_t milliseconds = 0; milliseconds < 1000; ++milliseconds) {
      // Every replacement starts from the same whole second, not from the result before it.
      const SixteenBytes replaced = ReplaceMilliseconds(whole_second, milliseconds);
      const SixteenBytes formatted =
          FormatTimeOfDay(second_ticks + milliseconds * kTicksPerMillisecond);
      char replaced_text[16], formatted_text[16];
      StoreSixteenBytes(replaced_text, replaced);
      StoreSixteenBytes(formatted_text, formatted);
      ASSERT_EQ(std::string(replaced_text, kTimePrefixLength),
                std::string(formatted_text, kTimePrefixLength))
          << second_ticks << " + " << milliseconds << " ms";
    }
  }
}

}  // namespace
