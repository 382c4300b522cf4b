// Where a text reader's raw bytes come from and where a text writer's go, a
// block at a time: a file in the tool, memory in tests and fuzzers. The
// streams above call these once a block, never once a line, so a call
// through a pointer costs nothing that shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system_error.h"

struct ByteSource {
  // Reads up to `capacity` bytes at the source's position; `*count` is how
  // many, 0 at the end.
  SystemError (*read)(const ByteSource& source, char* into, size_t capacity, size_t* count);
  // Moves to `offset` bytes from the start; null for a source that is read
  // once from its start, which its readers never move.
  SystemError (*seek)(const ByteSource& source, int64_t offset);
  int file;     // a file's descriptor
  void* state;  // what another kind of source keeps
};

struct ByteSink {
  // Writes all of `length` bytes, after those written before.
  SystemError (*write)(const ByteSink& sink, const char* data, size_t length);
  int file;     // a file's descriptor
  void* state;  // what another kind of sink keeps
};

// The open file `file`, read from its position or written at it.
ByteSource FileSource(int file);
ByteSink FileSink(int file);

// Takes every byte and keeps none: for a pass that only looks.
ByteSink DiscardingSink();

// A stretch of another source: its bytes from `position` up to `end`,
// where the stretch's reads end. Kept by the caller while it is read.
struct SourceStretch {
  ByteSource whole;
  int64_t position;  // the whole source's, which the stretch moves on
  int64_t end;
};

// The stretch `*stretch` as a source of its own; it seeks within the whole.
ByteSource StretchSource(SourceStretch* stretch);
