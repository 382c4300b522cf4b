// Reading a gzip file (RFC 1952) through zlib: the bytes its members hold,
// one member after another as `gzip -d` gives them, in fixed memory,
// whatever the file's size. Zero bytes after the last member (the padding
// of a tape or a block device) are read past, as `gzip -d` reads past them.
#pragma once

#include "byte_stream.h"

enum class GzipStatus {
  kDone,         // every member read whole, each one's check and size right
  kReadFailed,   // reading the source failed: the error says why
  kWriteFailed,  // writing what was read failed: the error says why
  kDamaged,      // the file is no whole gzip file: `damage` says how
};

struct GzipResult {
  GzipStatus status;
  SystemError error;
  const char* damage;  // with kDamaged: the tool's words for it ("it is a damaged gzip file: ...")
};

// Writes what the gzip file read from `source` (from its position) holds
// to `sink`, a block at a time. Bytes after the last member that begin no
// other member and are not all zero are damage, as are a member's wrong
// check or size.
GzipResult InflateGzip(ByteSource source, ByteSink sink);
