// SPDX-License-Identifier: MIT
// The searches for the name tag that RecipientMachine's steps run between
// candidates, one file for each processor's (tag_finder_*.h), and the contract
// they keep with the steps. Most input bytes are examined only while looking
// for the name tag, so the speed of the whole scan is the speed of that
// search; the finders are headers so that the steps inline them.
//
// A finder is a class with a member
//   const std::uint8_t* find(const std::uint8_t* p, const std::uint8_t* end)
// that returns the first 0x13 in [p, end) that may begin a candidate, or end.
// It may pass over a tag only when the steps would refuse that tag on bytes in
// the block and none of the bytes the refusal consumes is a tag: then the
// steps resume where the finder goes on looking, and every byte keeps its
// role. Calls to one finder within a block come with the same end and a p
// that never moves back; a finder is made afresh for each block.
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_H
#define RECIPSCAN_SCANNER_TAG_FINDER_H

// Which finders this build has besides the portable one. RECIPSCAN_NO_SIMD
// builds the portable search alone, as on other processors.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_X86_64 1
#endif
// NEON is part of every aarch64 processor. Its lane order is the memory order
// only on little-endian ones, which is what the NEON finder's bit tricks rely
// on.
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(__ARM_BIG_ENDIAN) && !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_NEON 1
#endif
// WebAssembly SIMD is there when the module is built with -msimd128; every
// current browser runs it.
#if defined(__wasm_simd128__) && !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_WASM_SIMD 1
#endif

#endif  // RECIPSCAN_SCANNER_TAG_FINDER_H
