// SPDX-License-Identifier: MIT
#include "scanner/recipient_machine.h"

#include <cstddef>
#include <cstdint>

#include "scanner/tag_finder.h"
#include "scanner/tag_finder_avx2.h"
#include "scanner/tag_finder_neon.h"
#include "scanner/tag_finder_portable.h"
#include "scanner/tag_finder_sse2.h"
#include "scanner/tag_finder_wasm.h"

// The steps of the pattern, run between the searches for a name tag that each
// processor's finder does (tag_finder.h); the machine is built with the
// fastest finder the processor runs.

namespace recipscan {
namespace {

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
  feed_with<tag_search::Avx2Finder>(m, data, size, out);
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
      static const bool avx2 = tag_search::has_avx2();
      return avx2;
    }
#endif
    default:
      return false;
  }
}

RecipientMachine::RecipientMachine([[maybe_unused]] Search search)
    : feed_(feed_with<tag_search::PortableFinder>) {
#ifdef RECIPSCAN_X86_64
  if (search == Search::best) {
    search = available(Search::avx2) ? Search::avx2 : Search::sse2;
  }
  if (search == Search::sse2) feed_ = feed_with<tag_search::Sse2Finder>;
  if (search == Search::avx2) feed_ = feed_avx2;
#endif
#ifdef RECIPSCAN_NEON
  if (search == Search::best || search == Search::neon) {
    feed_ = feed_with<tag_search::NeonFinder>;
  }
#endif
#ifdef RECIPSCAN_WASM_SIMD
  if (search == Search::best || search == Search::wasm_simd) {
    feed_ = feed_with<tag_search::WasmSimdFinder>;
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
