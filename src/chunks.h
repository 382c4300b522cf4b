// Text handled 64 bytes at a time, in one struct for each kind of
// processor: `FindLineFeeds` gives a mask with bit i set when byte i of
// the 64 bytes at `chunk` is a LF, so that the stamping loop walks from
// line to line with a count of trailing zeros rather than a search that
// starts anew on every line; `Copy64` copies 64 bytes.
#pragma once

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
  uint64_t FindLineFeeds(const char* chunk) const {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t feeds = 0;
    for (int i = 0; i < 8; ++i) {
      const uint64_t bytes = LoadEightBytes(chunk + 8 * i) ^ 0x0A0A0A0A0A0A0A0Au;
      // The top bit of each byte that was a LF, and of no other: no carry
      // crosses a byte, as each sum stays below 0x100.
      const uint64_t found = ~(((bytes & kLow7) + kLow7) | bytes) & ~kLow7;
      // Bit 8k moves to bit 56 + k; no two of the products meet.
      feeds |= ((found >> 7) * 0x0102040810204080u >> 56) << (8 * i);
    }
    return feeds;
  }

  static void Copy64(char* to, const char* from) { memcpy(to, from, 64); }
};

#if defined(__x86_64__)
// x86-64's baseline: four sixteen-byte comparisons.
struct Sse2Chunks {
  const __m128i line_feeds = _mm_set1_epi8('\n');
  [[gnu::always_inline]] uint64_t FindLineFeeds(const char* chunk) const {
    const auto find_in_16 = [&](int at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + at));
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feeds)))};
    };
    return find_in_16(0) | find_in_16(16) << 16 | find_in_16(32) << 32 | find_in_16(48) << 48;
  }

  static void Copy64(char* to, const char* from) { memcpy(to, from, 64); }
};

// Two 32-byte comparisons, for processors that have AVX2: only a function
// compiled for AVX2 may make or call it (see stamp.cc).
struct Avx2Chunks {
  // The constant is made where it is used: kept in the struct, it cost the
  // loop a register, for the stack's alignment to 32 bytes.
  [[gnu::target("avx2")]] uint64_t FindLineFeeds(const char* chunk) const {
    const __m256i line_feeds = _mm256_set1_epi8('\n');
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32));
    const uint32_t low_feeds =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, line_feeds)));
    const uint32_t high_feeds =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, line_feeds)));
    return low_feeds | uint64_t{high_feeds} << 32;
  }

  // Copies 64 bytes in two moves rather than the four that the compilers'
  // usual tuning makes of a copy this size.
  [[gnu::target("avx2")]] static void Copy64(char* to, const char* from) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), high);
  }
};
#endif

#if defined(__ARM_NEON)
// ARM64: each comparison's bytes keep the weight of their place in a group
// of eight, and pairwise sums fold the groups into the mask's bytes.
struct NeonChunks {
  const uint8x16_t line_feeds = vdupq_n_u8('\n');
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint64_t FindLineFeeds(const char* chunk) const {
    const auto find_in_16 = [&](int at) {
      const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const uint8_t*>(chunk + at));
      return vandq_u8(vceqq_u8(bytes, line_feeds), weights);
    };
    const uint8x16_t halves = vpaddq_u8(find_in_16(0), find_in_16(16));
    const uint8x16_t quarters = vpaddq_u8(find_in_16(32), find_in_16(48));
    uint8x16_t sums = vpaddq_u8(halves, quarters);
    sums = vpaddq_u8(sums, sums);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
  }

  static void Copy64(char* to, const char* from) { memcpy(to, from, 64); }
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
