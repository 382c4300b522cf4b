#include "text_stream.h"

#include <cstring>

#include "file_io.h"
#include "io_thread.h"

void RefillTextReader(TextReader* reader) {
  const size_t kept = reader->end - reader->begin;
  int64_t count;
  if (reader->on_thread) {
    count = TakeReadBlock(reader->buffer + reader->begin, kept, &reader->buffer);
  } else {
    char* const read_at = reader->storage + kReadHeadroom;
    memmove(read_at - kept, reader->buffer + reader->begin, kept);
    reader->buffer = read_at - kept;
    count = ReadFileBytes(reader->file, read_at, reader->block_size);
  }
  reader->begin = 0;
  reader->end = kept;
  if (count < 0) {
    reader->read_failed = true;
    reader->error = LastSystemError();
  }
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
  reader->error = 0;
  reader->on_thread = false;
  reader->buffer = reader->storage + kReadHeadroom;
  reader->begin = 0;
  reader->end = 0;
  reader->bytes_read = 0;
}

bool SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->file, reader->block_size);
  return SeekFile(reader->file, offset);
}

bool SeekTextReaderToLineBefore(TextReader* reader, int64_t position, size_t reach,
                                int64_t* start) {
  const int64_t from =
      position > static_cast<int64_t>(reach) ? position - static_cast<int64_t>(reach) : 0;
  const size_t length = static_cast<size_t>(position - from);
  // Read into the buffer itself, which nothing needs before the seek below.
  char* const before = reader->storage;
  const bool read = length == 0 || (SeekFile(reader->file, from) &&
                                    ReadFileBytesFully(reader->file, before, length));
  // When the byte just before `position` is a LF, `position` begins a line,
  // and the line before it lies wholly in front of it: that line is the one
  // found. Without a LF in reach, the file's start begins a line too.
  *start = from == 0 ? 0 : position;
  bool begins_line = from == 0;
  for (size_t i = read ? length : 0; i-- > 1;) {
    if (before[i - 1] == '\n') {
      *start = from + static_cast<int64_t>(i);
      begins_line = true;
      break;
    }
  }
  if (!read || !SeekTextReader(reader, *start)) {
    reader->read_failed = true;
    reader->error = LastSystemError();
    return false;
  }
  reader->at_line_start = begins_line;
  return true;
}

void InitTextWriter(TextWriter* writer, int file) {
  writer->file = file;
  writer->write_failed = false;
  writer->error = 0;
  writer->reader_left = false;
  writer->on_thread = false;
  writer->used = 0;
  writer->block = writer->storage;
}

void MoveBlocksToIoThread(TextReader* reader, TextWriter* writer) {
  // Without a thread the reads and writes simply stay here.
  char* const first_block = StartIoThread(reader->file, reader->block_size, writer->file);
  if (first_block == nullptr) return;
  reader->on_thread = true;
  writer->on_thread = true;
  writer->block = first_block;
}

void PassOnBlock(TextWriter* writer) {
  // Whole blocks, and so writes that start and end on the block size's
  // boundaries in the file: the kernel copies whole pages rather than a
  // piece of one at each end (measured pinned at 256 MB: 6 to 12 per cent
  // less system time for the run). What the last line put past the block
  // goes to the next one.
  const size_t length = writer->used < kWriteBlockSize ? writer->used : kWriteBlockSize;
  const size_t carried = writer->used - length;
  char* const filled = writer->block;
  if (writer->on_thread) {
    const bool failed_before = writer->write_failed;
    // The I/O thread reads only the block's first `length` bytes.
    writer->block = HandOverBlock(length, &writer->write_failed);
    if (writer->write_failed && !failed_before) writer->error = LastSystemError();
  } else if (!writer->write_failed && !WriteFileBytes(writer->file, filled, length)) {
    writer->write_failed = true;
    writer->error = LastSystemError();
    writer->reader_left = LastFailureWasClosedPipe();
  }
  memmove(writer->block, filled + length, carried);
  writer->used = carried;
}

bool FinishWriting(TextReader* reader, TextWriter* writer) {
  // Less than a block is left after a block's worth is passed on.
  while (writer->used > 0) PassOnBlock(writer);
  if (writer->on_thread) {
    if (!FinishIoThread() && !writer->write_failed) {
      writer->write_failed = true;
      writer->error = LastSystemError();
    }
    writer->on_thread = false;
    reader->on_thread = false;
    writer->block = writer->storage;
  }
  return !writer->write_failed;
}
