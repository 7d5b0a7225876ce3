// SPDX-License-Identifier: MIT
// The base64 alphabet as a table of classes, for every reader of base64 text
// (the unwrapper's decoders, the certificate reader's PEM armour): one lookup
// tells a character's value, whitespace, padding, or a stray character. Each
// reader keeps its own policy for what the classes other than values mean.
#ifndef RECIPSCAN_UTIL_BASE64_H
#define RECIPSCAN_UTIL_BASE64_H

#include <array>
#include <cstdint>

namespace recipscan::util {

// The base64 alphabet's classes: 0 to 63 are the characters' values; the
// others have bit 6 or 7 set, so that OR-ing classes tells whether all of
// them were values.
namespace base64_class {
constexpr std::uint8_t space = 0x40;  // whitespace, passed over
constexpr std::uint8_t pad = 0x41;    // '='
constexpr std::uint8_t stray = 0x80;  // anything else
}  // namespace base64_class

constexpr std::array<std::uint8_t, 256> make_base64_classes() {
  std::array<std::uint8_t, 256> t{};
  for (auto& c : t) c = base64_class::stray;
  const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t v = 0; v < 64; ++v) {
    t[static_cast<std::uint8_t>(alphabet[v])] = v;
  }
  for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) {
    t[static_cast<std::uint8_t>(c)] = base64_class::space;
  }
  t['='] = base64_class::pad;
  return t;
}

inline constexpr std::array<std::uint8_t, 256> base64_classes =
    make_base64_classes();

// is_base64_alphabet reports whether |c| is one of the 64 base64 letters.
constexpr bool is_base64_alphabet(std::uint8_t c) {
  return base64_classes[c] < 64;
}

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_BASE64_H
