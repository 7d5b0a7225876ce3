// SPDX-License-Identifier: MIT
// The UTF-8 form of one code point, for every reader that turns another
// encoding (UTF-16, BMPString, a legacy charset) into UTF-8 text. Each reader
// decides for itself what to do with surrogates, controls and values it does
// not accept before asking for the bytes; this only encodes.
#ifndef RECIPSCAN_UTIL_UTF8_H
#define RECIPSCAN_UTIL_UTF8_H

#include <cstddef>
#include <type_traits>

namespace recipscan::util {

// The most bytes one code point takes in UTF-8.
inline constexpr std::size_t utf8_max_bytes = 4;

// encode_utf8 writes the UTF-8 form of |c|, a value up to 0x10FFFF, into
// |out| and returns how many of its bytes it used (1 to 4). Surrogates are
// encoded like any other value, which is what WTF-8 asks for.
template <typename Byte>
constexpr std::size_t encode_utf8(char32_t c, Byte (&out)[utf8_max_bytes]) {
  static_assert(sizeof(Byte) == 1 && std::is_integral_v<Byte>);
  if (c < 0x80) {
    out[0] = static_cast<Byte>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<Byte>(0xC0 | c >> 6);
    out[1] = static_cast<Byte>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<Byte>(0xE0 | c >> 12);
    out[1] = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<Byte>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<Byte>(0xF0 | c >> 18);
  out[1] = static_cast<Byte>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<Byte>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_UTF8_H
