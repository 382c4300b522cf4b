#include "text_stream.h"

#include <cstring>

#include "file_io.h"
#include "writer_thread.h"

namespace {

constexpr char kEndOfText = 0x1A;

}  // namespace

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
  if (reader->progress != nullptr) ShowProgress(reader->progress, reader->bytes_read);
  size_t length = static_cast<size_t>(count);
  if (const void* stop = memchr(buffer + kept, kEndOfText, length)) {
    reader->input_ended = true;
    length = static_cast<size_t>(static_cast<const char*>(stop) - (buffer + kept));
  }
  reader->end = kept + length;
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
  reader->progress = nullptr;
}

bool SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->file, reader->block_size);
  return SeekFile(reader->file, offset);
}

void InitTextWriter(TextWriter* writer, int file) {
  writer->file = file;
  writer->write_failed = false;
  writer->on_thread = false;
  writer->used = 0;
  writer->buffer = writer->own_block;
}

void MoveWritingToAThread(TextWriter* writer) {
  // Without a thread the writing simply stays here.
  if (char* const first_block = StartWriterThread(writer->file)) {
    writer->buffer = first_block;
    writer->on_thread = true;
  }
}

void PassOnBlock(TextWriter* writer) {
  if (writer->on_thread) {
    writer->buffer = HandOverBlock(writer->used, &writer->write_failed);
  } else if (!writer->write_failed) {
    writer->write_failed = !WriteFileBytes(writer->file, writer->buffer, writer->used);
  }
  writer->used = 0;
}

bool FlushTextWriter(TextWriter* writer) {
  if (writer->used > 0) PassOnBlock(writer);
  if (writer->on_thread) {
    if (!FinishWriterThread()) writer->write_failed = true;
    writer->on_thread = false;
    writer->buffer = writer->own_block;
  }
  return !writer->write_failed;
}
