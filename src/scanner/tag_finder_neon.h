// SPDX-License-Identifier: MIT
// The NEON tag search, for little-endian aarch64 (see tag_finder.h for what a
// finder promises).
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_NEON_H
#define RECIPSCAN_SCANNER_TAG_FINDER_NEON_H

#include "scanner/tag_finder.h"

#ifdef RECIPSCAN_NEON
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "scanner/recipient_machine.h"
#include "scanner/tag_finder_vector.h"

namespace recipscan::tag_search {

// NEON compares unsigned bytes, so a length is accepted when L - 1 is below
// 79 (0 wraps round to 255). It has no movemask: a shift right by 4 that
// narrows each 16-bit lane to 8 bits packs a compare result into 64 bits
// instead, four bits per byte, in memory order on a little-endian processor.
// The prefetch is kept from x86-64 without having been timed on ARM hardware.
struct NeonFinder {
  // Byte i is 0xFF where p[i] is a tag and p[i + 1] an accepted length, and 0
  // elsewhere.
  static uint8x16_t hits16(const std::uint8_t* p) {
    uint8x16_t tags = vld1q_u8(p);
    uint8x16_t lengths = vld1q_u8(p + 1);
    return vandq_u8(vceqq_u8(tags, vdupq_n_u8(RecipientMachine::name_tag)),
                    vcltq_u8(vsubq_u8(lengths, vdupq_n_u8(1)),
                             vdupq_n_u8(RecipientMachine::max_name)));
  }

  // Bits 4i to 4i + 3 are set where byte i of |hits| is 0xFF.
  static std::uint64_t nibbles(uint8x16_t hits) {
    return vget_lane_u64(
        vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
  }

  // The offset of the first byte whose bits are set in |mask|, which must
  // not be 0.
  static std::size_t first(std::uint64_t mask) {
    return static_cast<std::size_t>(__builtin_ctzll(mask)) / 4;
  }

  static const std::uint8_t* find(const std::uint8_t* p,
                                  const std::uint8_t* end) {
    if (p == end || *p == RecipientMachine::name_tag) return p;
    while (end - p > 64) {  // the last tag's length is in the block too
      __builtin_prefetch(p + prefetch_ahead);
      uint8x16_t h0 = hits16(p);
      uint8x16_t h1 = hits16(p + 16);
      uint8x16_t h2 = hits16(p + 32);
      uint8x16_t h3 = hits16(p + 48);
      if (nibbles(vorrq_u8(vorrq_u8(h0, h1), vorrq_u8(h2, h3))) != 0) {
        if (std::uint64_t m = nibbles(h0); m != 0) return p + first(m);
        if (std::uint64_t m = nibbles(h1); m != 0) return p + 16 + first(m);
        if (std::uint64_t m = nibbles(h2); m != 0) return p + 32 + first(m);
        return p + 48 + first(nibbles(h3));
      }
      p += 64;
    }
    while (end - p > 16) {
      std::uint64_t mask = nibbles(hits16(p));
      if (mask != 0) return p + first(mask);
      p += 16;
    }
    return find_tail(p, end);
  }
};

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_NEON
#endif  // RECIPSCAN_SCANNER_TAG_FINDER_NEON_H
