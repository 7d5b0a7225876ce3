// SPDX-License-Identifier: MIT
// The WebAssembly SIMD tag search, for the page's module built with -msimd128
// (see tag_finder.h for what a finder promises).
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_WASM_H
#define RECIPSCAN_SCANNER_TAG_FINDER_WASM_H

#include "scanner/tag_finder.h"

#ifdef RECIPSCAN_WASM_SIMD
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

#include "scanner/recipient_machine.h"
#include "scanner/tag_finder_vector.h"

namespace recipscan::tag_search {

// WebAssembly compares unsigned bytes as NEON does (L - 1 below 79) and has a
// bitmask like SSE2's movemask. It has no prefetch: a browser's memory is the
// module's own linear memory, and the block fed is already in cache.
struct WasmSimdFinder {
  // Bit i is set where p[i] is a tag and p[i + 1] an accepted length.
  static std::uint64_t hits16(const std::uint8_t* p) {
    v128_t tags = wasm_v128_load(p);
    v128_t lengths = wasm_v128_load(p + 1);
    v128_t hit = wasm_v128_and(
        wasm_i8x16_eq(tags, wasm_i8x16_splat(RecipientMachine::name_tag)),
        wasm_u8x16_lt(wasm_i8x16_sub(lengths, wasm_i8x16_splat(1)),
                      wasm_i8x16_splat(RecipientMachine::max_name)));
    return wasm_i8x16_bitmask(hit);
  }

  static constexpr std::size_t prefetch_distance = 0;

  static const std::uint8_t* find(const std::uint8_t* p,
                                  const std::uint8_t* end) {
    return find_by_16<WasmSimdFinder>(p, end);
  }
};

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_WASM_SIMD
#endif  // RECIPSCAN_SCANNER_TAG_FINDER_WASM_H
