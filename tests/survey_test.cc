// The survey of a trace: every way of finding lines gives the reference's
// survey, wherever the reads split the trace and wherever it ends.
#include "survey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "line_kinds.h"
#include "memory_streams.h"
#include "survey_text.h"

namespace {

// The survey of `trace`, its last anchor at `anchor_offset`, read in blocks
// of `block_size` raw bytes with `scan`, as text.
std::string Survey(const std::string& trace, int64_t anchor_offset, size_t block_size,
                   LineScan scan) {
  static TextReader reader;
  static std::unique_ptr<TraceSurvey> survey = std::make_unique<TraceSurvey>();
  MemorySource source = {trace};
  InitTextReader(&reader, SourceOf(&source), block_size);
  SurveyTrace(&reader, anchor_offset, survey.get(), scan);
  EXPECT_FALSE(Failed(reader.error));
  return DescribeSurvey(*survey);
}

// Where the last anchor line of `trace` begins, as the anchor search finds
// it; past the end where it has none.
int64_t LastAnchorOffset(const std::string& trace) {
  const std::string anchor = "\nHost trace dump timestamp is";
  const size_t found = trace.rfind(anchor);
  return found == std::string::npos ? static_cast<int64_t>(trace.size())
                                    : static_cast<int64_t>(found + 1);
}

TEST(SurveyTraceTest, EveryLineScanGivesTheReferenceSurvey) {
  const LineScans available = AvailableLineScans();
  ASSERT_EQ(available.scans[0], LineScan::kPieceByPiece);
  // Many dumps and restarts, their lines every kind; the last anchor its
  // own or, as where a trace's end holds two, one nearer the middle; and
  // with a byte-order mark.
  const std::string mix = MixOfLineKinds(64 * 1024, 3);
  for (const std::string& trace : {mix, "\xEF\xBB\xBF" + mix}) {
    for (const int64_t anchor :
         {LastAnchorOffset(trace), LastAnchorOffset(trace.substr(0, 30000)), int64_t{-1}}) {
      const std::string expected = Survey(trace, anchor, kReadBlockSize, LineScan::kPieceByPiece);
      for (int i = 1; i < available.count; ++i) {
        EXPECT_EQ(Survey(trace, anchor, kReadBlockSize, available.scans[i]), expected)
            << "scan " << i << ", anchor at " << anchor;
      }
    }
  }
  // Reads of every size up to several lines, and so block ends at every
  // place in a line.
  const std::string trace = MixOfLineKinds(3000, 11);
  const int64_t anchor = LastAnchorOffset(trace);
  const std::string expected = Survey(trace, anchor, kReadBlockSize, LineScan::kPieceByPiece);
  for (int i = 1; i < available.count; ++i) {
    for (size_t block_size = 1; block_size <= 700; ++block_size) {
      ASSERT_EQ(Survey(trace, anchor, block_size, available.scans[i]), expected)
          << "scan " << i << ", block size " << block_size;
    }
  }
  // Every end of a trace of short lines.
  const std::string short_lines = MixOfLineKinds(1000, 13);
  for (size_t length = 0; length <= short_lines.size(); ++length) {
    const std::string prefix = short_lines.substr(0, length);
    const int64_t prefix_anchor = LastAnchorOffset(prefix);
    const std::string expected_prefix =
        Survey(prefix, prefix_anchor, kReadBlockSize, LineScan::kPieceByPiece);
    for (int i = 1; i < available.count; ++i) {
      ASSERT_EQ(Survey(prefix, prefix_anchor, kReadBlockSize, available.scans[i]), expected_prefix)
          << "scan " << i << ", length " << length;
    }
  }
}

}  // namespace
