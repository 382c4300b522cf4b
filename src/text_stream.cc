#include "text_stream.h"

#include <cstring>

#include "file_io.h"

namespace {

constexpr char kEndOfText = 0x1A;

// Translates the raw bytes buffer[from, to) in place, the CR of each CR LF
// pair dropped, and appends them to the text that ends at `from`. A CR that
// is the last raw byte while more input may follow is held back until the
// next block shows whether a LF pairs with it.
void TranslateBlock(TextReader* reader, size_t from, size_t to) {
  char* const buffer = reader->buffer;
  size_t source = from;
  size_t target = from;
  for (;;) {
    const void* found = memchr(buffer + source, '\r', to - source);
    const size_t cr = found ? static_cast<size_t>(static_cast<const char*>(found) - buffer) : to;
    if (target != source) memmove(buffer + target, buffer + source, cr - source);
    target += cr - source;
    if (cr == to) break;
    if (cr + 1 < to) {
      const bool pair = buffer[cr + 1] == '\n';
      buffer[target++] = pair ? '\n' : '\r';
      source = cr + (pair ? 2 : 1);
    } else {
      if (reader->input_ended) {
        buffer[target++] = '\r';
      } else {
        reader->pending_cr = true;
      }
      break;
    }
  }
  reader->end = target;
}

// Appends the next raw block to the text not yet handed out.
void RefillTextReader(TextReader* reader) {
  char* const buffer = reader->buffer;
  memmove(buffer, buffer + reader->begin, reader->end - reader->begin);
  reader->end -= reader->begin;
  reader->begin = 0;
  const size_t from = reader->end;
  size_t to = from;
  if (reader->pending_cr) {
    buffer[to++] = '\r';
    reader->pending_cr = false;
  }
  int64_t count = ReadFileBytes(reader->file, buffer + to, reader->block_size);
  if (count < 0) {
    reader->read_failed = true;
    reader->input_ended = true;
    return;
  }
  if (count == 0) reader->input_ended = true;
  if (const void* stop = memchr(buffer + to, kEndOfText, static_cast<size_t>(count))) {
    reader->input_ended = true;
    count = static_cast<const char*>(stop) - (buffer + to);
  }
  TranslateBlock(reader, from, to + static_cast<size_t>(count));
}

}  // namespace

void InitTextReader(TextReader* reader, int file, size_t block_size) {
  reader->file = file;
  reader->block_size = block_size < 1 ? 1 : block_size > kReadBlockSize ? kReadBlockSize : block_size;
  reader->at_line_start = true;
  reader->input_ended = false;
  reader->read_failed = false;
  reader->pending_cr = false;
  reader->begin = 0;
  reader->end = 0;
}

bool SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->file, reader->block_size);
  return SeekFile(reader->file, offset);
}

bool ReadPiece(TextReader* reader, Piece* piece) {
  size_t length;
  for (;;) {
    const size_t available = reader->end - reader->begin;
    const char* const text = reader->buffer + reader->begin;
    const size_t window = available < kMaxPieceLength ? available : kMaxPieceLength;
    if (const void* lf = memchr(text, '\n', window)) {
      length = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
      break;
    }
    if (available >= kMaxPieceLength) {
      length = kMaxPieceLength;
      break;
    }
    if (reader->input_ended) {
      if (reader->read_failed || available == 0) return false;
      length = available;
      break;
    }
    RefillTextReader(reader);
  }
  piece->text = reader->buffer + reader->begin;
  piece->length = length;
  piece->begins_line = reader->at_line_start;
  reader->at_line_start = piece->text[length - 1] == '\n';
  reader->begin += length;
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

void WriteText(TextWriter* writer, const char* text, size_t length) {
  while (length > 0) {
    // Each LF may double, so take no more than twice what the slack holds.
    const size_t chunk = length < kMaxPieceLength ? length : kMaxPieceLength;
    char* target = writer->buffer + writer->used;
    const char* source = text;
    const char* const stop = text + chunk;
    while (const void* found = memchr(source, '\n', static_cast<size_t>(stop - source))) {
      const char* lf = static_cast<const char*>(found);
      memcpy(target, source, static_cast<size_t>(lf - source));
      target += lf - source;
      *target++ = '\r';
      *target++ = '\n';
      source = lf + 1;
    }
    memcpy(target, source, static_cast<size_t>(stop - source));
    target += stop - source;
    writer->used = static_cast<size_t>(target - writer->buffer);
    if (writer->used >= kWriteBlockSize) FlushTextWriter(writer);
    text += chunk;
    length -= chunk;
  }
}
