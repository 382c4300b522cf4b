// The text-mode streams: pieces, line-end translation, 0x1A as an ordinary
// byte, the byte-order mark, block boundaries.
#include "text_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io_thread.h"
#include "memory_streams.h"
#include "text_mode_model.h"

namespace {

struct ModelPiece {
  std::string text;
  bool begins_line;
  bool operator==(const ModelPiece& other) const {
    return text == other.text && begins_line == other.begins_line;
  }
};

std::ostream& operator<<(std::ostream& out, const ModelPiece& piece) {
  return out << (piece.begins_line ? "line " : "part ") << testing::PrintToString(piece.text);
}

// The slow and obvious reading: translate the whole input as text mode does,
// then cut it as a line read with a 2,047-byte buffer cuts it.
std::vector<ModelPiece> ModelPieces(const std::string& raw) {
  const std::string text = TextModeText(raw);
  std::vector<ModelPiece> pieces;
  bool begins_line = true;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 0;
    while (length < kMaxPieceLength && pos + length < text.size()) {
      if (text[pos + length++] == '\n') break;
    }
    pieces.push_back({text.substr(pos, length), begins_line});
    begins_line = text[pos + length - 1] == '\n';
    pos += length;
  }
  return pieces;
}

// A fixture with a reader and a writer, in memory, and the means to move
// their copying to the I/O thread: the reads then go through its ring, and
// the writes are queued to it.
class TextStreamTest : public ::testing::Test {
 protected:
  // Gives `reader_` an empty source, for tests of the writer alone.
  void ReadFromEmptySource() { InitTextReader(reader_.get(), SourceOf(&empty_source_)); }

  // Starts the I/O thread for `reader_` and `writer_` as they stand.
  void MoveToIoThread() {
    MoveBlocksToIoThread(reader_.get(), writer_.get());
    ASSERT_TRUE(reader_->on_thread);
    ASSERT_TRUE(writer_->on_thread);
  }

  std::unique_ptr<TextReader> reader_ = std::make_unique<TextReader>();
  std::unique_ptr<TextWriter> writer_ = std::make_unique<TextWriter>();
  MemorySource empty_source_;
  MemorySink output_;
};

class TextReaderTest : public TextStreamTest {
 protected:
  // With `mark`, a byte-order mark is read first, as the stamping pass does;
  // with `on_thread`, the I/O thread helps read.
  std::vector<ModelPiece> ReadPieces(const std::string& raw, size_t block_size, bool mark = false,
                                     bool on_thread = false) {
    MemorySource input = {raw};
    InitTextReader(reader_.get(), SourceOf(&input), block_size);
    InitTextWriter(writer_.get(), SinkOf(&output_));
    if (on_thread) MoveToIoThread();
    std::vector<ModelPiece> pieces;
    Piece piece;
    if (mark && ReadByteOrderMark(reader_.get(), &piece)) {
      pieces.push_back({std::string(piece.text, piece.length), piece.begins_line});
    }
    while (ReadPiece(reader_.get(), &piece)) {
      pieces.push_back({std::string(piece.text, piece.length), piece.begins_line});
    }
    EXPECT_FALSE(Failed(reader_->error));
    EXPECT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get())));
    return pieces;
  }

  // Every block size up to the input's length puts a block boundary at every
  // offset of it; all of them must read as the model does, on this thread
  // and with the I/O thread.
  void ExpectModelAtEverySplit(const std::string& raw) {
    const std::vector<ModelPiece> expected = ModelPieces(raw);
    for (const bool on_thread : {false, true}) {
      for (size_t block_size = 1; block_size <= raw.size() + 1; ++block_size) {
        ASSERT_EQ(ReadPieces(raw, block_size, false, on_thread), expected)
            << "block size " << block_size << " input " << testing::PrintToString(raw)
            << (on_thread ? ", I/O thread" : "");
      }
      ASSERT_EQ(ReadPieces(raw, kReadBlockSize, false, on_thread), expected);
    }
  }
};

TEST_F(TextReaderTest, ReadsLikeTheModelWhereverBlocksSplitTheInput) {
  const std::string fixtures[] = {
      "",
      "\n",
      "a",
      "one\ntwo\n",
      "one\r\ntwo\r\nlast without end",
      "lone\rcr\rlines\r",
      "\r",
      "\r\r\n\r\r\r\n\n",
      "cr before eof\r",
      "before\x1A after\n",
      "cr then stop\r\x1A\nmore",
      "\x1A",
      " 12:34.567 timed\r\nHost trace dump timestamp is 7/22 19:16:16.500\r\n",
  };
  for (const std::string& raw : fixtures) ExpectModelAtEverySplit(raw);
  ExpectModelAtEverySplit(std::string("nul\0inside\r\n\0\n", 15));
}

TEST_F(TextReaderTest, CutsLongLinesIntoPiecesOfAtMost2046) {
  struct LongLine {
    size_t characters;
    std::vector<size_t> piece_lengths;  // the line feed counted in the last
  };
  const LongLine cases[] = {
      {2044, {2045}},
      {2045, {2046}},
      {2046, {2046, 1}},
      {2047, {2046, 2}},
      {5000, {2046, 2046, 909}},
  };
  for (const LongLine& c : cases) {
    for (const std::string line_end : {"\n", "\r\n"}) {
      const std::string raw = std::string(c.characters, 'x') + line_end + "next\n";
      const std::vector<ModelPiece> pieces = ReadPieces(raw, kReadBlockSize);
      ASSERT_EQ(pieces.size(), c.piece_lengths.size() + 1) << c.characters;
      for (size_t i = 0; i < c.piece_lengths.size(); ++i) {
        EXPECT_EQ(pieces[i].text.size(), c.piece_lengths[i]) << c.characters << " piece " << i;
        EXPECT_EQ(pieces[i].begins_line, i == 0);
      }
      EXPECT_EQ(pieces.back(), (ModelPiece{"next\n", true}));
    }
  }
}

TEST_F(TextReaderTest, RandomTextReadsLikeTheModelWithAnyBlockSize) {
  const char alphabet[] = "ab \n\n\r\r\x1A";
  std::mt19937 random(99);
  for (int round = 0; round < 30; ++round) {
    std::string raw(random() % 9000, 'x');
    for (char& c : raw) {
      if (random() % 50 == 0) c = alphabet[random() % (sizeof(alphabet) - 1)];
    }
    const std::vector<ModelPiece> expected = ModelPieces(raw);
    for (size_t block_size : {1u, 2u, 3u, 7u, 64u, 2045u, 2046u, 2047u, 4096u}) {
      ASSERT_EQ(ReadPieces(raw, block_size), expected) << "round " << round;
      ASSERT_EQ(ReadPieces(raw, block_size, false, /*on_thread=*/true), expected)
          << "round " << round << ", I/O thread";
    }
  }
}

TEST_F(TextReaderTest, ReadsAnEndOfTextByteAsAnyOtherAndSeeksToALineStart) {
  MemorySource input = {
      "ab\x1A"
      "cd\n\x1A"};
  InitTextReader(reader_.get(), SourceOf(&input));
  Piece piece;
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length),
            "ab\x1A"
            "cd\n");
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length), "\x1A");
  EXPECT_FALSE(ReadPiece(reader_.get(), &piece));
  ASSERT_FALSE(Failed(SeekTextReader(reader_.get(), 3)));
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length), "cd\n");
  EXPECT_TRUE(piece.begins_line);
}

// A UTF-8 byte-order mark at the start is a piece of its own, after which
// the first line begins as if the mark were not there.
TEST_F(TextReaderTest, HandsOutAByteOrderMarkAsAPieceOfItsOwn) {
  const struct {
    std::string raw;
    std::vector<ModelPiece> pieces;  // the mark, when there is one, first
  } cases[] = {
      {"\xEF\xBB\xBF 1:00.000 a\n", {{"\xEF\xBB\xBF", true}, {" 1:00.000 a\n", true}}},
      {"\xEF\xBB\xBF", {{"\xEF\xBB\xBF", true}}},
      {"\xEF\xBB\xBF\r\nx", {{"\xEF\xBB\xBF", true}, {"\n", true}, {"x", true}}},
      {"\xEF\xBB", {{"\xEF\xBB", true}}},
      {"\xEF\xBB\xBE\n", {{"\xEF\xBB\xBE\n", true}}},
      {" \xEF\xBB\xBF\n", {{" \xEF\xBB\xBF\n", true}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    for (size_t block_size : {1u, 2u, 3u, 4u, 4096u}) {
      EXPECT_EQ(ReadPieces(c.raw, block_size, /*mark=*/true), c.pieces)
          << testing::PrintToString(c.raw) << ", block size " << block_size;
    }
  }
}

TEST_F(TextReaderTest, ReportsAReadError) {
  for (const bool on_thread : {false, true}) {
    MemorySource failing = {"a line\nand a failure", 0, 9, {5}};
    InitTextReader(reader_.get(), SourceOf(&failing));
    InitTextWriter(writer_.get(), SinkOf(&output_));
    if (on_thread) MoveToIoThread();
    Piece piece;
    ASSERT_TRUE(ReadPiece(reader_.get(), &piece)) << on_thread;
    EXPECT_EQ(std::string(piece.text, piece.length), "a line\n");
    EXPECT_FALSE(ReadPiece(reader_.get(), &piece)) << on_thread;
    EXPECT_EQ(reader_->error.code, 5) << on_thread;
    EXPECT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get())));
  }
}

// The line before a position, as the anchor search asks for it: found
// within reach, or the position itself; and a source that ends sooner.
TEST_F(TextReaderTest, SeeksToTheLineBeforeAPosition) {
  const std::string text = "first\nsecond line\nthird";
  const struct {
    int64_t position;
    size_t reach;
    LineSeek outcome;
    int64_t start;
    std::string piece;
    bool begins_line;
  } cases[] = {
      {0, 100, LineSeek::kDone, 0, "first\n", true},
      {6, 100, LineSeek::kDone, 0, "first\n", true},
      {10, 100, LineSeek::kDone, 6, "second line\n", true},
      {10, 3, LineSeek::kDone, 10, "nd line\n", false},
      {10, 4, LineSeek::kDone, 10, "nd line\n", false},
      {10, 5, LineSeek::kDone, 6, "second line\n", true},
      {22, 100, LineSeek::kDone, 18, "third", true},
      {40, 30, LineSeek::kSourceEnded, 0, "", false},
  };
  for (const auto& c : cases) {
    MemorySource input = {text};
    InitTextReader(reader_.get(), SourceOf(&input));
    int64_t start = -1;
    ASSERT_EQ(SeekTextReaderToLineBefore(reader_.get(), c.position, c.reach, &start), c.outcome)
        << c.position;
    if (c.outcome != LineSeek::kDone) continue;
    EXPECT_EQ(start, c.start) << c.position;
    Piece piece;
    ASSERT_TRUE(ReadPiece(reader_.get(), &piece)) << c.position;
    EXPECT_EQ(std::string(piece.text, piece.length), c.piece) << c.position;
    EXPECT_EQ(piece.begins_line, c.begins_line) << c.position;
  }
}

using TextWriterTest = TextStreamTest;

// Text of every length from 0 to a line and a stamp, written as the
// stamping writes it, arrives whole and in order across many blocks, on
// this thread and through the I/O thread.
TEST_F(TextWriterTest, QueuesWhatIsWrittenInOrderAcrossManyBlocks) {
  std::mt19937 random(5);
  std::string expected;
  while (expected.size() < (2 * kRingBlocks + 1) * kWriteBlockSize + 123) {
    const size_t length = random() % kWriteRoom;
    for (size_t i = 0; i < length; ++i) expected += static_cast<char>('a' + random() % 26);
  }
  for (const bool on_thread : {false, true}) {
    MemorySink sink;
    InitTextWriter(writer_.get(), SinkOf(&sink));
    if (on_thread) {
      ReadFromEmptySource();
      MoveToIoThread();
    }
    std::mt19937 lengths(5);
    for (size_t at = 0; at < expected.size();) {
      const size_t length = std::min(expected.size() - at, size_t{lengths() % kWriteRoom});
      char* const room = RoomToWrite(writer_.get());
      memcpy(room, expected.data() + at, length);
      CommitWritten(writer_.get(), room + length);
      at += length;
    }
    EXPECT_FALSE(Failed(FinishWriting(reader_.get(), writer_.get()))) << on_thread;
    EXPECT_FALSE(writer_->on_thread);
    EXPECT_FALSE(reader_->on_thread);
    EXPECT_TRUE(sink.bytes == expected) << on_thread;
    // Whole blocks, but for the last.
    EXPECT_EQ(sink.writes, (expected.size() + kWriteBlockSize - 1) / kWriteBlockSize);
  }
}

// A failed write is seen by the writer at once, or by the I/O thread as
// it writes; either way it stops what follows within the ring's blocks, and
// the flush reports it.
TEST_F(TextWriterTest, KeepsAWriteFailureUntilTheFlush) {
  const std::string line(kMaxPieceLength, 'x');
  for (const bool on_thread : {false, true}) {
    MemorySink failing = {"", 0, 0, {28}};
    InitTextWriter(writer_.get(), SinkOf(&failing));
    if (on_thread) {
      ReadFromEmptySource();
      MoveToIoThread();
    }
    const size_t blocks_before_failure_is_seen = on_thread ? kRingBlocks + 1 : 1;
    size_t written = 0;
    while (!Failed(writer_->error) && written <= blocks_before_failure_is_seen * kWriteBlockSize) {
      char* const room = RoomToWrite(writer_.get());
      memcpy(room, line.data(), line.size());
      CommitWritten(writer_.get(), room + line.size());
      written += line.size();
    }
    EXPECT_EQ(writer_->error.code, 28) << on_thread;
    EXPECT_EQ(FinishWriting(reader_.get(), writer_.get()).code, 28) << on_thread;
    EXPECT_EQ(failing.bytes, "");
  }
}

}  // namespace
