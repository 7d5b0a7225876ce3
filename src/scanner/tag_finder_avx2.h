// SPDX-License-Identifier: MIT
// The AVX2 tag search, in two stages (see tag_finder.h for what a finder
// promises), chosen at run time on x86-64 processors that have AVX2 and BMI1.
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_AVX2_H
#define RECIPSCAN_SCANNER_TAG_FINDER_AVX2_H

#include "scanner/tag_finder.h"

#ifdef RECIPSCAN_X86_64
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanner/recipient_machine.h"
#include "scanner/tag_finder_sse2.h"

namespace recipscan::tag_search {

// Every processor with AVX2 has BMI1 too, but a virtual machine may say
// otherwise.
inline bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 &&
         __builtin_cpu_supports("bmi") != 0;
}

// must_stop tells whether a finder must stop at the tag at |t|, whose name
// length t[1] is accepted. It reads t[1] to t[8]: the length and the first
// seven name bytes, eight at once, as a little-endian word. A name that breaks
// within them is refused with every byte up to the breaking one, and every
// byte before that is printable, so not a tag; the finder may pass over the
// tag unless the length or the breaking byte is one.
//
// Branch-free: the tags it is asked about are scattered at random, and a
// mispredicted branch costs more than all of this.
__attribute__((target("bmi"))) inline bool must_stop(const std::uint8_t* t) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t high_bits = 0x80 * ones;
  std::uint64_t bytes;
  std::memcpy(&bytes, t + 1, sizeof bytes);
  // The top bit of each byte: set where it is printable (0x20 to 0x7E), and
  // where it is a tag. No sum carries into the next byte.
  std::uint64_t low7 = bytes & ~high_bits;
  std::uint64_t printable = (low7 + 0x60 * ones) & ~(low7 + ones) & ~bytes;
  std::uint64_t diff = bytes ^ (RecipientMachine::name_tag * ones);
  std::uint64_t tag = ~(diff | ((diff & ~high_bits) + 0x7F * ones));
  // The first of the seven name bytes that is not printable: where the name
  // breaks. |at| is 7 when none does.
  std::uint64_t breaks = ~printable & high_bits & ~std::uint64_t{0x80};
  std::uint64_t first_break = breaks & (0 - breaks);
  auto at = static_cast<unsigned>(std::countr_zero(breaks)) / 8 - 1;
  unsigned length = t[1];
  unsigned known = std::min(length, 7U);  // name bytes that can break it
  // Stop when the name does not break within the bytes known (at >= known),
  // or the length byte is a tag, both as sign bits, or the breaking byte is.
  unsigned unknown_or_tag_length =
      ((known - 1 - at) | ((length ^ RecipientMachine::name_tag) - 1)) >> 31;
  return (unknown_or_tag_length |
          static_cast<unsigned>((tag & first_break) != 0)) != 0;
}

// LowestBit walks the set bits of a 128-bit mask held as two words, lowest
// first, without a branch on which word a bit is in: the bits it is given are
// scattered at random, and such a branch would be mispredicted half the time.
class LowestBit {
 public:
  LowestBit(std::uint64_t low, std::uint64_t high) : low_(low), high_(high) {}

  bool any() const { return (low_ | high_) != 0; }

  // The lowest set bit's number; any() must be true.
  __attribute__((target("bmi"))) unsigned at() const {
    return static_cast<unsigned>(std::countr_zero(low_)) +
           (static_cast<unsigned>(std::countr_zero(high_)) & in_high());
  }

  // Clears the lowest set bit.
  void clear() {
    std::uint64_t in_low = 0 - std::uint64_t{low_ != 0};
    low_ &= low_ - 1;  // nothing to clear when it is 0
    high_ &= (high_ - 1) | in_low;
  }

 private:
  // All ones when the lowest set bit is in the high word, else 0.
  unsigned in_high() const { return 0U - static_cast<unsigned>(low_ == 0); }

  std::uint64_t low_;
  std::uint64_t high_;
};

// Avx2Finder works in two stages over a chunk of up to 128 blocks of 128
// bytes. The first tests every byte for a tag with an accepted length and
// marks the blocks that have one in a mask, without a branch: on random bytes
// one block in seven has one, at random, and a branch on it would be
// mispredicted each time, which costs more than the test. It stores nothing
// either, so that no load waits on a store. The second looks at the tags of
// the marked blocks alone and passes over those must_stop allows, so that on
// random bytes the steps are entered for one tag in a hundred that the first
// stage finds.
class Avx2Finder {
 public:
  __attribute__((target("avx2,bmi"))) const std::uint8_t* find(
      const std::uint8_t* p, const std::uint8_t* end) {
    // Where tags come close together, as in a run of them, the next is
    // often the very byte the steps stopped at.
    if (p == end || *p == RecipientMachine::name_tag) return p;
    for (;;) {
      // The hits left in the block being looked at: those before p were
      // passed by a candidate, and one at a stop returned before is among
      // them.
      for (; hits_.any(); hits_.clear()) {
        const std::uint8_t* hit = block_ + hits_.at();
        if (hit >= p && must_stop(hit)) return hit;
      }
      if (marked_.any()) {
        block_ = chunk_ + 128 * std::size_t{marked_.at()};
        marked_.clear();
        hits_ = LowestBit(hits32(block_) | hits32(block_ + 32) << 32,
                          hits32(block_ + 64) | hits32(block_ + 96) << 32);
        continue;
      }
      if (p < chunk_end_) p = chunk_end_;
      // The last bytes of a block, too few for a marked block.
      if (end - p < block_reads) return Sse2Finder::find(p, end);
      mark(p, std::min(
                  static_cast<std::size_t>(end - p - (block_reads - 128)) / 128,
                  max_blocks));
    }
  }

 private:
  static constexpr std::size_t max_blocks = 128;
  // A block is marked only when the bytes must_stop reads for its last
  // position are in the block fed too.
  static constexpr std::ptrdiff_t block_reads = 128 + 8;

  // Of the 32 bytes from |p|, those that are a tag followed by an accepted
  // length, as 0xFF.
  __attribute__((target("avx2"))) static __m256i hits(const std::uint8_t* p) {
    __m256i tags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i lengths =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    return _mm256_and_si256(
        _mm256_cmpeq_epi8(tags, _mm256_set1_epi8(RecipientMachine::name_tag)),
        _mm256_cmpgt_epi8(
            _mm256_set1_epi8(length_limit),
            _mm256_add_epi8(lengths, _mm256_set1_epi8(length_bias))));
  }

  // hits as bits: bit i is set where p[i] is a tag and p[i + 1] an accepted
  // length, for i below 32.
  __attribute__((target("avx2"))) static std::uint64_t hits32(
      const std::uint8_t* p) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits(p)));
  }

  // mark makes the |blocks| blocks of 128 bytes from |p| the chunk, and marks
  // those with a hit.
  __attribute__((target("avx2"))) void mark(const std::uint8_t* p,
                                            std::size_t blocks) {
    // Each half in a register of its own: an array indexed by the block
    // would put a store and a load between one block's bit and the next.
    std::uint64_t marked[2] = {0, 0};
    for (std::size_t half = 0; half < 2; ++half) {
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < 64 && half * 64 + i < blocks; ++i) {
        const std::uint8_t* block = p + 128 * (half * 64 + i);
        __m256i any = _mm256_or_si256(
            _mm256_or_si256(hits(block), hits(block + 32)),
            _mm256_or_si256(hits(block + 64), hits(block + 96)));
        bits |= std::uint64_t{_mm256_testz_si256(any, any) == 0} << i;
      }
      marked[half] = bits;
    }
    chunk_ = p;
    chunk_end_ = p + 128 * blocks;
    marked_ = LowestBit(marked[0], marked[1]);
  }

  const std::uint8_t* chunk_ = nullptr;      // where block 0 of the chunk is
  const std::uint8_t* chunk_end_ = nullptr;  // the end of its last block
  LowestBit marked_{0, 0};                   // its blocks not yet looked at
  const std::uint8_t* block_ = nullptr;      // the block being looked at
  LowestBit hits_{0, 0};                     // its hits not yet passed
};

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_X86_64
#endif  // RECIPSCAN_SCANNER_TAG_FINDER_AVX2_H
