// SPDX-License-Identifier: MIT
// The small text tests every reader of the unwrapper shares: character
// classes, prefix and case-blind comparisons over byte ranges, the base64
// alphabet, and the walk over MIME parameters ("; name=value" lists with
// comments and quoted strings, RFC 2045). Each works on a range the caller
// gives, with its length explicit, and allocates nothing.
#ifndef RECIPSCAN_UNWRAP_TEXT_H
#define RECIPSCAN_UNWRAP_TEXT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/ascii.h"

namespace recipscan::unwrap_detail {

// is_blank reports whether |c| is a space or a tab.
constexpr bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// is_space reports whether |c| is whitespace: blank, CR, LF, FF or VT.
constexpr bool is_space(std::uint8_t c) {
  return is_blank(c) || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// is_text reports whether |c| may stand in a text file: not a control
// character other than tab, line ends and form feed.
constexpr bool is_text(std::uint8_t c) {
  return c >= 0x20 ? c != 0x7F
                   : c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

using util::lower;

// hex_value returns the value of the hex digit |c|, or -1.
constexpr int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// starts_with reports whether the |size| bytes at |p| begin with |word|.
inline bool starts_with(const std::uint8_t* p, std::size_t size,
                        std::string_view word) {
  return size >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
}

// equals_ignoring_case reports whether the |size| bytes at |text| are |word|,
// ignoring the case of ASCII letters.
bool equals_ignoring_case(const std::uint8_t* text, std::size_t size,
                          std::string_view word);

// ends_with_ignoring_case reports whether the |size| bytes at |text| end with
// |word|, ignoring the case of ASCII letters.
bool ends_with_ignoring_case(const std::uint8_t* text, std::size_t size,
                             std::string_view word);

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

// One MIME parameter as written: its attribute, and its value with quoted
// strings unquoted and unescaped. A value longer than the buffer it was read
// into is cut (value_size says how long it was).
struct MimeParameter {
  const std::uint8_t* attribute;
  std::size_t attribute_size;
  const std::uint8_t* value;
  std::size_t value_kept;  // the bytes at |value|
  std::size_t value_size;  // the value's full size
};

// A cursor over a field value, for the MIME parameter syntax.
class MimeCursor {
 public:
  MimeCursor(const std::uint8_t* p, std::size_t size) : p_(p), end_(p + size) {}

  // skip_cfws passes whitespace and (nested, escaped) comments.
  void skip_cfws();

  // token passes an RFC 2045 token at the cursor and returns it.
  std::string_view token();

  // skip_char passes |c| if the cursor is on it, and reports whether it was.
  bool skip_char(std::uint8_t c);

  // next_parameter passes over the next "; attribute=value" and fills
  // |param|, the value copied unquoted into the |capacity| bytes at |buffer|.
  // It returns false when there is no further parameter. A ';' with no '='
  // after its attribute gives nothing and the walk goes on.
  bool next_parameter(MimeParameter& param, std::uint8_t* buffer,
                      std::size_t capacity);

  // to_semicolon passes up to and over the next ';' outside quoted strings
  // and comments, and returns false if there is none.
  bool to_semicolon();

  // position returns where the cursor stands.
  const std::uint8_t* position() const { return p_; }

 private:
  std::size_t value(std::uint8_t* out, std::size_t capacity);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// last_parameter_end returns how many of the |size| bytes at |value| are
// whole parameters: up to (not over) the last ';' outside quoted strings and
// comments, or 0 if there is none. Bytes after it may be an unfinished
// parameter.
std::size_t last_parameter_end(const std::uint8_t* value, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_TEXT_H
