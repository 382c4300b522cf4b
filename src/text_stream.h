// Text streams in the Windows manner, on every platform: reading turns CR LF
// into LF and keeps a lone CR; writing turns every LF into CR LF. A 0x1A
// byte, which the old text mode took for the end of the input, is an
// ordinary byte here: traces are written by programs, and a stray one (a
// binary field printed raw) must not cost the user the rest of the trace.
// Both work in large blocks with fixed buffers, so memory does not grow with
// the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_sizes.h"
#include "byte_stream.h"
#include "chunks.h"

// What one line read yields: text up to and including a LF, or
// kMaxPieceLength characters, or what is left at the end of the input.
struct Piece {
  const char* text;  // valid until the next read from the same stream
  size_t length;     // at least 1
  bool begins_line;  // the first piece after a seek, or one after a LF
};

struct TextReader {
  ByteSource source;
  size_t block_size;  // raw bytes asked of the source per read
  bool at_line_start;
  bool input_ended;   // at the end of the input, or on an error
  SystemError error;  // a failed read
  bool on_thread;     // blocks come through the I/O thread's read ring
  char* buffer;       // `storage`, or on the thread the block being read
  size_t begin;       // raw bytes not yet handed out are buffer[begin, end)
  size_t end;
  int64_t bytes_read;  // raw bytes read since the last seek
  alignas(kCacheLine) char storage[kReadHeadroom + kReadBlockSize];
};

// Reads `source` from its current position. A `block_size` smaller than
// kReadBlockSize only serves to test reads that split the text elsewhere.
void InitTextReader(TextReader* reader, const ByteSource& source,
                    size_t block_size = kReadBlockSize);

// Moves to the raw byte `offset` and forgets everything read so far; the
// next piece begins a line. Not while the reading is on the I/O thread.
SystemError SeekTextReader(TextReader* reader, int64_t offset);

// What SeekTextReaderToLineBefore did.
enum class LineSeek {
  kDone,
  kFailed,       // a read or seek failed: `error` says why
  kSourceEnded,  // the source ends before the position asked for
};

// Moves, as SeekTextReader does, to the start of the line that holds the
// raw byte just before `position`, when that line starts at most `reach`
// bytes before `position` (or the source starts there); `*start` is then
// that start, and the next piece begins a line. When it starts further
// back, moves to `position` itself, and the next piece does not begin a
// line. When `position` is 0, moves there. `reach` is at most
// kReadBlockSize; not while the reading is on the I/O thread.
LineSeek SeekTextReaderToLineBefore(TextReader* reader, int64_t position, size_t reach,
                                    int64_t* start);

// Appends the next raw block to the bytes not yet handed out. Line ends stay
// raw here: ReadPiece pairs a CR with its LF when it hands out the line.
void RefillTextReader(TextReader* reader);

// The first LF in text[0, length), or null. Lines are short, and the
// library's memchr spends much of a short search getting started: a chunk
// of 64 bytes at a time inline is quicker to the end of a typical line.
inline const char* FindLineFeed(const char* text, size_t length) {
  size_t checked = 0;
#ifdef TRACESTAMP_BASELINE_CHUNKS
  for (; checked + 64 <= length; checked += 64) {
    const unsigned found = BaselineChunks::FirstLineFeed(BaselineChunks::Load(text + checked));
    if (found < 64) return text + checked + found;
  }
#endif
  return static_cast<const char*>(memchr(text + checked, '\n', length - checked));
}

// Raw bytes of the file handed out as pieces since the last seek: those
// read, less those still waiting in the buffer. Where the next piece begins.
inline int64_t RawBytesHandedOut(const TextReader& reader) {
  return reader.bytes_read - static_cast<int64_t>(reader.end - reader.begin);
}

// Reads the next piece. Returns false at the end of the input and on a read
// error; `error` then tells which. Inline, as it runs once a line.
inline bool ReadPiece(TextReader* reader, Piece* piece) {
  // Raw bytes, where a CR LF pair is one character of text: kMaxPieceLength
  // characters span at most one byte more.
  constexpr size_t kWindow = kMaxPieceLength + 1;
  char* text;
  size_t length;      // characters of text in the piece
  size_t raw_length;  // the raw bytes they take
  for (;;) {
    const size_t available = reader->end - reader->begin;
    text = reader->buffer + reader->begin;
    const char* const found = FindLineFeed(text, available < kWindow ? available : kWindow);
    if (found != nullptr) {
      const size_t lf = static_cast<size_t>(found - text);
      if (lf > 0 && text[lf - 1] == '\r') {
        // The pair becomes one LF, written over the CR so that the piece's
        // text stays in one run; the raw LF after it is skipped.
        text[lf - 1] = '\n';
        length = lf;
        raw_length = lf + 1;
        break;
      }
      if (lf < kMaxPieceLength) {
        length = lf + 1;
        raw_length = length;
        break;
      }
    }
    if (found != nullptr || available >= kWindow) {
      // No line end within reach: the piece is cut at the limit. Its last
      // byte may be a CR, but not one of a pair, or the LF would be in reach.
      length = kMaxPieceLength;
      raw_length = length;
      break;
    }
    if (reader->input_ended) {
      if (Failed(reader->error) || available == 0) return false;
      length = available;
      raw_length = length;
      break;
    }
    RefillTextReader(reader);
  }
  piece->text = text;
  piece->length = length;
  piece->begins_line = reader->at_line_start;
  reader->at_line_start = text[length - 1] == '\n';
  reader->begin += raw_length;
  return true;
}

// At the very start of a file, hands out a UTF-8 byte-order mark, if there
// is one, as a piece of its own that leaves the reader at the start of the
// first line: that line is then judged as if the mark were not there, and
// the mark is still copied. Returns false, reading nothing away, otherwise.
bool ReadByteOrderMark(TextReader* reader, Piece* piece);

struct TextWriter {
  ByteSink sink;
  SystemError error;  // the first failed write: nothing more is written after it
  bool on_thread;     // full blocks go to the I/O thread
  int64_t passed_on;  // bytes written, or handed to the thread, before the block's
  size_t used;
  // The block being filled: `storage`, or on the thread a block of its
  // ring, filled in place (see io_thread.h).
  char* block;
  alignas(kCacheLine) char storage[kWriteBlockCapacity];
};

void InitTextWriter(TextWriter* writer, const ByteSink& sink);

// From now on `reader`'s blocks are read, and `writer`'s full blocks
// written, by a second thread (io_thread.h) until FinishWriting, if one
// can be started. Call when nothing is yet buffered in either: right after
// InitTextWriter, and after InitTextReader or SeekTextReader.
void MoveBlocksToIoThread(TextReader* reader, TextWriter* writer);

// From now on `writer`'s full blocks alone are written by the I/O thread,
// which reads nothing, until FinishWriting, if one can be started. Call
// right after InitTextWriter.
void MoveWritesToIoThread(TextWriter* writer);

// `writer` as a sink for bytes made elsewhere (a spool's): each write's
// bytes copied into its blocks and full blocks passed on. A write gives
// the writer's first failed write, once one has failed; FinishWriting
// writes the rest.
ByteSink WriterSink(TextWriter* writer);

// Writes the first kWriteBlockSize bytes of the block being filled (all of
// them, when fewer), or hands them to the I/O thread, and starts a new
// block with the bytes past them.
// Out of line wherever it is called, as it runs once a block.
[[gnu::noinline]] void PassOnBlock(TextWriter* writer);

// The room after what is queued: at least kWriteRoom bytes from
// RoomToWrite on, for a line and its stamp, may be written before
// CommitWritten.
constexpr size_t kWriteRoom = kWriteBlockCapacity - kWriteBlockSize;

inline char* RoomToWrite(TextWriter* writer) { return writer->block + writer->used; }

// Queues the bytes written from RoomToWrite up to `end`, and passes a full
// block on. Inline, as it runs once a line.
inline void CommitWritten(TextWriter* writer, const char* end) {
  writer->used = static_cast<size_t>(end - writer->block);
  if (writer->used >= kWriteBlockSize) PassOnBlock(writer);
}

// Writes out all that is queued and, when the reads and writes were moved
// to the I/O thread, ends it; `reader` then reads for itself again (null
// after MoveWritesToIoThread). Gives the first write that failed.
SystemError FinishWriting(TextReader* reader, TextWriter* writer);
