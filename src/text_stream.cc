#include "text_stream.h"

#include <cstring>

#include "io_thread.h"

void RefillTextReader(TextReader* reader) {
  const size_t kept = reader->end - reader->begin;
  size_t count;
  SystemError error;
  if (reader->on_thread) {
    error = TakeReadBlock(reader->buffer + reader->begin, kept, &reader->buffer, &count);
  } else {
    char* const read_at = reader->storage + kReadHeadroom;
    memmove(read_at - kept, reader->buffer + reader->begin, kept);
    reader->buffer = read_at - kept;
    error = reader->source.read(reader->source, read_at, reader->block_size, &count);
  }
  reader->begin = 0;
  reader->end = kept;
  if (Failed(error)) reader->error = error;
  if (Failed(error) || count == 0) {
    reader->input_ended = true;
    return;
  }
  reader->bytes_read += static_cast<int64_t>(count);
  reader->end = kept + count;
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

void InitTextReader(TextReader* reader, const ByteSource& source, size_t block_size) {
  reader->source = source;
  reader->block_size = block_size < 1                ? 1
                       : block_size > kReadBlockSize ? kReadBlockSize
                                                     : block_size;
  reader->at_line_start = true;
  reader->input_ended = false;
  reader->error = kSucceeded;
  reader->on_thread = false;
  reader->buffer = reader->storage + kReadHeadroom;
  reader->begin = 0;
  reader->end = 0;
  reader->bytes_read = 0;
}

SystemError SeekTextReader(TextReader* reader, int64_t offset) {
  InitTextReader(reader, reader->source, reader->block_size);
  return reader->source.seek(reader->source, offset);
}

namespace {

// Reads exactly `length` bytes, however few each read gives: kSourceEnded
// when the source ends sooner.
LineSeek ReadFully(TextReader* reader, char* into, size_t length) {
  while (length > 0) {
    size_t count;
    const SystemError error = reader->source.read(reader->source, into, length, &count);
    if (Failed(error)) {
      reader->error = error;
      return LineSeek::kFailed;
    }
    if (count == 0) return LineSeek::kSourceEnded;
    into += count;
    length -= count;
  }
  return LineSeek::kDone;
}

}  // namespace

LineSeek SeekTextReaderToLineBefore(TextReader* reader, int64_t position, size_t reach,
                                    int64_t* start) {
  const int64_t from =
      position > static_cast<int64_t>(reach) ? position - static_cast<int64_t>(reach) : 0;
  const size_t length = static_cast<size_t>(position - from);
  // Read into the buffer itself, which nothing needs before the seek below.
  char* const before = reader->storage;
  if (length > 0) {
    const SystemError sought = reader->source.seek(reader->source, from);
    if (Failed(sought)) {
      reader->error = sought;
      return LineSeek::kFailed;
    }
    const LineSeek read = ReadFully(reader, before, length);
    if (read != LineSeek::kDone) return read;
  }
  // When the byte just before `position` is a LF, `position` begins a line,
  // and the line before it lies wholly in front of it: that line is the one
  // found. Without a LF in reach, the source's start begins a line too.
  *start = from == 0 ? 0 : position;
  bool begins_line = from == 0;
  for (size_t i = length; i-- > 1;) {
    if (before[i - 1] == '\n') {
      *start = from + static_cast<int64_t>(i);
      begins_line = true;
      break;
    }
  }
  const SystemError sought = SeekTextReader(reader, *start);
  if (Failed(sought)) {
    reader->error = sought;
    return LineSeek::kFailed;
  }
  reader->at_line_start = begins_line;
  return LineSeek::kDone;
}

void InitTextWriter(TextWriter* writer, const ByteSink& sink) {
  writer->sink = sink;
  writer->error = kSucceeded;
  writer->on_thread = false;
  writer->passed_on = 0;
  writer->used = 0;
  writer->block = writer->storage;
}

void MoveBlocksToIoThread(TextReader* reader, TextWriter* writer) {
  // Without a thread the reads and writes simply stay here.
  char* const first_block = StartIoThread(reader->source, reader->block_size, writer->sink);
  if (first_block == nullptr) return;
  reader->on_thread = true;
  writer->on_thread = true;
  writer->block = first_block;
}

namespace {

SystemError ReadNothing(const ByteSource&, char*, size_t, size_t* count) {
  *count = 0;
  return kSucceeded;
}

SystemError WriteThroughWriter(const ByteSink& sink, const char* data, size_t length) {
  TextWriter* const writer = static_cast<TextWriter*>(sink.state);
  while (length > 0 && !Failed(writer->error)) {
    const size_t taken = length < kWriteRoom ? length : kWriteRoom;
    char* const room = RoomToWrite(writer);
    memcpy(room, data, taken);
    CommitWritten(writer, room + taken);
    data += taken;
    length -= taken;
  }
  return writer->error;
}

}  // namespace

void MoveWritesToIoThread(TextWriter* writer) {
  char* const first_block =
      StartIoThread({ReadNothing, nullptr, -1, nullptr}, kReadBlockSize, writer->sink);
  if (first_block == nullptr) return;
  writer->on_thread = true;
  writer->block = first_block;
}

ByteSink WriterSink(TextWriter* writer) { return {WriteThroughWriter, -1, writer}; }

void PassOnBlock(TextWriter* writer) {
  // Whole blocks, and so writes that start and end on the block size's
  // boundaries in the file: the kernel copies whole pages rather than a
  // piece of one at each end. What the last line put past the block goes
  // to the next one.
  const size_t length = writer->used < kWriteBlockSize ? writer->used : kWriteBlockSize;
  const size_t carried = writer->used - length;
  char* const filled = writer->block;
  writer->passed_on += static_cast<int64_t>(length);
  if (writer->on_thread) {
    // The I/O thread reads only the block's first `length` bytes.
    writer->block = HandOverBlock(length, &writer->error);
  } else if (!Failed(writer->error)) {
    writer->error = writer->sink.write(writer->sink, filled, length);
  }
  memmove(writer->block, filled + length, carried);
  writer->used = carried;
}

SystemError FinishWriting(TextReader* reader, TextWriter* writer) {
  // Less than a block is left after a block's worth is passed on.
  while (writer->used > 0) PassOnBlock(writer);
  if (writer->on_thread) {
    const SystemError thread_error = FinishIoThread();
    if (!Failed(writer->error)) writer->error = thread_error;
    writer->on_thread = false;
    if (reader != nullptr) reader->on_thread = false;
    writer->block = writer->storage;
  }
  return writer->error;
}
