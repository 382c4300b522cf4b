#include "text_stream.h"

#include <cstring>

#include "file_io.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char kEndOfText = 0x1A;

// The first LF in text[0, length), or null. Lines are short, and the
// library's memchr spends much of a short search getting started: sixteen
// bytes at a time inline are quicker to the end of a typical line.
const char* FindLineFeed(const char* text, size_t length) {
  size_t checked = 0;
#ifdef __SSE2__
  const __m128i line_feeds = _mm_set1_epi8('\n');
  for (; checked + 16 <= length; checked += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + checked));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feeds));
    if (found != 0) return text + checked + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  return static_cast<const char*>(memchr(text + checked, '\n', length - checked));
}

// Appends the next raw block to the bytes not yet handed out. Line ends stay
// raw here: ReadPiece pairs a CR with its LF when it hands out the line.
void RefillTextReader(TextReader* reader) {
  char* const buffer = reader->buffer;
  const size_t kept = reader->end - reader->begin;
  memmove(buffer, buffer + reader->begin, kept);
  reader->begin = 0;
  reader->end = kept;
  const int64_t count = ReadFileBytes(reader->file, buffer + kept, reader->block_size);
  if (count < 0) reader->read_failed = true;
  if (count <= 0) {
    reader->input_ended = true;
    return;
  }
  size_t length = static_cast<size_t>(count);
  if (const void* stop = memchr(buffer + kept, kEndOfText, length)) {
    reader->input_ended = true;
    length = static_cast<size_t>(static_cast<const char*>(stop) - (buffer + kept));
  }
  reader->end = kept + length;
}

}  // namespace

void InitTextReader(TextReader* reader, int file, size_t block_size) {
  reader->file = file;
  reader->block_size = block_size < 1 ? 1 : block_size > kReadBlockSize ? kReadBlockSize : block_size;
  reader->at_line_start = true;
  reader->input_ended = false;
  reader->read_failed = false;
  reader->begin = 0;
  reader->end = 0;
}

bool SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->file, reader->block_size);
  return SeekFile(reader->file, offset);
}

bool ReadPiece(TextReader* reader, Piece* piece) {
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

void InitTextWriter(TextWriter* writer, int file) {
  writer->file = file;
  writer->write_failed = false;
  writer->used = 0;
}

bool FlushTextWriter(TextWriter* writer) {
  if (!writer->write_failed && writer->used > 0) {
    writer->write_failed = !WriteFileBytes(writer->file, writer->buffer, writer->used);
  }
  writer->used = 0;
  return !writer->write_failed;
}
