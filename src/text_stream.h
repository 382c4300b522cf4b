// Text streams in the Windows manner, on every platform: reading turns CR LF
// into LF, keeps a lone CR, and stops at a 0x1A byte until the next seek;
// writing turns every LF into CR LF. Both work in large blocks with fixed
// buffers, so memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A line is read in pieces of at most this many characters.
constexpr size_t kMaxPieceLength = 2046;
constexpr size_t kReadBlockSize = 256 * 1024;
constexpr size_t kWriteBlockSize = 256 * 1024;
// The longest prefix WritePiece puts before a piece.
constexpr size_t kMaxPrefixLength = 16;

// What one line read yields: text up to and including a LF, or
// kMaxPieceLength characters, or what is left at the end of the input.
struct Piece {
  const char* text;  // valid until the next read from the same stream
  size_t length;     // at least 1
  bool begins_line;  // the first piece after a seek, or one after a LF
};

struct TextReader {
  int file;
  size_t block_size;  // raw bytes asked of the file per read
  bool at_line_start;
  bool input_ended;  // at the end of the file, at a 0x1A byte, or on an error
  bool read_failed;
  size_t begin;  // raw bytes not yet handed out are buffer[begin, end)
  size_t end;
  char buffer[kMaxPieceLength + kReadBlockSize];
};

// Reads `file` from its current position. A `block_size` smaller than
// kReadBlockSize only serves to test reads that split the text elsewhere.
void InitTextReader(TextReader* reader, int file, size_t block_size = kReadBlockSize);

// Moves to the raw byte `offset` and forgets everything read so far, a 0x1A
// byte included; the next piece begins a line. False when the seek fails.
bool SeekTextReader(TextReader* reader, int64_t offset);

// Reads the next piece. Returns false at the end of the input and on a read
// error; `read_failed` then tells which.
bool ReadPiece(TextReader* reader, Piece* piece);

struct TextWriter {
  int file;
  bool write_failed;  // once set, nothing more is written
  size_t used;
  char buffer[kWriteBlockSize + kMaxPrefixLength + kMaxPieceLength + 1];
};

void InitTextWriter(TextWriter* writer, int file);

// Writes out all that is queued. Returns false when any write so far failed.
bool FlushTextWriter(TextWriter* writer);

// Queues the first `prefix_length` bytes of `prefix` and then `piece`, whose
// closing LF, if it has one, goes out as CR LF. A piece holds no other LF,
// so nothing needs searching. A failure is kept in `write_failed` and
// reported by FlushTextWriter. Inline, as it runs once a line; the whole
// prefix array is copied, a fixed size being quicker than a varying one, and
// what is not wanted of it is written over by the piece.
inline void WritePiece(TextWriter* writer, const char (&prefix)[kMaxPrefixLength],
                       size_t prefix_length, const Piece& piece) {
  char* target = writer->buffer + writer->used;
  memcpy(target, prefix, kMaxPrefixLength);
  target += prefix_length;
  const bool ends_line = piece.text[piece.length - 1] == '\n';
  const size_t body = piece.length - (ends_line ? 1 : 0);
  memcpy(target, piece.text, body);
  target += body;
  if (ends_line) {
    *target++ = '\r';
    *target++ = '\n';
  }
  writer->used = static_cast<size_t>(target - writer->buffer);
  if (writer->used >= kWriteBlockSize) FlushTextWriter(writer);
}
