#include "text_stream.h"

#include <cstring>

#include "file_io.h"
#include "writer_thread.h"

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
  reader->bytes_read += count;
  reader->end = kept + static_cast<size_t>(count);
}

bool ReadByteOrderMark(TextReader* reader, Piece* piece) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  constexpr size_t kMarkLength = sizeof(kMark) - 1;
  while (reader->end - reader->begin < kMarkLength && !reader->input_ended) {
    RefillTextReader(reader);
  }
  const char* const text = reader->buffer + reader->begin;
  if (reader->end - reader->begin < kMarkLength || memcmp(text, kMark, kMarkLength) != 0) {
    return false;
  }
  *piece = {text, kMarkLength, reader->at_line_start};
  reader->begin += kMarkLength;
  return true;
}

void InitTextReader(TextReader* reader, int file, size_t block_size) {
  reader->file = file;
  reader->block_size = block_size < 1 ? 1 : block_size > kReadBlockSize ? kReadBlockSize : block_size;
  reader->at_line_start = true;
  reader->input_ended = false;
  reader->read_failed = false;
  reader->begin = 0;
  reader->end = 0;
  reader->bytes_read = 0;
}

bool SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->file, reader->block_size);
  return SeekFile(reader->file, offset);
}

void InitTextWriter(TextWriter* writer, int file) {
  writer->file = file;
  writer->write_failed = false;
  writer->reader_left = false;
  writer->on_thread = false;
  writer->used = 0;
}

void MoveWritingToAThread(TextWriter* writer) {
  // Without a thread the writing simply stays here.
  writer->on_thread = StartWriterThread(writer->file);
}

void PassOnBlock(TextWriter* writer) {
  if (writer->on_thread) {
    HandOverBlock(writer->block, writer->used, &writer->write_failed);
  } else if (!writer->write_failed && !WriteFileBytes(writer->file, writer->block, writer->used)) {
    writer->write_failed = true;
    writer->reader_left = LastFailureWasClosedPipe();
  }
  writer->used = 0;
}

bool FlushTextWriter(TextWriter* writer) {
  if (writer->used > 0) PassOnBlock(writer);
  if (writer->on_thread) {
    if (!FinishWriterThread()) writer->write_failed = true;
    writer->on_thread = false;
  }
  return !writer->write_failed;
}
