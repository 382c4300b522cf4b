// Sources and sinks of bytes in memory, for the streams, the anchor search,
// the stamping pass and the fuzzers to run without a file on any system.
#pragma once

#include <cstddef>
#include <string>

#include "byte_stream.h"

// `bytes` read from the start, or from where a seek put it, at most
// `most_per_read` at a time; when `fail_from` is set, reads end there, and
// a read from there on fails with `failure`.
struct MemorySource {
  std::string bytes;
  size_t position = 0;
  size_t fail_from = std::string::npos;
  SystemError failure = kSucceeded;
  size_t most_per_read = std::string::npos;
};

ByteSource SourceOf(MemorySource* memory);

// Everything written, one write after another; writes from the
// `fail_from`-th on (counted from 0, when set) fail with `failure` and
// keep nothing.
struct MemorySink {
  std::string bytes;
  size_t writes = 0;
  size_t fail_from = std::string::npos;
  SystemError failure = kSucceeded;
};

ByteSink SinkOf(MemorySink* memory);
