// SPDX-License-Identifier: MIT
#include "imap/recipient_extent.h"

#include <array>

namespace recipscan::imap {
namespace {

using der::Bytes;
using der::Cursor;

enum class Read : std::uint8_t { ok, short_input, bad };

// header reads a tag with |tag| and a length, leaving the cursor at the
// contents; the length itself is not needed, only that it is well formed.
Read header(Cursor& c, std::uint8_t tag) {
  Cursor at = c;
  std::uint8_t got = 0;
  std::uint8_t first = 0;
  if (!at.get_u8(got)) return Read::short_input;
  if (got != tag) return Read::bad;
  if (!at.get_u8(first)) return Read::short_input;
  if (first > 0x84) return Read::bad;
  if (first > 0x80 && !at.skip(first & 0x7FU)) return Read::short_input;
  c = at;
  return Read::ok;
}

// element reads a whole element with |tag|: short input if it does not end
// within the bytes.
Read element(Cursor& c, std::uint8_t tag) {
  if (c.empty()) return Read::short_input;
  if (c.peek_tag() != tag) return Read::bad;
  der::Element e;
  return c.next(e, der::Rules::ber) ? Read::ok : Read::short_input;
}

constexpr std::array<std::uint8_t, 9> enveloped_oid = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
constexpr std::array<std::uint8_t, 11> auth_enveloped_oid = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x17};

Extent of(Read read) {
  return read == Read::short_input ? Extent::more : Extent::whole;
}

}  // namespace

Extent recipients_extent(Bytes prefix, std::size_t& end) {
  Cursor c(prefix);
  Read r = header(c, der::tag_sequence);  // ContentInfo
  if (r != Read::ok) return of(r);
  if (c.empty()) return Extent::more;
  der::Element oid;
  if (c.peek_tag() != der::tag_oid) return Extent::whole;
  if (!c.next(oid)) return Extent::more;
  if (!der::equal(oid.contents, enveloped_oid) &&
      !der::equal(oid.contents, auth_enveloped_oid)) {
    return Extent::whole;
  }
  for (const std::uint8_t tag : {der::context(0, true), der::tag_sequence}) {
    r = header(c, tag);  // [0] EXPLICIT, EnvelopedData
    if (r != Read::ok) return of(r);
  }
  r = element(c, der::tag_integer);  // version
  if (r != Read::ok) return of(r);
  if (c.empty()) return Extent::more;
  if (c.peek_tag() == der::context(0, true)) {  // originatorInfo
    r = element(c, der::context(0, true));
    if (r != Read::ok) return of(r);
  }
  r = element(c, der::tag_set);  // recipientInfos
  if (r != Read::ok) return of(r);
  end = prefix.size() - c.size();
  return Extent::done;
}

}  // namespace recipscan::imap
