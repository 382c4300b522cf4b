// Text taken 64 bytes at a time, in one struct for each kind of processor:
// `Load` takes the 64 bytes at a place into registers, `FirstLineFeed`
// finds the first LF among them (64 when there is none), and `Store` puts
// them down elsewhere. The stamping loop loads a line's first 64 bytes once,
// and from those same registers both finds where the line ends and copies
// it: most lines are shorter, and need no other pass over their bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "byte_words.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Plain integer arithmetic, eight bytes at a time, for any processor.
struct PortableChunks {
  // Whether FirstLineFeed is best made once the bytes are stored, as its
  // comparisons then overwrite the registers that hold them.
  static constexpr bool kSearchesInPlace = false;

  struct Bytes {
    uint64_t words[8];  // as LoadEightBytes reads them: the first byte lowest
  };

  static Bytes Load(const char* p) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.words[i] = LoadEightBytes(p + 8 * i);
    return bytes;
  }

  static void Store(char* p, const Bytes& bytes) {
    for (int i = 0; i < 8; ++i) StoreEightBytes(p + 8 * i, bytes.words[i]);
  }

  static unsigned FirstLineFeed(const Bytes& bytes) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    for (int i = 0; i < 8; ++i) {
      const uint64_t word = bytes.words[i] ^ 0x0A0A0A0A0A0A0A0Au;
      // The top bit of each byte that was a LF, and of no other: no carry
      // crosses a byte, as each sum stays below 0x100.
      const uint64_t found = ~(((word & kLow7) + kLow7) | word) & ~kLow7;
      if (found != 0) return static_cast<unsigned>(8 * i + std::countr_zero(found) / 8);
    }
    return 64;
  }
};

#if defined(__x86_64__)
// x86-64's baseline: four sixteen-byte registers.
struct Sse2Chunks {
  static constexpr bool kSearchesInPlace = true;

  struct Bytes {
    __m128i parts[4];
  };

  [[gnu::always_inline]] static Bytes Load(const char* p) {
    Bytes bytes;
    for (int i = 0; i < 4; ++i) {
      bytes.parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
    return bytes;
  }

  [[gnu::always_inline]] static void Store(char* p, const Bytes& bytes) {
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), bytes.parts[i]);
    }
  }

  [[gnu::always_inline]] static unsigned FirstLineFeed(const Bytes& bytes) {
    const __m128i line_feeds = _mm_set1_epi8('\n');
    uint64_t feeds = 0;
    for (int i = 0; i < 4; ++i) {
      const uint64_t found =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes.parts[i], line_feeds)));
      feeds |= found << (16 * i);
    }
    return feeds == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(feeds));
  }

  // Store, then FirstLineFeed on the registers just stored, which nothing
  // needs any more: its comparisons overwrite them rather than copies.
  [[gnu::always_inline]] static unsigned StoreThenFindLineFeed(char* p, Bytes bytes) {
    Store(p, bytes);
    // The compiler is told the registers change here, so that it makes the
    // comparisons after the stores, in place.
    asm(""
        : "+x"(bytes.parts[0]), "+x"(bytes.parts[1]), "+x"(bytes.parts[2]), "+x"(bytes.parts[3]));
    return FirstLineFeed(bytes);
  }
};

// Two 32-byte registers, for processors that have AVX2 and BMI1: only a
// function compiled for them may make or call these (see stamp.cc).
struct Avx2Chunks {
  static constexpr bool kSearchesInPlace = false;

  struct Bytes {
    __m256i low;
    __m256i high;
  };

  [[gnu::target("avx2")]] static Bytes Load(const char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }

  [[gnu::target("avx2")]] static void Store(char* p, const Bytes& bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), bytes.high);
  }

  // With BMI1, a count of trailing zeros of none is 64 without a branch.
  [[gnu::target("avx2,bmi")]] static unsigned FirstLineFeed(const Bytes& bytes) {
    const __m256i line_feeds = _mm256_set1_epi8('\n');
    const uint32_t low =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes.low, line_feeds)));
    const uint32_t high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes.high, line_feeds)));
    return static_cast<unsigned>(_tzcnt_u64(low | uint64_t{high} << 32));
  }
};
#endif

#if defined(__ARM_NEON)
// ARM64: four sixteen-byte registers; each comparison narrowed to four bits
// a byte, so that a count of trailing zeros finds its first LF.
struct NeonChunks {
  static constexpr bool kSearchesInPlace = false;

  struct Bytes {
    uint8x16x4_t parts;
  };

  static Bytes Load(const char* p) { return {vld1q_u8_x4(reinterpret_cast<const uint8_t*>(p))}; }

  static void Store(char* p, const Bytes& bytes) {
    vst1q_u8_x4(reinterpret_cast<uint8_t*>(p), bytes.parts);
  }

  static unsigned FirstLineFeed(const Bytes& bytes) {
    const uint8x16_t line_feeds = vdupq_n_u8('\n');
    const uint8x16_t parts[4] = {bytes.parts.val[0], bytes.parts.val[1], bytes.parts.val[2],
                                 bytes.parts.val[3]};
    for (int i = 0; i < 4; ++i) {
      const uint8x16_t found = vceqq_u8(parts[i], line_feeds);
      const uint64_t nibbles =
          vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(found), 4)), 0);
      if (nibbles != 0) return static_cast<unsigned>(16 * i + std::countr_zero(nibbles) / 4);
    }
    return 64;
  }
};
#endif

// The way every processor of the build's kind has, for the searches outside
// the stamping loop; none where plain integers would be no quicker than the
// library's memchr.
#if defined(__x86_64__)
#define TRACESTAMP_BASELINE_CHUNKS 1
using BaselineChunks = Sse2Chunks;
#elif defined(__ARM_NEON)
#define TRACESTAMP_BASELINE_CHUNKS 1
using BaselineChunks = NeonChunks;
#endif
