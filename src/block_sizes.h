// The sizes text moves in, shared by the text streams and the I/O
// thread's rings below them.
#pragma once

#include <cstddef>

// A line is read in pieces of at most this many characters.
constexpr size_t kMaxPieceLength = 2046;
constexpr size_t kReadBlockSize = 256 * 1024;
constexpr size_t kWriteBlockSize = 256 * 1024;
// The longest part of a prefix a stamped piece gets: a date, a time of day
// or a zone's offset, each written as sixteen bytes.
constexpr size_t kMaxPrefixLength = 16;

// Blocks start on a cache line, so that no line is shared by two blocks of
// a ring, one of them being filled on one processor while the other is
// read on the other.
constexpr size_t kCacheLine = 64;

// Room before a block read for the unread tail of the block before it: at
// most kMaxPieceLength bytes, rounded up so that the read lands on a line.
constexpr size_t kReadHeadroom = (kMaxPieceLength + kCacheLine - 1) / kCacheLine * kCacheLine;

// A full block and the longest line that can follow before it is passed on
// (a lead, a prefix, a tail and a piece), rounded up so that blocks side by
// side stay aligned.
constexpr size_t kWriteBlockCapacity =
    (kWriteBlockSize + 3 * kMaxPrefixLength + kMaxPieceLength + 1 + kCacheLine - 1) / kCacheLine *
    kCacheLine;
