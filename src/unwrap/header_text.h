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

// What a Content-Type field says about its entity.
enum class Media : std::uint8_t {
  other,
  multipart,     // multipart/*, but multipart/digest
  digest,        // multipart/digest: its parts are messages by default
  message,       // message/rfc822 or message/global: a mail within
  encrypted,     // application/pkcs7-mime or application/x-pkcs7-mime
  signature,     // application/pkcs7-signature or x-pkcs7-signature
  octet_stream,  // application/octet-stream: a part if named *.p7m or *.p7s
};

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

  // ends_with reports whether the name ends with |suffix|, ignoring case.
  bool ends_with(std::string_view suffix) const {
    return !broken_ &&
           ends_with_ignoring_case(tail_.data(), tail_.size(), suffix);
  }

 private:
  void append(const std::uint8_t* p, std::size_t size);
  void append_percent_decoded(const std::uint8_t* p, std::size_t size);

  BoundedBuilder<capacity> tail_;
  unsigned next_ = 0;      // the section due next
  bool extended_ = false;  // the name came extended or in sections
  bool broken_ = false;
};

// What the MIME fields of an entity say, gathered parameter by parameter, so
// that a field of any length is read whole.
struct MimeFields {
  bool typed = false;  // a Content-Type was read
  Media media = Media::other;
  SmimeType smime = SmimeType::none;
  bool base64 = false;
  std::size_t boundary_size = 0;  // 0: no usable boundary parameter
  NameTail name;                  // Content-Type's name
  NameTail filename;              // Content-Disposition's filename
};

// parse_media reads the type and subtype at the start of the |size|-byte
// Content-Type value at |value| into |fields|, and returns how many bytes
// they took; the parameters follow.
std::size_t parse_media(const std::uint8_t* value, std::size_t size,
                        MimeFields& fields);

// content_type_parameters reads the Content-Type parameters in the |size|
// bytes at |text|, each after a ';', into |fields|. A boundary of 1 to
// |boundary_capacity| bytes is written to |boundary| and its size kept;
// a longer one leaves none.
void content_type_parameters(const std::uint8_t* text, std::size_t size,
                             MimeFields& fields, std::uint8_t* boundary,
                             std::size_t boundary_capacity);

// disposition_parameters reads the Content-Disposition parameters in the
// |size| bytes at |text|, each after a ';', into |fields|.
void disposition_parameters(const std::uint8_t* text, std::size_t size,
                            MimeFields& fields);

// transfer_encoding_is_base64 reports whether the |size|-byte
// Content-Transfer-Encoding value at |value| is base64.
bool transfer_encoding_is_base64(const std::uint8_t* value, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_HEADER_TEXT_H
