// SPDX-License-Identifier: MIT
#include "der/name_text.h"

#include <algorithm>
#include <array>

#include "util/utf8.h"

namespace recipscan::der {
namespace {

constexpr std::uint8_t tag_numeric_string = 0x12;

// Attribute types by their OID's contents, as OpenSSL's short names.
struct AttributeName {
  std::string_view oid;  // the OID's contents
  std::string_view name;
};

// The arc 2.5.4 (X.520) is 55 04; PKCS #9 is 2A 86 48 86 F7 0D 01 09.
constexpr AttributeName attribute_names[] = {
    {"\x55\x04\x03", "CN"},
    {"\x55\x04\x04", "SN"},
    {"\x55\x04\x05", "serialNumber"},
    {"\x55\x04\x06", "C"},
    {"\x55\x04\x07", "L"},
    {"\x55\x04\x08", "ST"},
    {"\x55\x04\x09", "street"},
    {"\x55\x04\x0A", "O"},
    {"\x55\x04\x0B", "OU"},
    {"\x55\x04\x0C", "title"},
    {"\x55\x04\x0D", "description"},
    {"\x55\x04\x0F", "businessCategory"},
    {"\x55\x04\x11", "postalCode"},
    {"\x55\x04\x12", "postOfficeBox"},
    {"\x55\x04\x13", "physicalDeliveryOfficeName"},
    {"\x55\x04\x14", "telephoneNumber"},
    {"\x55\x04\x29", "name"},
    {"\x55\x04\x2A", "GN"},
    {"\x55\x04\x2B", "initials"},
    {"\x55\x04\x2C", "generationQualifier"},
    {"\x55\x04\x2D", "x500UniqueIdentifier"},
    {"\x55\x04\x2E", "dnQualifier"},
    {"\x55\x04\x41", "pseudonym"},
    {"\x55\x04\x48", "role"},
    {"\x55\x04\x61", "organizationIdentifier"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", "emailAddress"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x02", "unstructuredName"},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01", "UID"},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", "DC"},
    {"\x2B\x06\x01\x04\x01\x82\x37\x3C\x02\x01\x01", "jurisdictionL"},
    {"\x2B\x06\x01\x04\x01\x82\x37\x3C\x02\x01\x02", "jurisdictionST"},
    {"\x2B\x06\x01\x04\x01\x82\x37\x3C\x02\x01\x03", "jurisdictionC"},
};

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_hex_byte(std::uint8_t b, BoundedSpan<char>& out) {
  const std::array<char, 2> digits{hex_digits[b >> 4], hex_digits[b & 0xF]};
  out.append(std::string_view(digits.data(), digits.size()));
}

// append_hex appends each byte of |bytes| as two hex digits, no spaces.
void append_hex(Bytes bytes, BoundedSpan<char>& out) {
  for (const std::uint8_t b : bytes) append_hex_byte(b, out);
}

// append_decimal appends |n| in decimal.
void append_decimal(std::uint64_t n, BoundedSpan<char>& out) {
  std::array<char, 20> digits{};
  std::size_t used = 0;
  do {
    digits.at(digits.size() - 1 - used) = static_cast<char>('0' + n % 10);
    ++used;
    n /= 10;
  } while (n != 0);
  out.append(std::string_view(digits.data() + digits.size() - used, used));
}

// U+2026, written where a text is cut.
constexpr std::string_view cut_mark = "\xE2\x80\xA6";

// ArcNumber is one arc of an OID, of up to max_groups base-128 digits
// (1022 bits), read seven bits at a time, held in limbs of nine decimal digits
// (least significant first) so that its decimal text needs no division. A
// larger arc sets overflow: no OID in use comes near (a UUID arc has 128 bits).
class ArcNumber {
 public:
  static constexpr std::size_t max_groups = 146;
  static constexpr std::uint32_t limb_base = 1000000000;
  // 2^1022 has 308 decimal digits.
  static constexpr std::size_t limbs = 35;

  // push appends the seven bits |group|: the arc becomes arc * 128 + group.
  void push(std::uint32_t group) {
    if (++groups_ > max_groups) {
      overflow_ = true;
      return;
    }
    std::uint64_t carry = group;
    for (std::size_t i = 0; i < used_; ++i) {
      const std::uint64_t v = std::uint64_t{limb_[i]} * 128 + carry;
      limb_[i] = static_cast<std::uint32_t>(v % limb_base);
      carry = v / limb_base;
    }
    if (carry != 0 && used_ < limbs)
      limb_[used_++] = static_cast<std::uint32_t>(carry);
  }

  bool overflow() const { return overflow_; }

  // below tells whether the arc is less than |n|, a small number.
  bool below(std::uint32_t n) const {
    for (std::size_t i = 1; i < used_; ++i) {
      if (limb_[i] != 0) return false;
    }
    return used_ == 0 || limb_[0] < n;
  }

  // subtract takes |n| (no more than the arc, and below limb_base) away.
  void subtract(std::uint32_t n) {
    for (std::size_t i = 0; i < used_ && n != 0; ++i) {
      if (limb_[i] >= n) {
        limb_[i] -= n;
        n = 0;
      } else {
        limb_[i] = limb_[i] + limb_base - n;
        n = 1;  // borrowed from the next limb
      }
    }
    while (used_ > 0 && limb_[used_ - 1] == 0) --used_;
  }

  // write appends the arc in decimal.
  void write(BoundedSpan<char>& out) const {
    if (used_ == 0) {
      out.push('0');
      return;
    }
    append_decimal(limb_[used_ - 1], out);
    for (std::size_t i = used_ - 1; i-- > 0;) {
      std::array<char, 9> digits{};
      std::uint32_t v = limb_[i];
      for (std::size_t d = digits.size(); d-- > 0; v /= 10) {
        digits.at(d) = static_cast<char>('0' + v % 10);
      }
      out.append(std::string_view(digits.data(), digits.size()));
    }
  }

 private:
  std::array<std::uint32_t, limbs> limb_{};
  std::size_t used_ = 0;  // limbs in use; the rest are 0
  std::size_t groups_ = 0;
  bool overflow_ = false;
};

// The text of one arc, its dot included.
using ArcText = BoundedBuilder<ArcNumber::limbs * 9 + 4, char>;

// append_utf8 appends code point |c| (valid, not a surrogate) as UTF-8.
void append_utf8(char32_t c, BoundedSpan<char>& out) {
  char bytes[util::utf8_max_bytes] = {};
  const std::size_t n = util::encode_utf8(c, bytes);
  out.append(std::string_view(bytes, n));
}

// Characters: a value's code points one by one, from its encoding. next
// returns false at the end, and sets |bad| on an encoding error.
class Characters {
 public:
  Characters(std::uint8_t tag, Bytes contents) : tag_(tag), rest_(contents) {}

  bool next(char32_t& c, bool& bad) {
    if (rest_.empty()) return false;
    std::uint8_t b = 0;
    rest_.get_u8(b);
    switch (tag_) {
      case tag_utf8_string:
        return utf8(b, c, bad);
      case tag_bmp_string: {
        std::uint8_t low = 0;
        if (!rest_.get_u8(low)) return fail(bad);
        c = static_cast<char32_t>(b << 8 | low);
        if (c >= 0xDC00 && c <= 0xDFFF) return fail(bad);
        if (c >= 0xD800 && c <= 0xDBFF) {
          std::uint8_t h2 = 0;
          std::uint8_t l2 = 0;
          if (!rest_.get_u8(h2) || !rest_.get_u8(l2)) return fail(bad);
          const auto second = static_cast<char32_t>(h2 << 8 | l2);
          if (second < 0xDC00 || second > 0xDFFF) return fail(bad);
          c = 0x10000 + ((c - 0xD800) << 10) + (second - 0xDC00);
        }
        return true;
      }
      case tag_universal_string: {
        Bytes more;
        if (!rest_.take(3, more)) return fail(bad);
        c = static_cast<char32_t>(std::uint32_t{b} << 24 |
                                  std::uint32_t{more[0]} << 16 |
                                  std::uint32_t{more[1]} << 8 | more[2]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return fail(bad);
        return true;
      }
      case tag_teletex_string:  // read as Latin-1, as OpenSSL does
        c = b;
        return true;
      default:  // the ASCII types
        if (b >= 0x80) return fail(bad);
        c = b;
        return true;
    }
  }

 private:
  static bool fail(bool& bad) {
    bad = true;
    return false;
  }

  // utf8 reads the rest of a sequence led by |lead|: no overlong forms, no
  // surrogates, nothing past U+10FFFF.
  bool utf8(std::uint8_t lead, char32_t& c, bool& bad) {
    std::size_t more = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      c = lead;
      return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      c = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      c = lead & 0x0FU;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      c = lead & 0x07U;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fail(bad);
    }
    for (std::size_t i = 0; i < more; ++i) {
      std::uint8_t b = 0;
      if (!rest_.get_u8(b)) return fail(bad);
      if (i == 0 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
        return fail(bad);
      }
      c = c << 6 | (b & 0x3FU);
    }
    return true;
  }

  std::uint8_t tag_;
  Cursor rest_;
};

bool is_string(std::uint8_t tag) {
  switch (tag) {
    case tag_utf8_string:
    case tag_bmp_string:
    case tag_universal_string:
    case tag_teletex_string:
    case tag_printable_string:
    case tag_ia5_string:
    case tag_visible_string:
    case tag_numeric_string:
      return true;
    default:
      return false;
  }
}

// append_string appends a string value's text, escaped as RFC 4514 asks:
// the special characters with a backslash, '#' and a space at the start
// and a space at the end too, control characters as \XX. It returns false
// if the value is not valid in its type.
bool append_string(const Element& value, BoundedSpan<char>& out) {
  // The last character is known only once the next one is read.
  Characters chars(value.tag, value.contents);
  char32_t c = 0;
  bool bad = false;
  if (!chars.next(c, bad)) return !bad;
  bool first = true;
  for (;;) {
    char32_t following = 0;
    const bool more = chars.next(following, bad);
    if (bad) return false;
    const bool last = !more;
    if (c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' ||
        c == '\\' || (first && c == '#') || (c == ' ' && (first || last))) {
      out.push('\\');
      out.push(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      out.push('\\');
      append_hex_byte(static_cast<std::uint8_t>(c), out);
    } else {
      append_utf8(c, out);
    }
    if (last) return true;
    c = following;
    first = false;
  }
}

// append_attribute appends "TYPE=value" for the AttributeTypeAndValue
// whose contents are |atv|; false if it is malformed.
bool append_attribute(Bytes atv, Rules rules, BoundedSpan<char>& out) {
  Cursor c(atv);
  Element type;
  Element value;
  if (!c.get(tag_oid, type) || !c.next(value, rules) || !c.empty()) {
    return false;
  }
  const std::string_view name = attribute_name(type.contents);
  if (!name.empty()) {
    out.append(name);
  } else if (!oid_text(type.contents, out)) {
    return false;
  }
  out.push('=');
  if (value_is_text(type.contents, value.tag)) {
    NameText text;
    if (append_string(value, text)) {
      if (text.truncated()) out.mark_truncated();
      out.append(text.text());
      return true;
    }
  }
  out.push('#');
  append_hex(value.whole, out);
  return true;
}

}  // namespace

bool value_is_text(Bytes oid, std::uint8_t tag) {
  return is_string(tag) && !attribute_name(oid).empty();
}

void hex_digits(Bytes bytes, BoundedSpan<char>& out) { append_hex(bytes, out); }

std::string_view attribute_name(Bytes oid) {
  for (const AttributeName& known : attribute_names) {
    if (equal(oid,
              Bytes(reinterpret_cast<const std::uint8_t*>(known.oid.data()),
                    known.oid.size()))) {
      return known.name;
    }
  }
  return {};
}

StringType string_type(std::uint8_t tag) {
  switch (tag) {
    case tag_printable_string:
      return StringType::printable;
    case tag_utf8_string:
      return StringType::utf8;
    case tag_bmp_string:
      return StringType::bmp;
    case tag_teletex_string:
      return StringType::teletex;
    case tag_ia5_string:
      return StringType::ia5;
    case tag_universal_string:
      return StringType::universal;
    case tag_visible_string:
      return StringType::visible;
    default:
      return StringType::other;
  }
}

std::string_view string_type_name(StringType type) {
  switch (type) {
    case StringType::printable:
      return "PrintableString";
    case StringType::utf8:
      return "UTF8String";
    case StringType::bmp:
      return "BMPString";
    case StringType::teletex:
      return "TeletexString";
    case StringType::ia5:
      return "IA5String";
    case StringType::universal:
      return "UniversalString";
    case StringType::visible:
      return "VisibleString";
    case StringType::other:
      break;
  }
  return "other";
}

namespace {

// write_name writes the text of the RDNs in |rdns|, a Name's contents. Where
// |partial|, they are the start of a Name cut short: those that came whole
// are written after an ellipsis, which stands for the rest.
bool write_name(Cursor rdns, Rules rules, bool partial, BoundedSpan<char>& out,
                std::string_view comma = ",", bool skip_lead = false) {
  // The attributes are read in the order stored and written in reverse, as
  // RFC 4514 asks; the last ones read are kept, up to a number no real name
  // comes near, and a name with more is cut after them.
  struct Entry {
    Bytes atv;
    std::size_t rdn = 0;  // entries of one RDN are joined by '+'
  };
  static constexpr std::size_t kept = 64;
  std::array<Entry, kept> entries{};
  std::size_t count = 0;
  std::size_t rdn_index = 0;
  while (!rdns.empty()) {
    // An empty RDN, which asn1crypto reads too, adds nothing to the text.
    Cursor rdn;
    if (!rdns.get(tag_set, rdn, rules)) {
      if (partial) break;
      return false;
    }
    while (!rdn.empty()) {
      Element atv;
      if (!rdn.get(tag_sequence, atv, rules)) return false;
      // Checked here, so that nothing is written for a malformed name.
      NameText scratch;
      if (!append_attribute(atv.contents, rules, scratch)) return false;
      entries.at(count % kept) = Entry{atv.contents, rdn_index};
      ++count;
    }
    ++rdn_index;
  }

  std::size_t shown = std::min(count, kept);
  constexpr std::string_view ellipsis = cut_mark;
  // The lead RDN, the last stored, is the first written: left out, if asked.
  std::size_t from = 0;
  if (skip_lead && count > 0) {
    const std::size_t lead = entries.at((count - 1) % kept).rdn;
    while (from < shown && entries.at((count - 1 - from) % kept).rdn == lead) {
      ++from;
    }
  }
  // The mark of a partial name comes first; the builder is marked cut last,
  // as it then takes no more.
  if (partial) out.append(ellipsis);
  for (std::size_t i = from; i < shown; ++i) {
    const Entry& entry = entries.at((count - 1 - i) % kept);
    NameText piece;
    if (i > from) {
      const Entry& before = entries.at((count - i) % kept);
      if (before.rdn == entry.rdn) {
        piece.push('+');
      } else {
        piece.append(comma);
      }
    } else if (partial) {
      piece.append(comma);
    }
    append_attribute(entry.atv, rules, piece);
    // Room is kept for a comma and the ellipsis after the last attribute.
    if (piece.truncated() || piece.size() + ellipsis.size() + 1 > out.room()) {
      if (i > from) out.append(comma);
      out.append(ellipsis);
      out.mark_truncated();
      return true;
    }
    out.append(piece.text());
  }
  if (count > kept) {
    out.append(comma);
    out.append(ellipsis);
    out.mark_truncated();
  }
  if (partial) out.mark_truncated();
  return true;
}

}  // namespace

bool name_text(Bytes name, Rules rules, BoundedSpan<char>& out) {
  Cursor outer(name);
  Cursor rdns;
  if (!outer.get(tag_sequence, rdns, rules) || !outer.empty()) return false;
  return write_name(rdns, rules, false, out);
}

bool name_text_start(Bytes start, Rules rules, BoundedSpan<char>& out) {
  Cursor outer(start);
  Header h;
  if (!outer.get_header(h, rules) || h.tag != tag_sequence) return false;
  Bytes rdns = outer.rest();
  if (!h.indefinite && h.length < rdns.size()) rdns = rdns.first(h.length);
  return write_name(Cursor(rdns), rules, true, out);
}

bool name_lead(Bytes name, Rules rules, BoundedSpan<char>& lead,
               BoundedSpan<char>& rest) {
  Cursor outer(name);
  Cursor rdns;
  if (!outer.get(tag_sequence, rdns, rules) || !outer.empty()) return false;
  // The rest first: it checks the whole name, and writes nothing if it is
  // none.
  if (!write_name(rdns, rules, false, rest, ", ", true)) return false;
  // The lead is the last value stored, the first written.
  Element value;
  bool found = false;
  while (!rdns.empty()) {
    Cursor rdn;
    rdns.get(tag_set, rdn, rules);
    while (!rdn.empty()) {
      Cursor atv;
      Element type;
      rdn.get(tag_sequence, atv, rules);
      atv.get(tag_oid, type);
      found = atv.next(value, rules);
    }
  }
  if (!found) return true;
  if (is_string(value.tag)) {
    // Checked whole first, so that a value not valid in its type is shown
    // as hex, as name_text shows it.
    Characters check(value.tag, value.contents);
    char32_t c = 0;
    bool bad = false;
    while (check.next(c, bad)) {
    }
    if (!bad) {
      Characters chars(value.tag, value.contents);
      while (chars.next(c, bad)) {
        // Control characters show as U+FFFD: this text is for reading.
        append_utf8(c < 0x20 || c == 0x7F ? U'\uFFFD' : c, lead);
      }
      return true;
    }
  }
  lead.push('#');
  append_hex(value.whole, lead);
  return true;
}

Bytes last_value(Bytes name, Rules rules) {
  Cursor outer(name);
  Cursor rdns;
  if (!outer.get(tag_sequence, rdns, rules)) return {};
  Bytes last;
  while (!rdns.empty()) {
    Cursor rdn;
    if (!rdns.get(tag_set, rdn, rules)) return {};
    while (!rdn.empty()) {
      Cursor atv;
      Element type;
      Element value;
      if (!rdn.get(tag_sequence, atv, rules) || !atv.get(tag_oid, type) ||
          !atv.next(value, rules)) {
        return {};
      }
      last = value.whole;
    }
  }
  return last;
}

bool same_name(Bytes a, Bytes b) {
  if (equal(a, b)) return true;
  Cursor outer_a(a);
  Cursor outer_b(b);
  Cursor rdns_a;
  Cursor rdns_b;
  if (!outer_a.get(tag_sequence, rdns_a, Rules::ber) || !outer_a.empty() ||
      !outer_b.get(tag_sequence, rdns_b, Rules::ber) || !outer_b.empty()) {
    return false;
  }
  while (!rdns_a.empty() && !rdns_b.empty()) {
    Cursor rdn_a;
    Cursor rdn_b;
    if (!rdns_a.get(tag_set, rdn_a, Rules::ber) ||
        !rdns_b.get(tag_set, rdn_b, Rules::ber)) {
      return false;
    }
    while (!rdn_a.empty() && !rdn_b.empty()) {
      Cursor atv_a;
      Cursor atv_b;
      Element type_a;
      Element type_b;
      Element value_a;
      Element value_b;
      if (!rdn_a.get(tag_sequence, atv_a, Rules::ber) ||
          !rdn_b.get(tag_sequence, atv_b, Rules::ber) ||
          !atv_a.get(tag_oid, type_a) || !atv_b.get(tag_oid, type_b) ||
          !atv_a.next(value_a, Rules::ber) ||
          !atv_b.next(value_b, Rules::ber) || !atv_a.empty() ||
          !atv_b.empty()) {
        return false;
      }
      // A value of constructed form is compared as encoded.
      const bool whole = (value_a.tag & constructed) != 0;
      if (!equal(type_a.contents, type_b.contents) ||
          value_a.tag != value_b.tag ||
          !(whole ? equal(value_a.whole, value_b.whole)
                  : equal(value_a.contents, value_b.contents))) {
        return false;
      }
    }
    if (!rdn_a.empty() || !rdn_b.empty()) return false;
  }
  return rdns_a.empty() && rdns_b.empty();
}

bool oid_text(Bytes contents, BoundedSpan<char>& out) {
  // Checked whole first, so that nothing is written for a bad OID.
  if (contents.empty() || (contents.back() & 0x80) != 0) return false;
  bool arc_start = true;
  for (const std::uint8_t b : contents) {
    if (arc_start && b == 0x80) return false;  // not the shortest form
    arc_start = (b & 0x80) == 0;
  }
  Cursor c(contents);
  bool first = true;
  while (!c.empty()) {
    ArcNumber arc;
    std::uint8_t b = 0;
    do {
      c.get_u8(b);
      arc.push(b & 0x7FU);
    } while ((b & 0x80) != 0);
    ArcText digits;
    if (first) {
      // The first arc joins two: 0, 1 or 2, then the rest of 40 times that.
      const std::uint32_t top = arc.below(40) ? 0 : arc.below(80) ? 1 : 2;
      arc.subtract(top * 40);
      digits.push(static_cast<char>('0' + top));
      digits.push('.');
      first = false;
    } else {
      digits.push('.');
    }
    arc.write(digits);
    // An arc goes in whole, with room kept for the mark of a cut text;
    // one too large to write (ArcNumber) cuts the text too.
    if (digits.truncated() || arc.overflow() ||
        digits.size() + cut_mark.size() > out.room()) {
      out.append(cut_mark);
      out.mark_truncated();
      return true;
    }
    out.append(digits.text());
  }
  return true;
}

void hex_text(Bytes bytes, BoundedSpan<char>& out) {
  bool first = true;
  for (const std::uint8_t b : bytes) {
    if (!first) out.push(' ');
    first = false;
    append_hex_byte(b, out);
  }
}

}  // namespace recipscan::der
