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

namespace recipscan::unwrap_detail {

// equals_ignoring_case reports whether the |size| bytes at |text| are |word|,
// ignoring the case of ASCII letters.
bool equals_ignoring_case(const std::uint8_t* text, std::size_t size,
                          std::string_view word);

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
  octet_stream,  // application/octet-stream: encrypted if named *.p7m
};

struct ContentType {
  Media media = Media::other;
  bool p7m_name = false;          // a name parameter ends in ".p7m"
  std::size_t boundary_size = 0;  // 0: no usable boundary parameter
};

// parse_content_type reads the |size|-byte Content-Type value at |value|.
// The boundary parameter, if it has 1 to |boundary_capacity| bytes, is
// written to |boundary| and its size returned in boundary_size.
ContentType parse_content_type(const std::uint8_t* value, std::size_t size,
                               std::uint8_t* boundary,
                               std::size_t boundary_capacity);

// disposition_names_p7m reports whether the |size|-byte Content-Disposition
// value at |value| has a filename parameter ending in ".p7m".
bool disposition_names_p7m(const std::uint8_t* value, std::size_t size);

// transfer_encoding_is_base64 reports whether the |size|-byte
// Content-Transfer-Encoding value at |value| is base64.
bool transfer_encoding_is_base64(const std::uint8_t* value, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_HEADER_TEXT_H
