// SPDX-License-Identifier: MIT
// Cursor is the one way this project reads DER and BER held in memory: a
// {pointer, length} view of bytes not yet read, after BoringSSL's CBS. Every
// read goes through one checked primitive (take), so no reader keeps an index
// of its own; a read that fails leaves the cursor where it was. Elements have
// one-byte tags (tag numbers below 31, as every structure read here uses) and
// definite lengths of at most four length octets. Read as BER, a constructed
// element may also have an indefinite length: its end is found through its
// end-of-contents octets in one pass, nesting at most max_ber_depth deep, and
// its contents are given without them. The pieces of a constructed OCTET
// STRING are joined into a buffer the reader gives (JoinBuffer), bounded by
// it.
#ifndef RECIPSCAN_DER_CURSOR_H
#define RECIPSCAN_DER_CURSOR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace recipscan::der {

using Bytes = std::span<const std::uint8_t>;

// The universal tags the readers look for, and the bits of a tag byte.
inline constexpr std::uint8_t tag_boolean = 0x01;
inline constexpr std::uint8_t tag_integer = 0x02;
inline constexpr std::uint8_t tag_bit_string = 0x03;
inline constexpr std::uint8_t tag_octet_string = 0x04;
inline constexpr std::uint8_t tag_null = 0x05;
inline constexpr std::uint8_t tag_oid = 0x06;
inline constexpr std::uint8_t tag_utf8_string = 0x0C;
inline constexpr std::uint8_t tag_printable_string = 0x13;
inline constexpr std::uint8_t tag_teletex_string = 0x14;
inline constexpr std::uint8_t tag_ia5_string = 0x16;
inline constexpr std::uint8_t tag_utc_time = 0x17;
inline constexpr std::uint8_t tag_generalized_time = 0x18;
inline constexpr std::uint8_t tag_visible_string = 0x1A;
inline constexpr std::uint8_t tag_universal_string = 0x1C;
inline constexpr std::uint8_t tag_bmp_string = 0x1E;
inline constexpr std::uint8_t tag_sequence = 0x30;
inline constexpr std::uint8_t tag_set = 0x31;
inline constexpr std::uint8_t constructed = 0x20;
inline constexpr std::uint8_t tag_octet_string_constructed = 0x24;
inline constexpr std::uint8_t context_specific = 0x80;

// context returns the tag of context-specific [n], constructed if asked.
constexpr std::uint8_t context(std::uint8_t n, bool is_constructed) {
  return static_cast<std::uint8_t>(context_specific | n |
                                   (is_constructed ? constructed : 0));
}

// equal reports whether |a| and |b| hold the same bytes.
inline bool equal(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Which encoding rules a read accepts.
enum class Rules : std::uint8_t {
  der,  // definite lengths only
  ber,  // indefinite lengths too, on constructed elements
};

// One element read: its tag, its contents (without end-of-contents octets),
// and the whole element with its header.
struct Element {
  std::uint8_t tag = 0;
  bool indefinite = false;
  Bytes contents;
  Bytes whole;
};

// One element's tag and length, read without its contents.
struct Header {
  std::uint8_t tag = 0;
  bool indefinite = false;
  std::size_t length = 0;  // of the contents; 0 when indefinite
};

class Cursor;

// A buffer of the caller's that a BER reader joins the pieces of constructed
// strings into, filled from the front: each string joined there stays as it
// is while the buffer lives, so one buffer of a bounded size serves a whole
// structure.
class JoinBuffer {
 public:
  explicit JoinBuffer(std::span<std::uint8_t> buffer) : free_(buffer) {}

 private:
  friend class Cursor;
  std::span<std::uint8_t> free_;
};

class Cursor {
 public:
  // The deepest nesting of indefinite lengths a BER read follows.
  static constexpr std::size_t max_ber_depth = 32;

  constexpr Cursor() = default;
  constexpr explicit Cursor(Bytes bytes) : rest_(bytes) {}

  // rest returns the bytes not yet read.
  constexpr Bytes rest() const { return rest_; }
  // size returns how many bytes are not yet read.
  constexpr std::size_t size() const { return rest_.size(); }
  // empty reports whether every byte has been read.
  constexpr bool empty() const { return rest_.empty(); }

  // take reads the next |n| bytes into |out|; fails if fewer are left.
  // Every other read goes through it.
  bool take(std::size_t n, Bytes& out) {
    if (n > rest_.size()) return false;
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }

  // skip passes over the next |n| bytes; fails if fewer are left.
  bool skip(std::size_t n) {
    Bytes unused;
    return take(n, unused);
  }

  // get_u8 reads one byte into |out|.
  bool get_u8(std::uint8_t& out) {
    Bytes b;
    if (!take(1, b)) return false;
    out = b[0];
    return true;
  }

  // peek_tag returns the tag byte of the next element, or 0 at the end (0 is
  // never a tag an element read here has).
  constexpr std::uint8_t peek_tag() const {
    return rest_.empty() ? 0 : rest_[0];
  }

  // next reads the next element under |rules| into |out|.
  bool next(Element& out, Rules rules = Rules::der) {
    Cursor c = *this;
    Element e;
    std::size_t length = 0;
    if (!c.header(e.tag, length, e.indefinite)) return false;
    if (e.indefinite) {
      if (rules != Rules::ber || (e.tag & constructed) == 0) return false;
      std::size_t contents = 0;
      if (!c.indefinite_contents(contents)) return false;
      if (!c.take(contents, e.contents) || !c.skip(2)) return false;
    } else if (!c.take(length, e.contents)) {
      return false;
    }
    e.whole = rest_.first(rest_.size() - c.rest_.size());
    rest_ = c.rest_;
    out = e;
    return true;
  }

  // get reads the next element, which must have tag |tag|, into |out|.
  bool get(std::uint8_t tag, Element& out, Rules rules = Rules::der) {
    if (peek_tag() != tag) return false;
    return next(out, rules);
  }

  // get reads the next element, which must have tag |tag|, and sets
  // |contents| to a cursor over its contents.
  bool get(std::uint8_t tag, Cursor& contents, Rules rules = Rules::der) {
    Element e;
    if (!get(tag, e, rules)) return false;
    contents = Cursor(e.contents);
    return true;
  }

  // get_optional reads the next element into |out| if its tag is |tag|, and
  // sets |present| to whether it was; fails only on a malformed element.
  bool get_optional(std::uint8_t tag, Element& out, bool& present,
                    Rules rules = Rules::der) {
    present = peek_tag() == tag;
    return !present || next(out, rules);
  }

  // skip_element passes over the next element, whatever its tag.
  bool skip_element(Rules rules = Rules::der) {
    Element unused;
    return next(unused, rules);
  }

  // The most bytes a header takes: a tag, a length octet and four more.
  static constexpr std::size_t max_header_size = 6;

  // get_header reads the tag and length of the next element under |rules|
  // into |out| and leaves the cursor at its contents, which need not be
  // there: for a reader that holds only the start of its input.
  bool get_header(Header& out, Rules rules = Rules::der) {
    Cursor c = *this;
    Header h;
    if (!c.header(h.tag, h.length, h.indefinite)) return false;
    if (h.indefinite && (rules != Rules::ber || (h.tag & constructed) == 0)) {
      return false;
    }
    *this = c;
    out = h;
    return true;
  }

  // peek_header reads the tag and length of the next element into |out|
  // without moving and without any rules: |out.indefinite| is set for a
  // length octet of 0x80 whatever the tag. For a reader that says why a read
  // failed.
  bool peek_header(Header& out) const {
    Cursor c = *this;
    return c.header(out.tag, out.length, out.indefinite);
  }

  // get_ber_octet_string reads the next element, read as BER, an OCTET
  // STRING under the primitive tag |tag| (tag_octet_string, or an implicit
  // tag), into |out|: a primitive one's contents as they are, a constructed
  // one's pieces (OCTET STRINGs, themselves primitive or constructed, nested
  // at most max_ber_depth deep) joined in |buffer|; fails if they do not fit.
  bool get_ber_octet_string(std::uint8_t tag, JoinBuffer& buffer, Bytes& out) {
    Cursor c = *this;
    Element e;
    if (c.get(tag, e, Rules::ber)) {
      out = e.contents;
      *this = c;
      return true;
    }
    if (!c.get(static_cast<std::uint8_t>(tag | constructed), e, Rules::ber)) {
      return false;
    }
    // The pieces are walked with a cursor for each constructed level.
    Cursor levels[max_ber_depth];
    std::size_t depth = 1;
    levels[0] = Cursor(e.contents);
    const std::span<std::uint8_t> free = buffer.free_;
    std::size_t joined = 0;
    while (depth != 0) {
      Cursor& level = levels[depth - 1];
      Element piece;
      if (level.empty()) {
        --depth;
      } else if (level.get(tag_octet_string, piece, Rules::ber)) {
        if (piece.contents.size() > free.size() - joined) return false;
        std::copy(piece.contents.begin(), piece.contents.end(),
                  free.subspan(joined).begin());
        joined += piece.contents.size();
      } else if (depth < max_ber_depth &&
                 level.get(tag_octet_string_constructed, piece, Rules::ber)) {
        levels[depth++] = Cursor(piece.contents);
      } else {
        return false;
      }
    }
    out = free.first(joined);
    buffer.free_ = free.subspan(joined);
    *this = c;
    return true;
  }

 private:
  // header reads a tag and a length; |indefinite| is set for the length
  // octet 0x80, and |length| is then 0.
  bool header(std::uint8_t& tag, std::size_t& length, bool& indefinite) {
    Cursor c = *this;
    std::uint8_t first = 0;
    if (!c.get_u8(tag) || (tag & 0x1F) == 0x1F || !c.get_u8(first)) {
      return false;
    }
    indefinite = first == 0x80;
    length = first;
    if (first > 0x80) {
      const std::size_t count = first & 0x7F;
      Bytes octets;
      if (count > 4 || !c.take(count, octets)) return false;
      std::uint64_t value = 0;
      for (const std::uint8_t b : octets) value = value << 8 | b;
      if (value > SIZE_MAX) return false;
      length = static_cast<std::size_t>(value);
    } else if (indefinite) {
      length = 0;
    }
    *this = c;
    return true;
  }

  // indefinite_contents finds how many bytes of what is left belong to the
  // contents of an indefinite-length element whose header was just read,
  // before its end-of-contents octets. One pass without recursion: only the
  // depth of indefinite lengths is counted, since a definite element is
  // passed over whole.
  bool indefinite_contents(std::size_t& contents) const {
    Cursor c = *this;
    std::size_t depth = 1;
    while (!c.empty()) {
      const std::size_t at = size() - c.size();
      std::uint8_t tag = 0;
      std::size_t length = 0;
      bool indefinite = false;
      if (!c.header(tag, length, indefinite)) return false;
      if (tag == 0) {
        if (length != 0 || indefinite) return false;
        if (--depth == 0) {
          contents = at;
          return true;
        }
      } else if (indefinite) {
        if ((tag & constructed) == 0 || ++depth > max_ber_depth) return false;
      } else if (!c.skip(length)) {
        return false;
      }
    }
    return false;
  }

  Bytes rest_;
};

}  // namespace recipscan::der

#endif  // RECIPSCAN_DER_CURSOR_H
