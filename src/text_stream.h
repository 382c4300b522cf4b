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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "block_sizes.h"
#include "byte_words.h"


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
  bool input_ended;  // at the end of the file, or on an error
  bool read_failed;
  int error;       // with `read_failed`: the system's code (file_io.h)
  bool on_thread;  // blocks come through the I/O thread's read ring
  char* buffer;    // `storage`, or on the thread the block being read
  size_t begin;    // raw bytes not yet handed out are buffer[begin, end)
  size_t end;
  int64_t bytes_read;  // raw bytes read since the last seek
  alignas(kCacheLine) char storage[kReadHeadroom + kReadBlockSize];
};

// Reads `file` from its current position. A `block_size` smaller than
// kReadBlockSize only serves to test reads that split the text elsewhere.
void InitTextReader(TextReader* reader, int file, size_t block_size = kReadBlockSize);

// Moves to the raw byte `offset` and forgets everything read so far; the
// next piece begins a line. False when the seek fails. Not while the
// reading is on the I/O thread.
bool SeekTextReader(TextReader* reader, int64_t offset);

// Moves, as SeekTextReader does, to the start of the line that holds the
// raw byte just before `position`, when that line starts at most `reach`
// bytes before `position` (or the file starts there); `*start` is then
// that start, and the next piece begins a line. When it starts further
// back, moves to `position` itself, and the next piece does not begin a
// line. When `position` is 0, moves there. False when a read or seek fails,
// with `read_failed` and `error` set. `reach` is at most kReadBlockSize;
// not while the reading is on the I/O thread.
bool SeekTextReaderToLineBefore(TextReader* reader, int64_t position, size_t reach, int64_t* start);

// Appends the next raw block to the bytes not yet handed out. Line ends stay
// raw here: ReadPiece pairs a CR with its LF when it hands out the line.
void RefillTextReader(TextReader* reader);

// The first LF in text[0, length), or null. Lines are short, and the
// library's memchr spends much of a short search getting started: 32 bytes
// at a time inline are quicker to the end of a typical line.
inline const char* FindLineFeed(const char* text, size_t length) {
  size_t checked = 0;
#ifdef __SSE2__
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const auto find_in_16 = [&](size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feeds)));
  };
  for (; checked + 32 <= length; checked += 32) {
    const unsigned found = find_in_16(checked) | find_in_16(checked + 16) << 16;
    if (found != 0) return text + checked + __builtin_ctz(found);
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
// error; `read_failed` then tells which. Inline, as it runs once a line.
inline bool ReadPiece(TextReader* reader, Piece* piece) {
  // Raw bytes, where a CR LF pair is one character of text: kMaxPieceLength
  // characters span at most one byte more.
  constexpr size_t kWindow = kMaxPieceLength + 1;
  char* text;
  size_t length;  // characters of text in the piece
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
      if (reader->read_failed || available == 0) return false;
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
  int file;
  bool write_failed;  // once set, nothing more is written
  int error;          // with `write_failed`: the system's code (file_io.h)
  bool reader_left;   // it failed as the pipe written to had no reader
  bool on_thread;     // full blocks go to the I/O thread
  size_t used;
  // The block being filled: `storage`, or on the thread a block of its
  // ring, filled in place (see io_thread.h).
  char* block;
  alignas(kCacheLine) char storage[kWriteBlockCapacity];
};

void InitTextWriter(TextWriter* writer, int file);

// From now on `reader`'s blocks are read, and `writer`'s full blocks
// written, by a second thread (io_thread.h) until FinishWriting, if one
// can be started. Call when nothing is yet buffered in either: right after
// InitTextWriter, and after InitTextReader or SeekTextReader.
void MoveBlocksToIoThread(TextReader* reader, TextWriter* writer);

// Writes the first kWriteBlockSize bytes of the block being filled (all of
// them, when fewer), or hands them to the I/O thread, and starts a new
// block with the bytes past them.
// Out of line wherever it is called, as it runs once a block.
[[gnu::noinline]] void PassOnBlock(TextWriter* writer);

// Writes out all that is queued and, when the reads and writes were moved
// to the I/O thread, ends it; `reader` then reads for itself again. Returns
// false when any write so far failed.
bool FinishWriting(TextReader* reader, TextWriter* writer);

// How far ahead of its stores the stamping loop asks for lines: a kilobyte
// was as good as two or four, and half a kilobyte no worse by much.
constexpr size_t kPrefetchDistance = 1024;

// Asks for the cache line at `address` with the intent to write it, so
// that the stores that follow find it already this processor's: a ring
// block's lines were last read by the I/O thread's kernel, on the other
// processor (see io_thread.h). The one x86 instruction for it is not in
// the compilers' baseline for x86-64, though every x86-64 processor that
// Windows 8.1 and later run on has it; elsewhere the compiler's own.
inline void PrefetchForWriting(const char* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*address));
#else
  __builtin_prefetch(address, 1, 3);
#endif
}

// Stores the first `lead_length` bytes of `lead`, `prefix_length` of
// `prefix` and `tail_length` of `tail` at `target`, one after the other,
// and returns where they end. All sixteen bytes of each are stored, a fixed
// size being quicker than a varying one: up to 48 bytes from `target` must
// be room, and what is not wanted of them is for the text after to write
// over.
[[gnu::always_inline]] inline char* PutStamp(char* target, SixteenBytes lead, size_t lead_length,
                                             SixteenBytes prefix, size_t prefix_length,
                                             SixteenBytes tail, size_t tail_length) {
  if (lead_length > 0) {
    StoreSixteenBytes(target, lead);
    target += lead_length;
  }
  StoreSixteenBytes(target, prefix);
  target += prefix_length;
  if (tail_length > 0) {
    StoreSixteenBytes(target, tail);
    target += tail_length;
  }
  return target;
}

// Queues the first `prefix_length` bytes of `prefix` and then `piece`, whose
// closing LF, if it has one, goes out as CR LF. A piece holds no other LF,
// so nothing needs searching. A failure is kept in `write_failed` and
// reported by FinishWriting. Inline, as it runs once a line.
// A `lead` of `lead_length` bytes (a date, say) may go before the prefix,
// and a `tail` of `tail_length` bytes (a zone's offset) after it.
[[gnu::always_inline]] inline void WritePiece(TextWriter* writer, SixteenBytes prefix,
                                              size_t prefix_length, const Piece& piece,
                                              SixteenBytes lead = {}, size_t lead_length = 0,
                                              SixteenBytes tail = {}, size_t tail_length = 0) {
  static_assert(sizeof(SixteenBytes) == kMaxPrefixLength);
  char* target = writer->block + writer->used;
  // Two lines, a line of output being a little longer than a cache line,
  // a kilobyte ahead: still inside the block (kWriteBlockCapacity has room
  // for a long line after kWriteBlockSize).
  static_assert(kWriteBlockCapacity >= kWriteBlockSize + kPrefetchDistance + 2 * kCacheLine);
  PrefetchForWriting(target + kPrefetchDistance);
  PrefetchForWriting(target + kPrefetchDistance + kCacheLine);
  target = PutStamp(target, lead, lead_length, prefix, prefix_length, tail, tail_length);
  const bool ends_line = piece.text[piece.length - 1] == '\n';
  const size_t body = piece.length - (ends_line ? 1 : 0);
  memcpy(target, piece.text, body);
  target += body;
  if (ends_line) {
    memcpy(target, "\r\n", 2);
    target += 2;
  }
  writer->used = static_cast<size_t>(target - writer->block);
  if (writer->used >= kWriteBlockSize) PassOnBlock(writer);
}
