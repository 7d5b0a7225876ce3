// SPDX-License-Identifier: MIT
// Reading the text of mail header fields: the values shown to the user,
// decoded to UTF-8 (RFC 2047 encoded-words in the common charsets), and the
// MIME fields that say where an encrypted part is (Content-Type,
// Content-Disposition and Content-Transfer-Encoding, with RFC 2045 parameter
// syntax, comments and quoted strings, and RFC 2231 or RFC 2047 file names).
// Every function reads a fixed-size, unfolded field value and writes into
// buffers the caller gives; none allocates.
#ifndef RECIPSCAN_UNWRAP_HEADER_TEXT_H
#define RECIPSCAN_UNWRAP_HEADER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unwrap/part_rule.h"
#include "unwrap/text.h"
#include "util/bounded_builder.h"

namespace recipscan::unwrap_detail {

// decode_header_value decodes the |size|-byte unfolded field value at |text|
// to UTF-8 and writes at most |capacity| bytes of it to |out|, whole
// characters only; it returns the number of bytes written. Encoded-words
// (B and Q) in UTF-8, US-ASCII, ISO-8859-1, ISO-8859-15 and Windows-1252 are
// decoded, and the whitespace between two of them dropped; an encoded-word in
// another charset stays as written. Other bytes are taken as UTF-8 where they
// form it and as Windows-1252 where they do not; tabs become spaces, other
// control characters are dropped, and leading and trailing whitespace is
// trimmed. Invalid UTF-8 in a decoded word becomes U+FFFD.
std::size_t decode_header_value(const std::uint8_t* text, std::size_t size,
                                std::uint8_t* out, std::size_t capacity);

// The smime-type parameter of an application/pkcs7-mime entity (RFC 8551):
// a hint only, since the content says what it is.
enum class SmimeType : std::uint8_t {
  none,
  enveloped,       // enveloped-data
  auth_enveloped,  // authEnveloped-data
  signed_data,     // signed-data
  certs_only,      // certs-only
  other,
};

// NameTail keeps the end of a file name given as MIME parameters: whole
// (name="x", RFC 2047 encoded-words decoded), extended (name*=utf-8''x) or in
// RFC 2231 sections (name*0="x"; name*1*=%2E...), joined in order, so that
// its extension can be told however long the name is. An extended or
// sectioned name wins over a plain one; sections out of order leave no name.
class NameTail {
 public:
  static constexpr std::size_t capacity = 16;

  // reset forgets any name.
  void reset() {
    tail_.clear();
    next_ = 0;
    extended_ = false;
    broken_ = false;
  }

  // take reads |param| if its attribute is |base| ("name" or "filename"),
  // plain, extended or a section, and ignores it otherwise.
  void take(const MimeParameter& param, std::string_view base);

  // kind returns what the name's extension says (part_rule.h).
  NameKind kind() const {
    if (broken_) return NameKind::none;
    return name_kind(std::string_view(
        reinterpret_cast<const char*>(tail_.data()), tail_.size()));
  }

 private:
  void append(const std::uint8_t* p, std::size_t size);
  void append_percent_decoded(const std::uint8_t* p, std::size_t size);

  BoundedBuilder<capacity> tail_;
  unsigned next_ = 0;      // the section due next
  bool extended_ = false;  // the name came extended or in sections
  bool broken_ = false;
};

// BoundaryText gathers a multipart's boundary from its Content-Type
// parameters into a slot the reader gives: plain (boundary="x"), extended
// (boundary*=us-ascii''x, percent-decoded) or in RFC 2231 sections
// (boundary*0="x"; boundary*1*=%2E...), joined in order: sections out of
// order leave none (the parameters are read a chunk at a time, and mailers
// write them in order). An extended or sectioned boundary wins over a plain
// one; trailing blanks are dropped, as mail parsers drop them.
class BoundaryText {
 public:
  // reset forgets any boundary; the next is written to the |capacity|
  // bytes at |slot|.
  void reset(std::uint8_t* slot, std::size_t capacity) {
    slot_ = slot;
    capacity_ = capacity;
    size_ = 0;
    next_ = 0;
    given_ = false;
    extended_ = false;
    broken_ = false;
    out_of_order_ = false;
  }

  // take reads |param| if it is a boundary parameter, in any form.
  void take(const MimeParameter& param);

  // size returns the boundary's size, or 0 if there is no usable one.
  std::size_t size() const;

  // given reports whether a boundary parameter was there at all.
  bool given() const { return given_; }

 private:
  void append(const std::uint8_t* p, std::size_t size, bool percent);

  std::uint8_t* slot_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned next_ = 0;          // the section due next
  bool given_ = false;         // a boundary parameter came
  bool extended_ = false;      // it came extended or in sections
  bool broken_ = false;        // too long for the slot
  bool out_of_order_ = false;  // sections out of order: none is kept
};

// A Content-Transfer-Encoding the reader decodes.
enum class Encoding : std::uint8_t { identity, base64, quoted_printable };

// What the MIME fields of an entity say, gathered parameter by parameter, so
// that a field of any length is read whole.
struct MimeFields {
  bool typed = false;  // a Content-Type was read
  Media media = Media::untyped;
  SmimeType smime = SmimeType::none;
  Encoding encoding = Encoding::identity;
  BoundaryText boundary;  // Content-Type's boundary
  NameTail name;          // Content-Type's name
  NameTail filename;      // Content-Disposition's filename
};

// parse_media reads the type and subtype at the start of the |size|-byte
// Content-Type value at |value| into |fields|, and returns how many bytes
// they took; the parameters follow.
std::size_t parse_media(const std::uint8_t* value, std::size_t size,
                        MimeFields& fields);

// content_type_parameters reads the Content-Type parameters in the |size|
// bytes at |text|, each after a ';', into |fields|.
void content_type_parameters(const std::uint8_t* text, std::size_t size,
                             MimeFields& fields);

// disposition_parameters reads the Content-Disposition parameters in the
// |size| bytes at |text|, each after a ';', into |fields|.
void disposition_parameters(const std::uint8_t* text, std::size_t size,
                            MimeFields& fields);

// transfer_encoding returns what the |size|-byte Content-Transfer-Encoding
// value at |value| says: base64, quoted-printable, or bytes as they are.
Encoding transfer_encoding(const std::uint8_t* value, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_HEADER_TEXT_H
