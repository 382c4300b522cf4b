#include "inflate.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxCodeBits = 15;
// Codes this long or shorter are found by one lookup; longer ones (rare:
// symbols used once in a great while) bit by bit.
constexpr int kLookupBits = 9;
constexpr int kMaxLengthSymbols = 288;
constexpr int kMaxDistanceSymbols = 30;

// A canonical Huffman code, as DEFLATE gives it by its codes' lengths.
struct HuffmanCode {
  uint16_t count[kMaxCodeBits + 1];    // codes of each length
  uint16_t symbol[kMaxLengthSymbols];  // symbols by code, shortest first
  uint16_t lookup[1 << kLookupBits];   // symbol << 4 | length; 0 for a longer code
};

// The window: the last 32 KiB written are what a match may copy from; the
// ring holds two halves, one being filled while the other is still read.
constexpr uint32_t kWindowSize = 1 << 16;
constexpr uint32_t kHalf = kWindowSize / 2;

uint32_t crc_table[256];

// `crc`, the running value of a check (all its bits turned), taken on over
// one more byte.
inline uint32_t TakeCrcOver(uint32_t crc, uint32_t byte) {
  return crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

void MakeCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

struct Inflater {
  ByteSource source;
  ByteSink sink;
  unsigned char input[1 << 16];
  size_t input_at;
  size_t input_length;
  bool input_ended;
  SystemError read_error;
  uint64_t bits;  // the next bits of the input, the first in the lowest
  int bit_count;
  int padded_bits;  // bits counted in `bit_count` that lie past the input's end
  unsigned char window[kWindowSize];
  uint64_t written;  // bytes put into the window, all members
  uint64_t member_start;
  uint64_t checked;  // bytes up to which the member's check is taken
  uint32_t crc;
  SystemError write_error;
  const char* damage;
  HuffmanCode lengths;
  HuffmanCode distances;
};

// The next input byte, or -1 at the end (or after a failed read).
int NextByte(Inflater* z) {
  if (z->input_at == z->input_length) {
    if (z->input_ended) return -1;
    size_t count = 0;
    z->read_error =
        z->source.read(z->source, reinterpret_cast<char*>(z->input), sizeof(z->input), &count);
    z->input_at = 0;
    z->input_length = count;
    if (Failed(z->read_error) || count == 0) {
      z->input_ended = true;
      return -1;
    }
  }
  return z->input[z->input_at++];
}

// Has at least `count` bits in the buffer, as zeros past the input's end.
void NeedBits(Inflater* z, int count) {
  while (z->bit_count < count) {
    const int byte = NextByte(z);
    if (byte < 0) z->padded_bits += 8;
    z->bits |= static_cast<uint64_t>(byte < 0 ? 0 : byte) << z->bit_count;
    z->bit_count += 8;
  }
}

bool Damaged(Inflater* z, const char* damage) {
  if (z->damage == nullptr) z->damage = damage;
  return false;
}

// Whether the bits taken so far all lay within the input.
bool WithinInput(Inflater* z) {
  if (z->padded_bits > z->bit_count) {
    return Damaged(z, "it is a gzip file cut short: its end is missing");
  }
  return true;
}

uint32_t TakeBits(Inflater* z, int count) {
  NeedBits(z, count);
  const uint32_t value = static_cast<uint32_t>(z->bits & ((uint64_t{1} << count) - 1));
  z->bits >>= count;
  z->bit_count -= count;
  return value;
}

// Takes the member's check over the window's bytes written since it was
// last taken, up to `to`.
void TakeCheck(Inflater* z, uint64_t to) {
  uint32_t c = ~z->crc;
  for (uint64_t at = z->checked; at < to; ++at) {
    c = TakeCrcOver(c, z->window[at & (kWindowSize - 1)]);
  }
  z->crc = ~c;
  z->checked = to;
}

// Writes the window's bytes from `from` to `to` (within one ring's length).
bool WriteWindow(Inflater* z, uint64_t from, uint64_t to) {
  if (Failed(z->write_error) || from == to) return !Failed(z->write_error);
  const uint32_t start = static_cast<uint32_t>(from & (kWindowSize - 1));
  z->write_error =
      z->sink.write(z->sink, reinterpret_cast<const char*>(z->window + start), to - from);
  return !Failed(z->write_error);
}

// Puts one byte into the window; each half, once full, is checked and
// written before it can be overwritten.
inline bool PutByte(Inflater* z, unsigned char byte) {
  z->window[z->written & (kWindowSize - 1)] = byte;
  if ((++z->written & (kHalf - 1)) != 0) return true;
  TakeCheck(z, z->written);
  return WriteWindow(z, z->written - kHalf, z->written);
}

// Makes `code` from the lengths of `count` symbols' codes. False for a set
// of lengths that gives more codes than bits allow; `complete` tells
// whether they fill the code space (a code of one symbol need not).
bool MakeCode(const uint8_t* lengths, int count, HuffmanCode* code, bool* complete) {
  memset(code->count, 0, sizeof(code->count));
  for (int symbol = 0; symbol < count; ++symbol) ++code->count[lengths[symbol]];
  int left = 1;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    left = left * 2 - code->count[length];
    if (left < 0) return false;
  }
  *complete = left == 0;
  uint16_t offsets[kMaxCodeBits + 2];
  offsets[1] = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    offsets[length + 1] = offsets[length] + code->count[length];
  }
  for (int symbol = 0; symbol < count; ++symbol) {
    if (lengths[symbol] != 0) code->symbol[offsets[lengths[symbol]]++] = symbol;
  }
  // The lookup: each short code, its bits in the order they arrive, with
  // every filling of the bits after it.
  memset(code->lookup, 0, sizeof(code->lookup));
  uint32_t next_code = 0;
  int index = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    for (int i = 0; i < code->count[length]; ++i, ++index, ++next_code) {
      if (length > kLookupBits) continue;
      uint32_t reversed = 0;
      for (int bit = 0; bit < length; ++bit)
        reversed |= ((next_code >> bit) & 1) << (length - 1 - bit);
      for (uint32_t fill = reversed; fill < (1u << kLookupBits); fill += 1u << length) {
        code->lookup[fill] = static_cast<uint16_t>(code->symbol[index] << 4 | length);
      }
    }
    next_code <<= 1;
  }
  return true;
}

// MakeCode for a block's own codes, which must fill the code space but
// for a code of one symbol, one bit long, and a code of none (a block of
// literals alone needs no distances).
bool MakeUsableCode(const uint8_t* lengths, int count, HuffmanCode* code) {
  bool complete;
  if (!MakeCode(lengths, count, code, &complete)) return false;
  const int used = count - code->count[0];
  return complete || used == 0 || (used == 1 && code->count[1] == 1);
}

// The next symbol by `code`; -1 for bits that are no code's.
int Decode(Inflater* z, const HuffmanCode& code) {
  NeedBits(z, kMaxCodeBits);
  const uint16_t entry = code.lookup[z->bits & ((1u << kLookupBits) - 1)];
  if (entry != 0) {
    const int length = entry & 15;
    z->bits >>= length;
    z->bit_count -= length;
    return entry >> 4;
  }
  // Bit by bit, as the canonical code is laid out: the first code of each
  // length, and how many there are.
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    value |= static_cast<int>(TakeBits(z, 1));
    const int count = code.count[length];
    if (value - first < count) return code.symbol[index + value - first];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A block's symbols, by the codes in `z`, up to its end.
bool InflateCodes(Inflater* z) {
  for (;;) {
    const int symbol = Decode(z, z->lengths);
    if (!WithinInput(z)) return false;
    if (symbol < 0) return Damaged(z, "it is a damaged gzip file: a code in it is no code");
    if (symbol < 256) {
      if (!PutByte(z, static_cast<unsigned char>(symbol))) return false;
      continue;
    }
    if (symbol == 256) return true;
    if (symbol > 285) return Damaged(z, "it is a damaged gzip file: a length in it is no length");
    const int length = kLengthBase[symbol - 257] + TakeBits(z, kLengthExtra[symbol - 257]);
    const int distance_symbol = Decode(z, z->distances);
    if (distance_symbol < 0 || distance_symbol >= kMaxDistanceSymbols) {
      return WithinInput(z) &&
             Damaged(z, "it is a damaged gzip file: a distance in it is no distance");
    }
    const uint32_t distance =
        kDistanceBase[distance_symbol] + TakeBits(z, kDistanceExtra[distance_symbol]);
    if (!WithinInput(z)) return false;
    if (distance > z->written - z->member_start) {
      return Damaged(z, "it is a damaged gzip file: it refers back before its start");
    }
    for (int i = 0; i < length; ++i) {
      if (!PutByte(z, z->window[(z->written - distance) & (kWindowSize - 1)])) return false;
    }
  }
}

bool InflateStored(Inflater* z) {
  // To the byte's end; then a length and its complement.
  TakeBits(z, z->bit_count % 8);
  const uint32_t length = TakeBits(z, 16);
  const uint32_t complement = TakeBits(z, 16);
  if (!WithinInput(z)) return false;
  if ((length ^ 0xFFFF) != complement)
    return Damaged(z, "it is a damaged gzip file: a stored block's length");
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t byte = TakeBits(z, 8);
    if (!WithinInput(z)) return false;
    if (!PutByte(z, static_cast<unsigned char>(byte))) return false;
  }
  return true;
}

bool InflateFixed(Inflater* z) {
  uint8_t lengths[kMaxLengthSymbols + kMaxDistanceSymbols];
  int symbol = 0;
  for (; symbol < 144; ++symbol) lengths[symbol] = 8;
  for (; symbol < 256; ++symbol) lengths[symbol] = 9;
  for (; symbol < 280; ++symbol) lengths[symbol] = 7;
  for (; symbol < kMaxLengthSymbols; ++symbol) lengths[symbol] = 8;
  for (; symbol < kMaxLengthSymbols + kMaxDistanceSymbols; ++symbol) lengths[symbol] = 5;
  bool complete;
  MakeCode(lengths, kMaxLengthSymbols, &z->lengths, &complete);
  MakeCode(lengths + kMaxLengthSymbols, kMaxDistanceSymbols, &z->distances, &complete);
  return InflateCodes(z);
}

bool InflateDynamic(Inflater* z) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int length_count = static_cast<int>(TakeBits(z, 5)) + 257;
  const int distance_count = static_cast<int>(TakeBits(z, 5)) + 1;
  const int code_length_count = static_cast<int>(TakeBits(z, 4)) + 4;
  if (length_count > 286 || distance_count > kMaxDistanceSymbols) {
    return Damaged(z, "it is a damaged gzip file: a block has too many codes");
  }
  uint8_t lengths[kMaxLengthSymbols + kMaxDistanceSymbols] = {};
  for (int i = 0; i < code_length_count; ++i)
    lengths[kOrder[i]] = static_cast<uint8_t>(TakeBits(z, 3));
  if (!WithinInput(z)) return false;
  bool complete;
  if (!MakeCode(lengths, 19, &z->lengths, &complete) || !complete) {
    return Damaged(z, "it is a damaged gzip file: a block's code lengths");
  }
  for (int at = 0; at < length_count + distance_count;) {
    const int symbol = Decode(z, z->lengths);
    if (!WithinInput(z)) return false;
    if (symbol < 0) return Damaged(z, "it is a damaged gzip file: a block's code lengths");
    if (symbol < 16) {
      lengths[at++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeated = 0;
    int times;
    if (symbol == 16) {
      if (at == 0) return Damaged(z, "it is a damaged gzip file: a block's code lengths");
      repeated = lengths[at - 1];
      times = 3 + static_cast<int>(TakeBits(z, 2));
    } else if (symbol == 17) {
      times = 3 + static_cast<int>(TakeBits(z, 3));
    } else {
      times = 11 + static_cast<int>(TakeBits(z, 7));
    }
    if (at + times > length_count + distance_count) {
      return Damaged(z, "it is a damaged gzip file: a block's code lengths");
    }
    while (times-- > 0) lengths[at++] = repeated;
  }
  if (lengths[256] == 0) return Damaged(z, "it is a damaged gzip file: a block has no end");
  if (!MakeUsableCode(lengths, length_count, &z->lengths) ||
      !MakeUsableCode(lengths + length_count, distance_count, &z->distances)) {
    return Damaged(z, "it is a damaged gzip file: a block's codes");
  }
  return InflateCodes(z);
}

// A byte-aligned little-endian number of `count` bytes.
uint32_t TakeNumber(Inflater* z, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= TakeBits(z, 8) << (8 * i);
  return value;
}

// A gzip header's bytes, each taken into the header's own check.
struct Header {
  Inflater* z;
  uint32_t crc;
};

uint32_t TakeHeaderBytes(Header* header, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t byte = TakeBits(header->z, 8);
    header->crc = TakeCrcOver(header->crc, byte);
    value |= byte << (8 * i);
  }
  return value;
}

// Skips a header field that ends at a zero byte.
void SkipZeroEnded(Header* header) {
  while (TakeHeaderBytes(header, 1) != 0 && WithinInput(header->z)) {
  }
}

// A member after its magic bytes.
bool InflateMember(Inflater* z) {
  Header header = {z, ~0u};
  // The magic bytes, taken already.
  static constexpr uint32_t kMagic[] = {0x1F, 0x8B};
  for (const uint32_t byte : kMagic) header.crc = TakeCrcOver(header.crc, byte);
  const uint32_t method = TakeHeaderBytes(&header, 1);
  const uint32_t flags = TakeHeaderBytes(&header, 1);
  TakeHeaderBytes(&header, 4);  // its time
  TakeHeaderBytes(&header, 2);  // how hard it was packed, and on which system
  if (!WithinInput(z)) return false;
  if (method != 8) return Damaged(z, "it is a gzip file packed by a method gzip does not use");
  if ((flags & 0xE0) != 0) return Damaged(z, "it is a damaged gzip file: a gzip header's flags");
  if (flags & 4) {
    const uint32_t extra = TakeHeaderBytes(&header, 2);
    for (uint32_t i = 0; i < extra && WithinInput(z); ++i) TakeHeaderBytes(&header, 1);
  }
  if (flags & 8) SkipZeroEnded(&header);   // its file's name
  if (flags & 16) SkipZeroEnded(&header);  // a comment
  if (flags & 2 && TakeNumber(z, 2) != (~header.crc & 0xFFFF) && WithinInput(z)) {
    return Damaged(z, "it is a damaged gzip file: its header fails its check");
  }
  if (!WithinInput(z)) return false;
  z->member_start = z->written;
  z->crc = 0;
  for (bool last = false; !last;) {
    last = TakeBits(z, 1) == 1;
    const uint32_t kind = TakeBits(z, 2);
    if (!WithinInput(z)) return false;
    const bool read = kind == 0   ? InflateStored(z)
                      : kind == 1 ? InflateFixed(z)
                      : kind == 2 ? InflateDynamic(z)
                                  : Damaged(z, "it is a damaged gzip file: a block of no kind");
    if (!read) return false;
  }
  TakeCheck(z, z->written);
  TakeBits(z, z->bit_count % 8);
  const uint32_t crc = TakeNumber(z, 4);
  const uint32_t size = TakeNumber(z, 4);
  if (!WithinInput(z)) return false;
  if (crc != z->crc) return Damaged(z, "it is a damaged gzip file: what it holds fails its check");
  if (size != static_cast<uint32_t>(z->written - z->member_start)) {
    return Damaged(z, "it is a damaged gzip file: what it holds is not the size it gives");
  }
  return true;
}

}  // namespace

GzipResult InflateGzip(ByteSource source, ByteSink sink) {
  if (crc_table[1] == 0) MakeCrcTable();
  static Inflater z;
  z.source = source;
  z.sink = sink;
  z.input_at = z.input_length = 0;
  z.input_ended = false;
  z.read_error = kSucceeded;
  z.write_error = kSucceeded;
  z.bits = 0;
  z.bit_count = z.padded_bits = 0;
  z.written = z.member_start = z.checked = 0;
  z.damage = nullptr;
  bool first = true;
  for (;;) {
    // A member begins with its two magic bytes; after the last, the end.
    NeedBits(&z, 8);
    if (!first && z.padded_bits >= z.bit_count) break;
    const uint32_t magic = TakeNumber(&z, 2);
    if (Failed(z.read_error)) break;
    if (magic != 0x8B1F || z.padded_bits > z.bit_count) {
      Damaged(&z, first ? "it is no gzip file"
                        : "it is a damaged gzip file: it has bytes after its end");
      break;
    }
    first = false;
    if (!InflateMember(&z)) break;
  }
  if (Failed(z.read_error)) return {GzipStatus::kReadFailed, z.read_error, nullptr};
  if (Failed(z.write_error)) return {GzipStatus::kWriteFailed, z.write_error, nullptr};
  if (z.damage != nullptr) return {GzipStatus::kDamaged, kSucceeded, z.damage};
  // What the last half holds so far.
  if (!WriteWindow(&z, z.written & ~uint64_t{kHalf - 1}, z.written)) {
    return {GzipStatus::kWriteFailed, z.write_error, nullptr};
  }
  return {GzipStatus::kDone, kSucceeded, nullptr};
}
