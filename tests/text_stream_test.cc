// The text-mode streams: pieces, line-end translation, 0x1A, block boundaries.
#include "text_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "test_files.h"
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

class TextReaderTest : public ScratchFolderTest {
 protected:
  std::vector<ModelPiece> ReadPieces(const std::string& raw, size_t block_size) {
    const std::string path = PathOf("input");
    WriteWholeFile(path, raw);
    int file;
    EXPECT_EQ(OpenSourceFile(path.c_str(), &file), OpenStatus::kOpened);
    InitTextReader(reader_.get(), file, block_size);
    std::vector<ModelPiece> pieces;
    Piece piece;
    while (ReadPiece(reader_.get(), &piece)) {
      pieces.push_back({std::string(piece.text, piece.length), piece.begins_line});
    }
    EXPECT_FALSE(reader_->read_failed);
    CloseFile(file);
    return pieces;
  }

  // Every block size up to the input's length puts a block boundary at every
  // offset of it; all of them must read as the model does.
  void ExpectModelAtEverySplit(const std::string& raw) {
    const std::vector<ModelPiece> expected = ModelPieces(raw);
    for (size_t block_size = 1; block_size <= raw.size() + 1; ++block_size) {
      ASSERT_EQ(ReadPieces(raw, block_size), expected)
          << "block size " << block_size << " input " << testing::PrintToString(raw);
    }
    ASSERT_EQ(ReadPieces(raw, kReadBlockSize), expected);
  }

  std::unique_ptr<TextReader> reader_ = std::make_unique<TextReader>();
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
    }
  }
}

TEST_F(TextReaderTest, SeekingForgetsAnEndOfTextByte) {
  const std::string path = PathOf("input");
  WriteWholeFile(path, "ab\x1A" "cd\n");
  int file;
  ASSERT_EQ(OpenSourceFile(path.c_str(), &file), OpenStatus::kOpened);
  InitTextReader(reader_.get(), file);
  Piece piece;
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length), "ab");
  EXPECT_FALSE(ReadPiece(reader_.get(), &piece));
  ASSERT_TRUE(SeekTextReader(reader_.get(), 3));
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length), "cd\n");
  EXPECT_TRUE(piece.begins_line);
  ASSERT_TRUE(SeekTextReader(reader_.get(), 0));
  ASSERT_TRUE(ReadPiece(reader_.get(), &piece));
  EXPECT_EQ(std::string(piece.text, piece.length), "ab");
  CloseFile(file);
}

TEST_F(TextReaderTest, ReportsAReadError) {
  const std::string path = PathOf("write-only");
  int file;
  // A descriptor opened for writing only cannot be read from.
  ASSERT_EQ(OpenDestinationFile(path.c_str(), -1, &file), OpenStatus::kOpened);
  InitTextReader(reader_.get(), file);
  Piece piece;
  EXPECT_FALSE(ReadPiece(reader_.get(), &piece));
  EXPECT_TRUE(reader_->read_failed);
  CloseFile(file);
}

class TextWriterTest : public ScratchFolderTest {
 protected:
  std::unique_ptr<TextWriter> writer_ = std::make_unique<TextWriter>();
};

TEST_F(TextWriterTest, WritesPiecesWithCrLfAcrossManyBlocks) {
  // Random text cut into pieces as the reader cuts it, each written after a
  // prefix of its own length, through several flushes of the buffer.
  std::mt19937 random(5);
  std::string text(3 * kWriteBlockSize + 123, 'x');
  for (char& c : text) {
    const unsigned pick = random() % 40;
    c = pick == 0 ? '\n' : pick == 1 ? '\r' : pick == 2 ? '\0' : static_cast<char>('a' + pick);
  }
  text += std::string(5000, 'y') + "\n\n";
  const std::string path = PathOf("output");
  int file;
  ASSERT_EQ(OpenDestinationFile(path.c_str(), -1, &file), OpenStatus::kOpened);
  InitTextWriter(writer_.get(), file);
  std::string expected;
  const char prefix[kMaxPrefixLength] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                         '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  for (const ModelPiece& piece : ModelPieces(text)) {
    const size_t prefix_length = piece.text.size() % (kMaxPrefixLength + 1);
    WritePiece(writer_.get(), prefix, prefix_length,
               Piece{piece.text.data(), piece.text.size(), piece.begins_line});
    expected += std::string(prefix, prefix_length) + WithCrLf(piece.text);
  }
  EXPECT_TRUE(FlushTextWriter(writer_.get()));
  EXPECT_TRUE(CloseFile(file));
  EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(TextWriterTest, KeepsAWriteFailureUntilTheFlush) {
  const std::string path = PathOf("read-only");
  WriteWholeFile(path, "");
  int file;
  ASSERT_EQ(OpenSourceFile(path.c_str(), &file), OpenStatus::kOpened);
  InitTextWriter(writer_.get(), file);
  const std::string line(kMaxPieceLength - 1, 'x');
  std::string whole_line = line + "\n";
  const char prefix[kMaxPrefixLength] = {};
  for (size_t written = 0; written <= kWriteBlockSize; written += whole_line.size()) {
    WritePiece(writer_.get(), prefix, 0, Piece{whole_line.data(), whole_line.size(), true});
  }
  EXPECT_TRUE(writer_->write_failed);
  WritePiece(writer_.get(), prefix, 4, Piece{whole_line.data(), whole_line.size(), true});
  EXPECT_FALSE(FlushTextWriter(writer_.get()));
  CloseFile(file);
}

}  // namespace
