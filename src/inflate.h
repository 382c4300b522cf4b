// Reading a gzip file (RFC 1952): the bytes its members hold, one member
// after another as `gzip -d` gives them, decoded from DEFLATE (RFC 1951)
// in fixed memory, whatever the file's size. The decoder is the tool's
// own, the same on every system it is built for (some of them have no zlib
// to link), and is tested against zlib where there is one.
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
// other member are damage, as are a member's wrong check or size.
GzipResult InflateGzip(ByteSource source, ByteSink sink);
