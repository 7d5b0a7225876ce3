// SPDX-License-Identifier: MIT
// The SSE2 tag search, part of every x86-64 processor (see tag_finder.h for
// what a finder promises), and the compare of a tag and its name length that
// the AVX2 search shares.
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_SSE2_H
#define RECIPSCAN_SCANNER_TAG_FINDER_SSE2_H

#include "scanner/tag_finder.h"

#ifdef RECIPSCAN_X86_64
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scanner/recipient_machine.h"
#include "scanner/tag_finder_vector.h"

namespace recipscan::tag_search {

// Adding this to a name length maps the accepted lengths 1 to 79, and only
// those, below length_limit as signed bytes.
constexpr char length_bias = 0x7F;
constexpr char length_limit = -49;

struct Sse2Finder {
  // Bit i is set where p[i] is a tag and p[i + 1] an accepted length.
  static std::uint64_t hits16(const std::uint8_t* p) {
    __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i lengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i hit = _mm_and_si128(
        _mm_cmpeq_epi8(tags, _mm_set1_epi8(RecipientMachine::name_tag)),
        _mm_cmpgt_epi8(_mm_set1_epi8(length_limit),
                       _mm_add_epi8(lengths, _mm_set1_epi8(length_bias))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
  }

  static constexpr std::size_t prefetch_distance = prefetch_ahead;

  static const std::uint8_t* find(const std::uint8_t* p,
                                  const std::uint8_t* end) {
    return find_by_16<Sse2Finder>(p, end);
  }
};

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_X86_64
#endif  // RECIPSCAN_SCANNER_TAG_FINDER_SSE2_H
