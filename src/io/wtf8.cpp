// SPDX-License-Identifier: MIT
#include "io/wtf8.h"

#include <cstddef>

#include "util/utf8.h"

namespace recipscan {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_lead_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Appends the UTF-8 form of |c|, a value up to 0x10FFFF (surrogates included,
// which is what makes it WTF-8).
void append_utf8(std::string& out, char32_t c) {
  char bytes[util::utf8_max_bytes];
  out.append(bytes, util::encode_utf8(c, bytes));
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

struct Decoded {
  char32_t value;    // the value encoded, or U+FFFD if ill-formed
  std::size_t size;  // the bytes taken, at least one
  bool well_formed;  // false for a maximal ill-formed subsequence
};

// Decodes the sequence at |text[at]|, |at| < |text.size()|. The ranges are
// those of well-formed UTF-8, except that ED may be followed by A0 to BF, the
// surrogates; a sequence that breaks off is ill-formed up to the byte that
// breaks it, which then starts the next sequence.
Decoded decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  unsigned lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {replacement_character, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high) {
      return {replacement_character, i, false};
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (is_lead_surrogate(c) && i + 1 < units.size() &&
        is_trail_surrogate(units[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(text, c);
  }
  return text;
}

bool utf16_from_wtf8(std::string_view text, std::u16string& units) {
  units.clear();
  units.reserve(text.size());
  bool well_formed = true;
  bool after_lead = false;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    at += d.size;
    // A pair must be spelt as its code point, or the WTF-8 form of a name
    // would not be unique.
    if (!d.well_formed || (after_lead && is_trail_surrogate(d.value))) {
      well_formed = false;
    }
    after_lead = d.well_formed && is_lead_surrogate(d.value);
    append_utf16(units, d.value);
  }
  return well_formed;
}

std::string utf8_from_wtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    if (d.well_formed && !is_surrogate(d.value)) {
      out.append(text.substr(at, d.size));
    } else {
      append_utf8(out, replacement_character);
    }
    at += d.size;
  }
  return out;
}

}  // namespace recipscan
