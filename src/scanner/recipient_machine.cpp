// SPDX-License-Identifier: MIT
#include "scanner/recipient_machine.h"

#include <algorithm>
#include <bit>
#include <cstring>

// RECIPSCAN_NO_SIMD builds the portable search alone, as on other processors.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_X86_64 1
#include <immintrin.h>
#endif
// NEON is part of every aarch64 processor. Its lane order is the memory order
// only on little-endian ones, which is what the bit tricks below rely on.
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(__ARM_BIG_ENDIAN) && !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_NEON 1
#include <arm_neon.h>
#endif
// WebAssembly SIMD is there when the module is built with -msimd128; every
// current browser runs it.
#if defined(__wasm_simd128__) && !defined(RECIPSCAN_NO_SIMD)
#define RECIPSCAN_WASM_SIMD 1
#include <wasm_simd128.h>
#endif

namespace recipscan {
namespace {

// Most input bytes are examined only while looking for the name tag, so the
// speed of the whole scan is the speed of that search. A finder returns the
// first 0x13 in [p, end) that may begin a candidate, or end. It may pass over
// a tag only when the steps would refuse that tag on bytes in the block and
// none of the bytes the refusal consumes is a tag: then the steps resume where
// the finder goes on looking, and every byte keeps its role. Calls to one
// finder within a block come with the same end and a p that never moves back.

// PortableFinder leans on the C library, which vectorises memchr itself.
struct PortableFinder {
  static const std::uint8_t* find(const std::uint8_t* p,
                                  const std::uint8_t* end) {
    const void* hit = std::memchr(p, RecipientMachine::name_tag,
                                  static_cast<std::size_t>(end - p));
    return hit != nullptr ? static_cast<const std::uint8_t*>(hit) : end;
  }
};

#if defined(RECIPSCAN_X86_64) || defined(RECIPSCAN_NEON) || \
    defined(RECIPSCAN_WASM_SIMD)
// The vector finders compare 64 bytes per step and test one combined mask, so
// a hit costs a bit scan rather than a library call. They pass over a tag
// whose name length is refused: the refusal consumes the length byte too, and
// that byte cannot be a tag itself, since 0x13 is an accepted length. On
// random bytes that spares the steps seven tags in ten.
//
// Those for processors also ask for the bytes a page ahead: the hardware's own
// prefetch stops at page boundaries, and the scan is otherwise bound by memory
// latency. A prefetch never faults, even past the end of the input.
#if defined(RECIPSCAN_X86_64) || defined(RECIPSCAN_NEON)
constexpr std::size_t prefetch_ahead = 4096;
#endif

// find_tail is the plain search, for the few bytes a vector does not cover.
const std::uint8_t* find_tail(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end && *p != RecipientMachine::name_tag) ++p;
  return p;
}
#endif

#if defined(RECIPSCAN_X86_64) || defined(RECIPSCAN_WASM_SIMD)
// find_by_16 is the search of the finders whose compare of 16 bytes ends in a
// bit mask (SSE2's movemask, WebAssembly's bitmask): Compare::hits16(p) sets
// bit i where p[i] is a tag and p[i + 1] an accepted length, and
// Compare::prefetch_distance is how far ahead to ask for bytes, 0 for not.
template <class Compare>
const std::uint8_t* find_by_16(const std::uint8_t* p, const std::uint8_t* end) {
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
#endif

#ifdef RECIPSCAN_X86_64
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
#endif

#ifdef RECIPSCAN_NEON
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
#endif

#ifdef RECIPSCAN_WASM_SIMD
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
#endif

bool printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// accepted reports whether |length| is a length of 1 to |longest|.
bool accepted(std::uint8_t length, std::size_t longest) {
  return length != 0 && length <= longest;
}

// The bytes a candidate can take after its name tag: the name length, the
// longest name, the serial tag, the serial length and the longest serial.
constexpr std::size_t longest_candidate =
    1 + RecipientMachine::max_name + 1 + 1 + RecipientMachine::max_serial;

// whole_candidate runs the steps after a name tag over |p|, which must have
// longest_candidate bytes readable, writes the record if there is one, and
// returns the first byte not examined.
inline const std::uint8_t* whole_candidate(const std::uint8_t* p,
                                           ReportBuffer& out) {
  std::uint8_t name_length = *p++;
  if (!accepted(name_length, RecipientMachine::max_name)) return p;
  const std::uint8_t* name = p;
  for (std::size_t i = 0; i < name_length; ++i) {
    if (!printable(name[i])) return name + i + 1;
  }
  p += name_length;
  if (*p++ != RecipientMachine::serial_tag) return p;
  std::uint8_t serial_length = *p++;
  if (!accepted(serial_length, RecipientMachine::max_serial)) return p;
  out.record(name, name_length, p, serial_length);
  return p + serial_length;
}

}  // namespace

// One pass of the pattern steps over a block. Each case consumes the bytes its
// step reads and leaves |p| on the first byte not yet examined.
template <class Finder>
void feed_with(RecipientMachine& m, const std::uint8_t* data, std::size_t size,
               ReportBuffer& out) {
  using Step = RecipientMachine::Step;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  Finder finder;
  while (p < end) {
    switch (m.step_) {
      case Step::tag:
        // Far enough from the block's end for the longest candidate, the
        // steps run straight through, reading the name in place.
        for (;;) {
          // Only some finders keep state within a block; the others are
          // called through an instance all the same.
          // NOLINTNEXTLINE(readability-static-accessed-through-instance)
          p = finder.find(p, end);
          if (p == end) return;
          if (static_cast<std::size_t>(end - p) <= longest_candidate) break;
          p = whole_candidate(p + 1, out);
        }
        ++p;
        m.step_ = Step::name_length;
        break;
      case Step::name_length: {
        std::uint8_t length = *p++;
        if (!accepted(length, RecipientMachine::max_name)) {
          m.step_ = Step::tag;
        } else {
          m.name_length_ = length;
          m.stored_ = 0;
          m.step_ = Step::name;
        }
        break;
      }
      case Step::name: {
        auto avail = static_cast<std::size_t>(end - p);
        std::size_t want = m.name_length_ - m.stored_;
        std::size_t n = want < avail ? want : avail;
        std::uint8_t* name = m.name_ + m.stored_;
        std::size_t i = 0;
        while (i < n && printable(p[i])) {
          name[i] = p[i];
          ++i;
        }
        if (i < n) {  // p[i] breaks the name and is consumed with it
          p += i + 1;
          m.step_ = Step::tag;
          break;
        }
        p += n;
        m.stored_ = static_cast<std::uint8_t>(m.stored_ + n);
        if (m.stored_ == m.name_length_) m.step_ = Step::serial_tag;
        break;
      }
      case Step::serial_tag:
        m.step_ = *p++ == RecipientMachine::serial_tag ? Step::serial_length
                                                       : Step::tag;
        break;
      case Step::serial_length: {
        std::uint8_t length = *p++;
        if (!accepted(length, RecipientMachine::max_serial)) {
          m.step_ = Step::tag;
        } else {
          out.head(m.name_, m.name_length_);
          m.serial_left_ = length;
          m.step_ = Step::serial;
        }
        break;
      }
      case Step::serial: {
        auto avail = static_cast<std::size_t>(end - p);
        std::size_t n = m.serial_left_ < avail ? m.serial_left_ : avail;
        out.serial(p, n);
        p += n;
        m.serial_left_ = static_cast<std::uint8_t>(m.serial_left_ - n);
        if (m.serial_left_ == 0) {
          out.end();
          m.step_ = Step::tag;
        }
        break;
      }
    }
  }
}

namespace {

#ifdef RECIPSCAN_X86_64
// flatten pulls the whole step loop into the AVX2 function, so the finder is
// inlined where the target allows it.
__attribute__((target("avx2,bmi"), flatten)) void feed_avx2(
    RecipientMachine& m, const std::uint8_t* data, std::size_t size,
    ReportBuffer& out) {
  feed_with<Avx2Finder>(m, data, size, out);
}

// Every processor with AVX2 has BMI1 too, but a virtual machine may say
// otherwise.
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 &&
         __builtin_cpu_supports("bmi") != 0;
}
#endif

}  // namespace

bool RecipientMachine::available(Search search) {
  switch (search) {
    case Search::best:
    case Search::portable:
#ifdef RECIPSCAN_X86_64
    case Search::sse2:  // part of x86-64
#endif
#ifdef RECIPSCAN_NEON
    case Search::neon:  // part of aarch64
#endif
#ifdef RECIPSCAN_WASM_SIMD
    case Search::wasm_simd:  // built in with -msimd128
#endif
      return true;
#ifdef RECIPSCAN_X86_64
    case Search::avx2: {
      static const bool avx2 = has_avx2();
      return avx2;
    }
#endif
    default:
      return false;
  }
}

RecipientMachine::RecipientMachine([[maybe_unused]] Search search)
    : feed_(feed_with<PortableFinder>) {
#ifdef RECIPSCAN_X86_64
  if (search == Search::best) {
    search = available(Search::avx2) ? Search::avx2 : Search::sse2;
  }
  if (search == Search::sse2) feed_ = feed_with<Sse2Finder>;
  if (search == Search::avx2) feed_ = feed_avx2;
#endif
#ifdef RECIPSCAN_NEON
  if (search == Search::best || search == Search::neon) {
    feed_ = feed_with<NeonFinder>;
  }
#endif
#ifdef RECIPSCAN_WASM_SIMD
  if (search == Search::best || search == Search::wasm_simd) {
    feed_ = feed_with<WasmSimdFinder>;
  }
#endif
}

void RecipientMachine::feed(const std::uint8_t* data, std::size_t size,
                            ReportBuffer& out) {
  feed_(*this, data, size, out);
}

bool RecipientMachine::finish(ReportBuffer& out) {
  const bool cut = step_ == Step::serial;
  if (cut) out.end();
  step_ = Step::tag;
  return cut;
}

}  // namespace recipscan
