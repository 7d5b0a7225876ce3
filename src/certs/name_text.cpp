// SPDX-License-Identifier: MIT
// A certificate's names as text: each string type decoded to UTF-8 through
// the cursor, code point by code point, and each attribute type named as
// names are written everywhere (der/name_text.h).
#include "certs/name_text.h"

#include "der/name_text.h"
#include "util/utf8.h"

namespace recipscan::certs {

using namespace recipscan::der;

void TextOut::put(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) ||
      c > 0x10FFFF) {
    c = 0xFFFD;
  }
  char bytes[util::utf8_max_bytes];
  append(bytes, util::encode_utf8(c, bytes));
}

void TextOut::put(std::string_view ascii) {
  for (char c : ascii)
    put(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

void TextOut::put_value(std::uint8_t tag, Bytes value) {
  switch (tag) {
    case tag_utf8_string:
      put_utf8(value);
      return;
    case tag_bmp_string:
    case tag_universal_string:
      put_wide(value, tag == tag_bmp_string ? 2 : 4);
      return;
    case tag_teletex_string:  // Latin-1, as T.61 strings are written
      for (std::uint8_t b : value) put(b);
      return;
    default:
      for (std::uint8_t b : value)
        put(b < 0x80 ? char32_t{b} : char32_t{0xFFFD});
      return;
  }
}

void TextOut::append(const char* bytes, std::size_t n) {
  constexpr std::string_view ellipsis = "...";
  if (out_.truncated()) return;
  // Room for the ellipsis is always left, for the piece that does not fit.
  if (n + ellipsis.size() > out_.room()) {
    out_.append(ellipsis);
    out_.mark_truncated();
    return;
  }
  out_.append(bytes, n);
}

void TextOut::put_utf8(Bytes value) {
  Cursor in(value);
  std::uint8_t b = 0;
  while (in.get_u8(b)) {
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      n = 1, c = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      n = 2, c = b & 0x1Fu;
    } else if (b >= 0xE0 && b < 0xF0) {
      n = 3, c = b & 0x0Fu;
    } else if (b >= 0xF0 && b < 0xF5) {
      n = 4, c = b & 0x07u;
    }
    Cursor after = in;
    Bytes tail;
    bool ok = n != 0 && after.take(n - 1, tail);
    for (const std::uint8_t t : tail) {
      ok = ok && (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3Fu);
    }
    // Overlong forms decode below their length's first value.
    if (ok && ((n == 3 && c < 0x800) || (n == 4 && c < 0x10000))) ok = false;
    if (!ok) {
      put(0xFFFD);  // and go on after the lead byte
      continue;
    }
    put(c);
    in = after;
  }
}

void TextOut::put_wide(Bytes value, std::size_t unit) {
  Cursor in(value);
  Bytes code;
  while (in.take(unit, code)) {
    char32_t c = 0;
    for (const std::uint8_t b : code) c = c << 8 | b;
    if (unit == 2 && c >= 0xD800 && c < 0xDC00) {
      Cursor after = in;
      Bytes next;
      if (after.take(2, next)) {
        const auto low = static_cast<char32_t>(next[0] << 8 | next[1]);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          in = after;
        }
      }
    }
    put(c);
  }
  if (!in.empty()) put(0xFFFD);
}

void put_encoded(TextOut& out, Bytes element) {
  out.put("#");
  // A byte at a time, so that a long value is cut as any text is.
  for (const std::uint8_t b : element) {
    BoundedBuilder<2, char> digits;
    der::hex_digits(Bytes(&b, 1), digits);
    out.put(digits.text());
  }
}

void put_oid(TextOut& out, Bytes oid) {
  der::OidText text;
  if (der::oid_text(oid, text)) out.put(text.text());
}

}  // namespace recipscan::certs
