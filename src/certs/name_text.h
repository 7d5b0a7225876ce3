// SPDX-License-Identifier: MIT
// The text of a certificate's names, for people to read: each value of a
// distinguished name decoded from its ASN.1 string type to UTF-8
// (UTF8String, BMPString and UniversalString as Unicode, TeletexString as
// Latin-1, the others as ASCII), and each attribute type by its short name
// ("CN", "O", "emailAddress") or else in dotted form, with its value as '#'
// and hex, as every name is written (der::value_is_text). Text goes into a
// fixed buffer, cut at a character boundary and ending in "..." when it does
// not fit; control characters and invalid encodings show as U+FFFD.
#ifndef RECIPSCAN_CERTS_NAME_TEXT_H
#define RECIPSCAN_CERTS_NAME_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "der/cursor.h"
#include "util/bounded_builder.h"

namespace recipscan::certs {

// The attribute types a certificate's subject is shown by, as the contents
// of their OBJECT IDENTIFIERs.
inline constexpr std::uint8_t oid_common_name[] = {0x55, 0x04, 0x03};
inline constexpr std::uint8_t oid_email_address[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

// TextOut writes UTF-8 into the |capacity| bytes at |data|, cutting at a
// character boundary and ending in "..." when the text does not fit.
class TextOut {
 public:
  TextOut(char* data, std::size_t capacity)
      : out_(std::span<char>(data, capacity)) {}

  // put appends the code point |c|, or U+FFFD for a control character, a
  // surrogate or a value past U+10FFFF.
  void put(char32_t c);

  // put appends the ASCII text |ascii|.
  void put(std::string_view ascii);

  // put_value appends a name value with the string tag |tag|, decoded.
  void put_value(std::uint8_t tag, der::Bytes value);

  // view returns the text written.
  std::string_view view() const { return out_.text(); }

 private:
  void append(const char* bytes, std::size_t n);
  void put_utf8(der::Bytes value);
  void put_wide(der::Bytes value, std::size_t unit);

  BoundedSpan<char> out_;
};

// put_encoded appends a name's value that is not written as text
// (der::value_is_text): '#' and the hex of |element|, its encoding.
void put_encoded(TextOut& out, der::Bytes element);

// put_oid appends |oid| to |out| in dotted form.
void put_oid(TextOut& out, der::Bytes oid);

}  // namespace recipscan::certs

#endif  // RECIPSCAN_CERTS_NAME_TEXT_H
