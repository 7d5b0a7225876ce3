// SPDX-License-Identifier: MIT
// What the vector tag finders share (see tag_finder.h for what a finder
// promises): the search for the last bytes, too few for a vector, and the
// loop of those whose compare of 16 bytes ends in a bit mask.
//
// The vector finders compare 64 bytes per step and test one combined mask, so
// a hit costs a bit scan rather than a library call. They pass over a tag
// whose name length is refused: the refusal consumes the length byte too, and
// that byte cannot be a tag itself, since 0x13 is an accepted length. On
// random bytes that spares the steps seven tags in ten.
//
// Those for processors also ask for the bytes a page ahead: the hardware's own
// prefetch stops at page boundaries, and the scan is otherwise bound by memory
// latency. A prefetch never faults, even past the end of the input.
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_VECTOR_H
#define RECIPSCAN_SCANNER_TAG_FINDER_VECTOR_H

#include <cstddef>
#include <cstdint>

#include "scanner/recipient_machine.h"
#include "scanner/tag_finder.h"

namespace recipscan::tag_search {

#if defined(RECIPSCAN_X86_64) || defined(RECIPSCAN_NEON)
constexpr std::size_t prefetch_ahead = 4096;
#endif

// find_tail is the plain search, for the few bytes a vector does not cover.
inline const std::uint8_t* find_tail(const std::uint8_t* p,
                                     const std::uint8_t* end) {
  while (p < end && *p != RecipientMachine::name_tag) ++p;
  return p;
}

// find_by_16 is the search of the finders whose compare of 16 bytes ends in a
// bit mask (SSE2's movemask, WebAssembly's bitmask): Compare::hits16(p) sets
// bit i where p[i] is a tag and p[i + 1] an accepted length, and
// Compare::prefetch_distance is how far ahead to ask for bytes, 0 for not.
template <class Compare>
inline const std::uint8_t* find_by_16(const std::uint8_t* p,
                                      const std::uint8_t* end) {
  // Tags often come close together (runs of 0x13 are the worst case), so the
  // first byte is tested on its own before a vector is loaded.
  if (p == end || *p == RecipientMachine::name_tag) return p;
  while (end - p > 64) {  // the last tag's length is in the block too
    if constexpr (Compare::prefetch_distance != 0) {
      __builtin_prefetch(p + Compare::prefetch_distance);
    }
    std::uint64_t mask = Compare::hits16(p) | Compare::hits16(p + 16) << 16 |
                         Compare::hits16(p + 32) << 32 |
                         Compare::hits16(p + 48) << 48;
    if (mask != 0) return p + __builtin_ctzll(mask);
    p += 64;
  }
  while (end - p > 16) {
    std::uint64_t mask = Compare::hits16(p);
    if (mask != 0) return p + __builtin_ctzll(mask);
    p += 16;
  }
  return find_tail(p, end);
}

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_SCANNER_TAG_FINDER_VECTOR_H
