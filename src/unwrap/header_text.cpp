// SPDX-License-Identifier: MIT
#include "unwrap/header_text.h"

#include <cstring>

#include "util/bounded_builder.h"
#include "util/utf8.h"

namespace recipscan::unwrap_detail {
namespace {

// The largest field value the mail reader keeps; the scratch buffers below
// hold one whole.
constexpr std::size_t value_capacity = 1024;

enum class Charset : std::uint8_t { utf8, cp1252, latin9, unknown };

// Browsers read ISO-8859-1 and US-ASCII labels as Windows-1252, which agrees
// with them everywhere except on C1 controls that no mail means.
Charset charset_named(const std::uint8_t* name, std::size_t size) {
  // RFC 2231 allows a language after the charset: "UTF-8*en".
  const void* star = std::memchr(name, '*', size);
  if (star != nullptr) {
    size =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(star) - name);
  }
  for (std::string_view n : {"utf-8", "utf8"}) {
    if (equals_ignoring_case(name, size, n)) return Charset::utf8;
  }
  for (std::string_view n :
       {"us-ascii", "ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
        "l1", "windows-1252", "cp1252", "x-cp1252"}) {
    if (equals_ignoring_case(name, size, n)) return Charset::cp1252;
  }
  for (std::string_view n :
       {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin9", "latin-9"}) {
    if (equals_ignoring_case(name, size, n)) return Charset::latin9;
  }
  return Charset::unknown;
}

// Windows-1252 at 0x80 to 0x9F; its five unassigned bytes stay C1 controls.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t from_cp1252(std::uint8_t c) {
  return c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c;
}

std::uint32_t from_latin9(std::uint8_t c) {
  switch (c) {
    case 0xA4:
      return 0x20AC;
    case 0xA6:
      return 0x0160;
    case 0xA8:
      return 0x0161;
    case 0xB4:
      return 0x017D;
    case 0xB8:
      return 0x017E;
    case 0xBC:
      return 0x0152;
    case 0xBD:
      return 0x0153;
    case 0xBE:
      return 0x0178;
    default:
      return c;
  }
}

// utf8_sequence returns the length of the valid UTF-8 sequence that starts
// the |size| bytes at |p| and stores its code point in |cp|, or returns 0.
std::size_t utf8_sequence(const std::uint8_t* p, std::size_t size,
                          std::uint32_t& cp) {
  const std::uint8_t c = p[0];
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1Fu;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0Fu;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0u) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Writes UTF-8 into a fixed buffer, whole characters only: the first that
// does not fit ends the text.
class Utf8Writer {
 public:
  Utf8Writer(std::uint8_t* out, std::size_t capacity)
      : out_(std::span<std::uint8_t>(out, capacity)) {}

  // put writes the character |cp|: tabs as spaces, other controls not at all.
  void put(std::uint32_t cp) {
    if (cp == '\t') cp = ' ';
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || out_.truncated()) return;
    std::uint8_t bytes[util::utf8_max_bytes];
    out_.append(bytes, util::encode_utf8(cp, bytes));
  }

  // put_bytes writes the |size| bytes at |p|, in |charset|, as characters.
  void put_bytes(Charset charset, const std::uint8_t* p, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
      std::uint32_t cp = 0;
      switch (charset) {
        case Charset::utf8: {
          const std::size_t n = utf8_sequence(p + i, size - i, cp);
          if (n == 0) {
            put(0xFFFD);
            ++i;
          } else {
            put(cp);
            i += n;
          }
          continue;
        }
        case Charset::latin9:
          put(from_latin9(p[i++]));
          continue;
        case Charset::cp1252:
        case Charset::unknown:
          put(from_cp1252(p[i++]));
          continue;
      }
    }
  }

  // put_raw writes header text as it stands: UTF-8 where it is valid,
  // Windows-1252 byte by byte where it is not.
  void put_raw(const std::uint8_t* p, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
      std::uint32_t cp = 0;
      const std::size_t n = utf8_sequence(p + i, size - i, cp);
      if (n == 0) {
        put(from_cp1252(p[i++]));
      } else {
        put(cp);
        i += n;
      }
    }
  }

  std::size_t size() const { return out_.size(); }

 private:
  BoundedSpan<std::uint8_t> out_;
};

struct EncodedWord {
  Charset charset = Charset::unknown;
  bool base64 = false;
  const std::uint8_t* text = nullptr;
  std::size_t size = 0;
  const std::uint8_t* end = nullptr;  // just after the closing "?="
};

// parse_encoded_word reads an encoded-word "=?charset?B|Q?text?=" at the
// start of [p, end) into |word|; it returns false if there is none.
bool parse_encoded_word(const std::uint8_t* p, const std::uint8_t* end,
                        EncodedWord& word) {
  if (end - p < 8 || p[0] != '=' || p[1] != '?') return false;
  const std::uint8_t* charset = p + 2;
  const std::uint8_t* q = charset;
  while (q < end && *q != '?' && !is_space(*q)) ++q;
  if (q == charset || end - q < 5 || *q != '?') return false;
  const std::uint8_t encoding = lower(q[1]);
  if ((encoding != 'b' && encoding != 'q') || q[2] != '?') return false;
  const std::uint8_t* text = q + 3;
  const std::uint8_t* t = text;
  while (t < end && *t != '?' && !is_space(*t)) ++t;
  if (t + 1 >= end || t[0] != '?' || t[1] != '=') return false;
  word.charset = charset_named(charset, static_cast<std::size_t>(q - charset));
  word.base64 = encoding == 'b';
  word.text = text;
  word.size = static_cast<std::size_t>(t - text);
  word.end = t + 2;
  return true;
}

// Decoded encoded-words of one charset, joined before conversion.
using WordRun = BoundedBuilder<value_capacity>;

// decode_word appends the bytes |word| encodes to |run|, as many as fit.
void decode_word(const EncodedWord& word, WordRun& run) {
  const std::uint8_t* p = word.text;
  const std::uint8_t* const end = p + word.size;
  if (word.base64) {
    std::uint32_t bits = 0;
    int count = 0;
    for (; p < end; ++p) {
      const std::uint8_t v = base64_classes[*p];
      if (v >= 64) continue;
      bits = bits << 6 | v;
      count += 6;
      if (count >= 8) {
        count -= 8;
        run.push(static_cast<std::uint8_t>(bits >> count));
      }
    }
    return;
  }
  for (; p < end; ++p) {
    std::uint8_t c = *p;
    if (c == '_') {
      c = ' ';
    } else if (c == '=' && end - p >= 3 && hex_value(p[1]) >= 0 &&
               hex_value(p[2]) >= 0) {
      c = static_cast<std::uint8_t>(hex_value(p[1]) << 4 | hex_value(p[2]));
      p += 2;
    }
    run.push(c);
  }
}

// skip_charset_language moves |value| and |size| past the charset'language'
// that begins an RFC 2231 encoded value (its whole or first section); a
// value without both quotes is left as it is.
void skip_charset_language(const std::uint8_t*& value, std::size_t& size) {
  const void* q1 = std::memchr(value, '\'', size);
  if (q1 == nullptr) return;
  const auto* after = static_cast<const std::uint8_t*>(q1) + 1;
  const void* q2 =
      std::memchr(after, '\'', static_cast<std::size_t>(value + size - after));
  if (q2 == nullptr) return;
  const auto* text = static_cast<const std::uint8_t*>(q2) + 1;
  size -= static_cast<std::size_t>(text - value);
  value = text;
}

}  // namespace

std::size_t decode_header_value(const std::uint8_t* text, std::size_t size,
                                std::uint8_t* out, std::size_t capacity) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + size;
  while (p < end && is_space(*p)) ++p;
  while (end > p && is_space(end[-1])) --end;

  Utf8Writer writer(out, capacity);
  // The decoded bytes of adjacent encoded-words in one charset are joined
  // before conversion: a character may be split between two words.
  WordRun run;
  Charset run_charset = Charset::unknown;
  auto flush_run = [&] {
    writer.put_bytes(run_charset, run.data(), run.size());
    run.clear();
  };

  bool after_word = false;
  const std::uint8_t* gap = p;  // whitespace not yet written
  std::size_t gap_size = 0;
  while (p < end) {
    if (is_space(*p)) {
      gap = p;
      while (p < end && is_space(*p)) ++p;
      gap_size = static_cast<std::size_t>(p - gap);
      continue;
    }
    EncodedWord word;
    if (parse_encoded_word(p, end, word) && word.charset != Charset::unknown) {
      if (!after_word) {
        writer.put_raw(gap, gap_size);
      } else if (word.charset != run_charset) {
        flush_run();
      }
      run_charset = word.charset;
      decode_word(word, run);
      after_word = true;
      gap_size = 0;
      p = word.end;
      continue;
    }
    if (after_word) flush_run();
    writer.put_raw(gap, gap_size);
    after_word = false;
    gap_size = 0;
    const std::uint8_t* start = p++;
    while (p < end && !is_space(*p) &&
           !(*p == '=' && end - p >= 2 && p[1] == '?')) {
      ++p;
    }
    writer.put_raw(start, static_cast<std::size_t>(p - start));
  }
  if (after_word) flush_run();
  return writer.size();
}

void NameTail::append(const std::uint8_t* p, std::size_t size) {
  // Only the end is kept.
  if (size >= capacity) {
    p += size - capacity;
    size = capacity;
  }
  if (size > tail_.room()) tail_.drop_front(size - tail_.room());
  tail_.append(p, size);
}

void NameTail::append_percent_decoded(const std::uint8_t* p, std::size_t size) {
  const std::uint8_t* const end = p + size;
  while (p < end) {
    std::uint8_t c = *p++;
    if (c == '%' && end - p >= 2 && hex_value(p[0]) >= 0 &&
        hex_value(p[1]) >= 0) {
      c = static_cast<std::uint8_t>(hex_value(p[0]) << 4 | hex_value(p[1]));
      p += 2;
    }
    append(&c, 1);
  }
}

void NameTail::take(const MimeParameter& param, std::string_view base) {
  const std::uint8_t* a = param.attribute;
  if (param.attribute_size < base.size() ||
      !equals_ignoring_case(a, base.size(), base)) {
    return;
  }
  const std::uint8_t* rest = a + base.size();
  std::size_t rest_size = param.attribute_size - base.size();
  if (rest_size == 0) {
    // A plain name, which an extended or sectioned one overrides.
    if (extended_) return;
    // Only the end tells: a long value is decoded from near its end (an
    // encoded-word cut there stays as written).
    std::uint8_t text[1024];
    constexpr std::size_t tail = 256;
    const std::size_t from =
        param.value_kept > tail ? param.value_kept - tail : 0;
    reset();
    append(text,
           decode_header_value(param.value + from, param.value_kept - from,
                               text, sizeof text));
    return;
  }
  if (rest[0] != '*') return;
  const bool encoded = rest[rest_size - 1] == '*';
  ++rest;
  rest_size -= encoded && rest_size >= 2 ? 2 : 1;
  // What is left is the section number, if any.
  unsigned section = 0;
  bool sectioned = rest_size != 0;
  for (std::size_t i = 0; i < rest_size; ++i) {
    if (rest[i] < '0' || rest[i] > '9' || section > 1000) {
      sectioned = false;
      if (i == 0) return;  // name*x: another parameter
      break;
    }
    section = section * 10 + (rest[i] - '0');
  }
  const std::uint8_t* value = param.value;
  std::size_t size = param.value_kept;
  if (encoded && section == 0) skip_charset_language(value, size);
  if (!sectioned || section == 0) {
    reset();
    extended_ = true;
    next_ = 1;
  } else if (!extended_ || section != next_) {
    broken_ = true;
    extended_ = true;
    return;
  } else {
    ++next_;
  }
  if (encoded) {
    append_percent_decoded(value, size);
  } else {
    append(value, size);
  }
}

std::size_t parse_media(const std::uint8_t* value, std::size_t size,
                        MimeFields& fields) {
  MimeCursor c(value, size);
  c.skip_cfws();
  const std::string_view type = c.token();
  c.skip_cfws();
  c.skip_char('/');
  c.skip_cfws();
  const std::string_view subtype = c.token();
  fields.typed = true;
  fields.media = media_of(type, subtype);
  return static_cast<std::size_t>(c.position() - value);
}

void BoundaryText::append(const std::uint8_t* p, std::size_t size,
                          bool percent) {
  const std::uint8_t* const end = p + size;
  while (p < end && !broken_) {
    std::uint8_t c = *p++;
    if (percent && c == '%' && end - p >= 2 && hex_value(p[0]) >= 0 &&
        hex_value(p[1]) >= 0) {
      c = static_cast<std::uint8_t>(hex_value(p[0]) << 4 | hex_value(p[1]));
      p += 2;
    }
    if (size_ == capacity_) {
      broken_ = true;
      return;
    }
    slot_[size_++] = c;
  }
}

void BoundaryText::take(const MimeParameter& param) {
  constexpr std::string_view base = "boundary";
  const std::uint8_t* a = param.attribute;
  if (param.attribute_size < base.size() ||
      !equals_ignoring_case(a, base.size(), base)) {
    return;
  }
  const std::uint8_t* rest = a + base.size();
  std::size_t rest_size = param.attribute_size - base.size();
  // A value longer than the parameter buffer is longer than any slot.
  const bool cut = param.value_kept < param.value_size;
  if (rest_size == 0) {
    if (extended_) return;
    reset(slot_, capacity_);
    given_ = true;
    broken_ = cut;
    append(param.value, param.value_kept, false);
    return;
  }
  if (rest[0] != '*') return;
  const bool encoded = rest[rest_size - 1] == '*';
  ++rest;
  rest_size -= encoded && rest_size >= 2 ? 2 : 1;
  unsigned section = 0;
  for (std::size_t i = 0; i < rest_size; ++i) {
    if (rest[i] < '0' || rest[i] > '9' || section > 1000) return;
    section = section * 10 + (rest[i] - '0');
  }
  const std::uint8_t* value = param.value;
  std::size_t kept = param.value_kept;
  if (encoded && section == 0) skip_charset_language(value, kept);
  if (section == 0) {
    // Sections before the first one are out of order for good.
    const bool disordered = out_of_order_;
    reset(slot_, capacity_);
    out_of_order_ = disordered;
    next_ = 1;
  } else if (!extended_ || section != next_) {
    out_of_order_ = true;
    given_ = true;
    return;
  } else {
    ++next_;
  }
  given_ = true;
  extended_ = true;
  if (cut) broken_ = true;
  append(value, kept, encoded);
}

std::size_t BoundaryText::size() const {
  if (broken_ || out_of_order_) return 0;
  std::size_t n = size_;
  while (n != 0 && is_blank(slot_[n - 1])) --n;
  return n;
}

namespace {

SmimeType smime_type_named(const MimeParameter& p) {
  struct Named {
    std::string_view name;
    SmimeType type;
  };
  constexpr Named names[] = {
      {"enveloped-data", SmimeType::enveloped},
      {"authenveloped-data", SmimeType::auth_enveloped},
      {"signed-data", SmimeType::signed_data},
      {"certs-only", SmimeType::certs_only},
  };
  for (const Named& n : names) {
    if (equals_ignoring_case(p.value, p.value_kept, n.name)) return n.type;
  }
  return SmimeType::other;
}

bool attribute_is(const MimeParameter& p, std::string_view name) {
  return equals_ignoring_case(p.attribute, p.attribute_size, name);
}

}  // namespace

void content_type_parameters(const std::uint8_t* text, std::size_t size,
                             MimeFields& fields) {
  MimeCursor c(text, size);
  // As large as the mail reader's field: a boundary parameter fits whole.
  std::uint8_t buffer[4096];
  MimeParameter p{};
  while (c.next_parameter(p, buffer, sizeof buffer)) {
    if (attribute_is(p, "smime-type")) {
      fields.smime = smime_type_named(p);
    } else {
      fields.boundary.take(p);
      fields.name.take(p, "name");
    }
  }
}

void disposition_parameters(const std::uint8_t* text, std::size_t size,
                            MimeFields& fields) {
  MimeCursor c(text, size);
  std::uint8_t buffer[1024];
  MimeParameter p{};
  while (c.next_parameter(p, buffer, sizeof buffer)) {
    fields.filename.take(p, "filename");
  }
}

Encoding transfer_encoding(const std::uint8_t* value, std::size_t size) {
  MimeCursor c(value, size);
  c.skip_cfws();
  const std::string_view token = c.token();
  const auto* t = reinterpret_cast<const std::uint8_t*>(token.data());
  if (equals_ignoring_case(t, token.size(), "base64")) return Encoding::base64;
  if (equals_ignoring_case(t, token.size(), "quoted-printable")) {
    return Encoding::quoted_printable;
  }
  return Encoding::identity;
}

}  // namespace recipscan::unwrap_detail
