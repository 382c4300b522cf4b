// Bytes moved as whole machine words, the first byte in the lowest bits
// whatever the machine's byte order, so that text can be assembled in
// registers and written out with a few plain stores.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Eight bytes from `p` as one number, the first byte in the lowest bits.
inline uint64_t LoadEightBytes(const char* p) {
  uint64_t bytes;
  memcpy(&bytes, p, sizeof(bytes));
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return bytes;
}

// Four bytes from `p` as one number, the first byte in the lowest bits.
inline uint32_t LoadFourBytes(const char* p) {
  uint32_t bytes;
  memcpy(&bytes, p, sizeof(bytes));
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  return bytes;
}

// The inverse of LoadEightBytes: one eight-byte store.
inline void StoreEightBytes(char* p, uint64_t bytes) {
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  memcpy(p, &bytes, sizeof(bytes));
}

// The inverse of LoadFourBytes: one four-byte store.
inline void StoreFourBytes(char* p, uint32_t bytes) {
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  memcpy(p, &bytes, sizeof(bytes));
}

// Sixteen bytes of text held in two words: bytes 0 to 7 in `low`, 8 to 15
// in `high`.
struct SixteenBytes {
  uint64_t low;
  uint64_t high;
};

inline SixteenBytes LoadSixteenBytes(const char* p) {
  return {LoadEightBytes(p), LoadEightBytes(p + 8)};
}

inline void StoreSixteenBytes(char* p, SixteenBytes bytes) {
  StoreEightBytes(p, bytes.low);
  StoreEightBytes(p + 8, bytes.high);
}
