// SPDX-License-Identifier: MIT
#include "unwrap/base64_decoder.h"

#include <array>

namespace recipscan::unwrap_detail {
namespace {

// Character classes: 0 to 63 are the alphabet's values; the others have bit
// 6 or 7 set, so that OR-ing four classes tells whether all four are values.
constexpr std::uint8_t space = 0x40;
constexpr std::uint8_t pad = 0x41;
constexpr std::uint8_t stray = 0x80;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (auto& c : t) c = stray;
  const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t v = 0; v < 64; ++v) {
    t[static_cast<std::uint8_t>(alphabet[v])] = v;
  }
  for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) {
    t[static_cast<std::uint8_t>(c)] = space;
  }
  t['='] = pad;
  return t;
}

constexpr std::array<std::uint8_t, 256> classes = make_classes();

// put_partial writes the bytes of a final quantum of |count| characters held
// in |bits| to |out|, and returns how many it wrote.
std::size_t put_partial(std::uint32_t bits, std::uint8_t count,
                        std::uint8_t* out) {
  if (count == 2) {
    out[0] = static_cast<std::uint8_t>(bits >> 4);
    return 1;
  }
  if (count == 3) {
    out[0] = static_cast<std::uint8_t>(bits >> 10);
    out[1] = static_cast<std::uint8_t>(bits >> 2);
    return 2;
  }
  return 0;
}

}  // namespace

void Base64Decoder::decode(const std::uint8_t* text, std::size_t size,
                           PartOutput& out) {
  const std::uint8_t* p = text;
  const std::uint8_t* const end = text + size;
  while (p < end && !stopped_) {
    std::uint8_t* const first = out.room();
    std::uint8_t* o = first;
    // Each step writes at most three bytes.
    std::uint8_t* const last = first + out.room_size() - 3;
    while (p < end && o <= last) {
      if (count_ == 0 && end - p >= 4) {
        const std::uint32_t a = classes[p[0]];
        const std::uint32_t b = classes[p[1]];
        const std::uint32_t c = classes[p[2]];
        const std::uint32_t d = classes[p[3]];
        if ((a | b | c | d) < 64) {
          const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
          o[0] = static_cast<std::uint8_t>(v >> 16);
          o[1] = static_cast<std::uint8_t>(v >> 8);
          o[2] = static_cast<std::uint8_t>(v);
          o += 3;
          p += 4;
          continue;
        }
      }
      const std::uint8_t v = classes[*p++];
      if (v < 64) {
        bits_ = bits_ << 6 | v;
        if (++count_ == 4) {
          o[0] = static_cast<std::uint8_t>(bits_ >> 16);
          o[1] = static_cast<std::uint8_t>(bits_ >> 8);
          o[2] = static_cast<std::uint8_t>(bits_);
          o += 3;
          bits_ = 0;
          count_ = 0;
        }
      } else if (v == space) {
        continue;
      } else if (v == pad) {
        o += put_partial(bits_, count_, o);
        count_ = 0;
        stopped_ = true;
        break;
      } else if (stray_ == Stray::stop) {
        stopped_ = true;
        break;
      }
    }
    out.commit(static_cast<std::size_t>(o - first));
  }
}

void Base64Decoder::finish(PartOutput& out) {
  if (count_ >= 2) out.commit(put_partial(bits_, count_, out.room()));
  reset();
}

}  // namespace recipscan::unwrap_detail
