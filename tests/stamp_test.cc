// The stamping pass: which pieces get a time of day, and which one.
#include "stamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "io_thread.h"
#include "line_kinds.h"
#include "memory_streams.h"
#include "test_files.h"
#include "test_times.h"
#include "text_mode_model.h"

namespace {

using std::string_literals::operator""s;

struct StampCase {
  const char* name;
  std::string source;
  std::string destination;  // with LF line ends; every LF is written as CR LF
};

class StampTraceTest : public ::testing::Test {
 protected:
  // Stamps `source` with the trace's zero at 19:06:16.500, reading it in
  // blocks of `block_size` raw bytes, with the I/O thread when `on_thread`
  // is set.
  std::string Stamp(const std::string& source, size_t block_size, bool on_thread = false,
                    StampFormat format = StampFormat::kTime,
                    CalendarTime zero = {2026, 7, 3, 22, 19, 6, 16, 500},
                    const TimeZone& zone = UtcZone(), LineScan scan = BestLineScan()) {
    MemorySource memory_source = {source};
    MemorySink copy;
    InitTextReader(reader_.get(), SourceOf(&memory_source), block_size);
    InitTextWriter(writer_.get(), SinkOf(&copy));
    if (on_thread) MoveBlocksToIoThread(reader_.get(), writer_.get());
    uint64_t start;
    EXPECT_TRUE(CalendarTimeToTicks(zero, &start));
    StampTrace(reader_.get(), writer_.get(), start, format, zone, -1, nullptr, scan);
    EXPECT_FALSE(Failed(reader_->error));
    EXPECT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get())));
    return copy.bytes;
  }

  std::unique_ptr<TextReader> reader_ = std::make_unique<TextReader>();
  std::unique_ptr<TextWriter> writer_ = std::make_unique<TextWriter>();
};

TEST_F(StampTraceTest, StampsTimedLinesAndCopiesEverythingElse) {
  const std::string long_run(kMaxPieceLength, 'x');
  const StampCase cases[] = {
      {"a timed line", " 10:00.000 last entry\n", "19:16:16.500  10:00.000 last entry\n"},
      {"CR LF line ends", " 10:00.000 a\r\nuntimed\r\n", "19:16:16.500  10:00.000 a\nuntimed\n"},
      {"the anchor line and other untimed lines",
       "Host trace dump timestamp is 7/22 19:16:16.500\n not a time\n\t10:00.000 tab\n"
       "10:00.000 no blank\n\n",
       "Host trace dump timestamp is 7/22 19:16:16.500\n not a time\n\t10:00.000 tab\n"
       "10:00.000 no blank\n\n"},
      {"past midnight", " 293:43.499 a\n 293:43.500 b\n 293:43.501 c\n",
       "23:59:59.999  293:43.499 a\n00:00:00.000  293:43.500 b\n00:00:00.001  293:43.501 c\n"},
      {"a gap of hours", " 0:00.000 a\n 300:00.000 b\n",
       "19:06:16.500  0:00.000 a\n00:06:16.500  300:00.000 b\n"},
      {"a time going backwards", " 10:00.001 a\n 10:00.000 b\n",
       "19:16:16.501  10:00.001 a\n19:16:16.500  10:00.000 b\n"},
      {"the largest relative time", " 65535:65535.65535\n", "01:34:37.035  65535:65535.65535\n"},
      {"a time in the middle of a long line stays as it is", long_run + " 1:00.000 in the middle\n",
       long_run + " 1:00.000 in the middle\n"},
      {"a long timed line is stamped once", " 1:00.000" + long_run + "\n",
       "19:07:16.500  1:00.000" + long_run + "\n"},
      {"lone CRs end no line", " 1:00.000 a\r 2:00.000 b\r\n",
       "19:07:16.500  1:00.000 a\r 2:00.000 b\n"},
      {"a last line without a line feed", " 0:01.000 a\n 1:00.000 end",
       "19:06:17.500  0:01.000 a\n19:07:16.500  1:00.000 end"},
      {"a NUL byte is written with the rest of its line", " 1:00.000 a\0b\n 2:00\0.000\nnext\n"s,
       "19:07:16.500  1:00.000 a\0b\n 2:00\0.000\nnext\n"s},
      {"an end-of-text byte is copied as any other",
       "\x1A 0:00.000 a\n 1:00.000 a\x1A\n\x1A\n 2:00.000 b\n\x1A",
       "\x1A 0:00.000 a\n19:07:16.500  1:00.000 a\x1A\n\x1A\n19:08:16.500  2:00.000 b\n\x1A"},
      {"a byte-order mark before a timed first line", "\xEF\xBB\xBF 1:00.000 a\n 2:00.000 b\n",
       "\xEF\xBB\xBF"
       "19:07:16.500  1:00.000 a\n19:08:16.500  2:00.000 b\n"},
      {"a byte-order mark before an untimed first line", "\xEF\xBB\xBFheader\n 2:00.000 b\n",
       "\xEF\xBB\xBFheader\n19:08:16.500  2:00.000 b\n"},
      {"a byte-order mark later on is text", " 1:00.000 a\n\xEF\xBB\xBF 2:00.000 b\n",
       "19:07:16.500  1:00.000 a\n\xEF\xBB\xBF 2:00.000 b\n"},
      {"an empty source", "", ""},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(Stamp(c.source, kReadBlockSize), WithCrLf(c.destination)) << c.name;
  }
}

// With dates, every line carries its own, whichever midnight it follows.
TEST_F(StampTraceTest, DatesEachLineAcrossMidnightAndNewYear) {
  const struct {
    const char* name;
    CalendarTime zero;
    std::string source;
    std::string destination;
  } cases[] = {
      {"the shape of the prefix",
       {2026, 7, 3, 22, 19, 6, 16, 500},
       " 0:00.001 a\nuntimed\n",
       "2026-07-22 19:06:16.501  0:00.001 a\nuntimed\n"},
      {"across midnight",
       {2026, 7, 3, 22, 23, 59, 59, 998},
       " 0:00.001 a\n 0:00.002 b\n 0:00.001 c\n",
       "2026-07-22 23:59:59.999  0:00.001 a\n2026-07-23 00:00:00.000  0:00.002 b\n"
       "2026-07-22 23:59:59.999  0:00.001 c\n"},
      {"across New Year",
       {2026, 12, 4, 31, 23, 0, 0, 0},
       " 0:00.000 a\n 60:00.000 b\n 1500:00.000 c\n",
       "2026-12-31 23:00:00.000  0:00.000 a\n2027-01-01 00:00:00.000  60:00.000 b\n"
       "2027-01-02 00:00:00.000  1500:00.000 c\n"},
      {"into a leap day",
       {2028, 2, 1, 28, 12, 0, 0, 0},
       " 0:00.000 a\n 720:00.000 b\n 2160:00.000 c\n",
       "2028-02-28 12:00:00.000  0:00.000 a\n2028-02-29 00:00:00.000  720:00.000 b\n"
       "2028-03-01 00:00:00.000  2160:00.000 c\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stamp(c.source, kReadBlockSize, false, StampFormat::kDated, c.zero),
              WithCrLf(c.destination))
        << c.name;
    EXPECT_EQ(Stamp(c.source, 3, true, StampFormat::kDated, c.zero), WithCrLf(c.destination))
        << c.name;
  }
}

// Each moment is written as the zone's clock showed it, in every form,
// across the zone's change too: here the trace's zero is 00:30 UTC on 25
// October 2026, half an hour before Berlin's clocks go back from 03:00 to
// 02:00 (from two hours ahead of UTC to one).
TEST_F(StampTraceTest, WritesEachMomentInItsZonesTimeInEveryForm) {
  const std::string source = " 0:00.000 a\n 30:00.000 b\n 60:00.000 c\nuntimed\n";
  const CalendarTime zero = {2026, 10, 0, 25, 0, 30, 0, 0};
  const struct {
    StampFormat format;
    const TimeZone& zone;
    std::string destination;
  } cases[] = {
      {StampFormat::kTime, Berlin(),
       "02:30:00.000  0:00.000 a\n02:00:00.000  30:00.000 b\n02:30:00.000  60:00.000 c\n"},
      {StampFormat::kDated, Berlin(),
       "2026-10-25 02:30:00.000  0:00.000 a\n2026-10-25 02:00:00.000  30:00.000 b\n"
       "2026-10-25 02:30:00.000  60:00.000 c\n"},
      {StampFormat::kIso, Berlin(),
       "2026-10-25T02:30:00.000+02:00  0:00.000 a\n2026-10-25T02:00:00.000+01:00  30:00.000 b\n"
       "2026-10-25T02:30:00.000+01:00  60:00.000 c\n"},
      {StampFormat::kIsoUtc, Berlin(),
       "2026-10-25T00:30:00.000Z  0:00.000 a\n2026-10-25T01:00:00.000Z  30:00.000 b\n"
       "2026-10-25T01:30:00.000Z  60:00.000 c\n"},
      {StampFormat::kIso, UtcZone(),
       "2026-10-25T00:30:00.000+00:00  0:00.000 a\n2026-10-25T01:00:00.000+00:00  30:00.000 b\n"
       "2026-10-25T01:30:00.000+00:00  60:00.000 c\n"},
      // Half an hour in the offset, and west of UTC.
      {StampFormat::kIso, RuleZone("IST-5:30"),
       "2026-10-25T06:00:00.000+05:30  0:00.000 a\n2026-10-25T06:30:00.000+05:30  30:00.000 b\n"
       "2026-10-25T07:00:00.000+05:30  60:00.000 c\n"},
      // An offset with seconds, written to the second.
      {StampFormat::kIso, RuleZone("<-004430>0:44:30"),
       "2026-10-24T23:45:30.000-00:44:30  0:00.000 a\n"
       "2026-10-25T00:15:30.000-00:44:30  30:00.000 b\n"
       "2026-10-25T00:45:30.000-00:44:30  60:00.000 c\n"},
      {StampFormat::kIso, RuleZone("<-04>4"),
       "2026-10-24T20:30:00.000-04:00  0:00.000 a\n2026-10-24T21:00:00.000-04:00  30:00.000 b\n"
       "2026-10-24T21:30:00.000-04:00  60:00.000 c\n"},
  };
  for (const auto& c : cases) {
    const std::string expected = WithCrLf(c.destination + "untimed\n");
    EXPECT_EQ(Stamp(source, kReadBlockSize, false, c.format, zero, c.zone), expected);
    // Split everywhere, and through the I/O thread.
    EXPECT_EQ(Stamp(source, 3, true, c.format, zero, c.zone), expected);
  }
}

TEST_F(StampTraceTest, GivesTheSameCopyWhereverReadsSplitTheSource) {
  const std::string source =
      " 1:00.000 a\r\n\r\n 1:00.001 b\r 1:00.002 c\r\n\t 1:00.003 d\n 1:00.004 e";
  const std::string expected = Stamp(source, kReadBlockSize);
  EXPECT_EQ(expected, WithCrLf("19:07:16.500  1:00.000 a\n\n19:07:16.501  1:00.001 b\r 1:00.002 "
                               "c\n\t 1:00.003 d\n19:07:16.504  1:00.004 e"));
  for (const bool on_thread : {false, true}) {
    for (size_t block_size = 1; block_size <= source.size(); ++block_size) {
      ASSERT_EQ(Stamp(source, block_size, on_thread), expected)
          << "block size " << block_size << (on_thread ? ", I/O thread" : "");
    }
  }
}

// Each way of finding lines gives the reference's copy wherever the reads
// split the trace, wherever the trace ends, in every format, on one thread
// and on two, and in a zone whose offset has seconds, which ISO 8601
// writes longer.
TEST_F(StampTraceTest, EveryLineScanGivesTheSameCopy) {
  const LineScans available = AvailableLineScans();
  ASSERT_EQ(available.scans[0], LineScan::kPieceByPiece);
  const CalendarTime zero = {2026, 10, 0, 25, 0, 59, 59, 500};
  const auto stamp = [&](const std::string& source, size_t block_size, bool on_thread,
                         StampFormat format, LineScan scan, const TimeZone& zone = Berlin()) {
    return Stamp(source, block_size, on_thread, format, zero, zone, scan);
  };
  const std::string mix = MixOfLineKinds(16 * 1024, 5);
  for (const TimeZone* zone : {&Berlin(), &RuleZone("<-004430>0:44:30")}) {
    for (const StampFormat format :
         {StampFormat::kTime, StampFormat::kDated, StampFormat::kIso, StampFormat::kIsoUtc}) {
      const std::string expected =
          stamp(mix, kReadBlockSize, false, format, LineScan::kPieceByPiece, *zone);
      for (int i = 1; i < available.count; ++i) {
        EXPECT_TRUE(stamp(mix, kReadBlockSize, false, format, available.scans[i], *zone) ==
                    expected)
            << static_cast<int>(format) << " " << i;
      }
    }
  }
  // Reads of every size up to several lines, and so block ends at every
  // place in a line.
  const std::string trace = MixOfLineKinds(3000, 7);
  const std::string expected =
      stamp(trace, kReadBlockSize, false, StampFormat::kTime, LineScan::kPieceByPiece);
  for (int i = 1; i < available.count; ++i) {
    for (size_t block_size = 1; block_size <= 700; ++block_size) {
      const bool on_thread = block_size % 5 == 0;
      ASSERT_TRUE(stamp(trace, block_size, on_thread, StampFormat::kTime, available.scans[i]) ==
                  expected)
          << "scan " << i << ", block size " << block_size;
    }
  }
  // Every end of a trace of short lines.
  const std::string short_lines = MixOfLineKinds(1000, 9);
  for (size_t length = 0; length <= short_lines.size(); ++length) {
    const std::string prefix = short_lines.substr(0, length);
    const std::string expected_prefix =
        stamp(prefix, kReadBlockSize, false, StampFormat::kTime, LineScan::kPieceByPiece);
    for (int i = 1; i < available.count; ++i) {
      ASSERT_TRUE(stamp(prefix, kReadBlockSize, false, StampFormat::kTime, available.scans[i]) ==
                  expected_prefix)
          << "scan " << i << ", length " << length;
    }
  }
}

// Lines that no anchor places are copied as they stand, each line end as
// CR LF, by every way of finding lines, wherever the reads split them.
TEST_F(StampTraceTest, CopiesUnstampedLinesAsTheyStand) {
  const std::string trace = "\xEF\xBB\xBF" + MixOfLineKinds(3000, 17);
  const std::string expected = WithCrLf(TextModeText(trace));
  const LineScans available = AvailableLineScans();
  for (int i = 0; i < available.count; ++i) {
    for (size_t block_size = 1; block_size <= 300; ++block_size) {
      MemorySource source = {trace};
      MemorySink copy;
      InitTextReader(reader_.get(), SourceOf(&source), block_size);
      InitTextWriter(writer_.get(), SinkOf(&copy));
      CopyUnstamped(reader_.get(), writer_.get(), nullptr, available.scans[i]);
      ASSERT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get())));
      ASSERT_TRUE(copy.bytes == expected) << "scan " << i << ", block size " << block_size;
    }
  }
}

// The copy of a trace that fills the rings of blocks several times is the
// same whether it is read and written on this thread alone or with the I/O
// thread, in reads of any size.
TEST_F(StampTraceTest, WritesTheSameCopyOnASecondThread) {
  std::mt19937 random(11);
  std::string source;
  uint32_t milliseconds = 0;
  while (source.size() < (3 * kRingBlocks + 1) * kWriteBlockSize) {
    milliseconds += random() % 50;
    char digits[32];
    snprintf(digits, sizeof(digits), " %u:%02u.%03u", milliseconds / 60000,
             milliseconds / 1000 % 60, milliseconds % 1000);
    const std::string time = digits;
    switch (random() % 5) {
      case 0:
        source += time + " rx: frame\r\n";
        break;
      case 1:
        source += "    0010: de ad be ef\n";
        break;
      case 2:
        source += time + std::string(random() % 5000, 'x') + "\n";
        break;
      default:
        source += time + " tx: done\n";
        break;
    }
  }
  const std::string expected = Stamp(source, kReadBlockSize);
  ASSERT_GT(expected.size(), source.size());
  for (const size_t block_size : {kReadBlockSize, kReadBlockSize - 1, size_t{4093}}) {
    EXPECT_TRUE(Stamp(source, block_size, /*on_thread=*/true) == expected) << block_size;
  }
}

// A read that fails ends the pass with what came before it stamped, and
// the failure left to the caller; a write that fails ends it early.
TEST_F(StampTraceTest, LeavesReadAndWriteFailuresToTheCaller) {
  std::string trace;
  for (int i = 0; trace.size() < 12 * kReadBlockSize; ++i) trace += " 0:01.000 line\n";
  for (const bool on_thread : {false, true}) {
    MemorySource failing = {trace, 0, kReadBlockSize + 7, {5}};
    MemorySink copy;
    InitTextReader(reader_.get(), SourceOf(&failing));
    InitTextWriter(writer_.get(), SinkOf(&copy));
    if (on_thread) MoveBlocksToIoThread(reader_.get(), writer_.get());
    StampTrace(reader_.get(), writer_.get(), 0, StampFormat::kTime, UtcZone(), -1, nullptr);
    EXPECT_EQ(reader_->error.code, 5) << on_thread;
    EXPECT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get()))) << on_thread;

    MemorySource whole = {trace};
    MemorySink failing_copy = {"", 0, 0, {28}};
    InitTextReader(reader_.get(), SourceOf(&whole));
    InitTextWriter(writer_.get(), SinkOf(&failing_copy));
    if (on_thread) MoveBlocksToIoThread(reader_.get(), writer_.get());
    StampTrace(reader_.get(), writer_.get(), 0, StampFormat::kTime, UtcZone(), -1, nullptr);
    EXPECT_EQ(FinishWriting(reader_.get(), writer_.get()).code, 28) << on_thread;
    EXPECT_FALSE(Failed(reader_->error)) << on_thread;
    // Stopped within the ring's blocks of the failure, not at the end.
    EXPECT_LT(whole.position, trace.size()) << on_thread;
    EXPECT_EQ(failing_copy.bytes, "") << on_thread;
  }
}

}  // namespace
