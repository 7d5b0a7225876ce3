// SPDX-License-Identifier: MIT
// An X.509 Name as text, the way RFC 4514 writes a distinguished name: most
// specific first ("CN=Bmp Issuing CA,O=Bmp Org,C=JP"), attribute types by
// the short names OpenSSL prints with -nameopt RFC2253 (CN, O, OU, C, L, ST,
// emailAddress, DC, UID, ...), or as a dotted OID, each value escaped as the
// RFC says. Every string value becomes UTF-8: UTF8String as it is, BMPString
// from UTF-16BE, UniversalString from UTF-32BE, TeletexString as Latin-1,
// PrintableString, IA5String, VisibleString and NumericString as ASCII; a
// value that is no string, not valid in its type, or of a type written as an
// OID, is '#' and the hex of its encoding. Both the scan session (the issuer
// names of a message's recipients) and the certificate reader use it. The text
// goes into a bounded buffer (BoundedSpan<char>): a longer name is cut, and
// says so.
#ifndef RECIPSCAN_DER_NAME_TEXT_H
#define RECIPSCAN_DER_NAME_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "der/cursor.h"
#include "util/bounded_builder.h"

namespace recipscan::der {

// The ASN.1 type of a name's value, as the recipient lists name it.
enum class StringType : std::uint8_t {
  printable,  // PrintableString
  utf8,       // UTF8String
  bmp,        // BMPString
  teletex,    // TeletexString (T61String)
  ia5,        // IA5String
  universal,  // UniversalString
  visible,    // VisibleString
  other,      // any other type
};

// attribute_name returns the short name of the attribute type whose OID's
// contents are |oid| ("CN", "emailAddress"), or "" for one without.
std::string_view attribute_name(Bytes oid);

// value_is_text tells whether a name's value with tag |tag|, of the
// attribute type whose OID's contents are |oid|, is written as text: a
// string under a type with a short name. Any other value is written as '#'
// and the hex of its encoding, as RFC 4514 asks of a type written as an
// OID, whose syntax the reader may not know. Every door writes names by it.
bool value_is_text(Bytes oid, std::uint8_t tag);

// hex_digits appends each byte of |bytes| to |out| as two upper-case hex
// digits, with nothing between: the hex of a value written as '#' and hex.
void hex_digits(Bytes bytes, BoundedSpan<char>& out);

// string_type returns the type of a value whose tag is |tag|.
StringType string_type(std::uint8_t tag);

// string_type_name returns the ASN.1 name of |type| ("UTF8String"), or
// "other".
std::string_view string_type_name(StringType type);

// The text of a name: no real name comes near it.
inline constexpr std::size_t name_text_capacity = 1024;
using NameText = BoundedBuilder<name_text_capacity, char>;

// name_text appends to |out| the text of the Name whose whole element
// (SEQUENCE OF RelativeDistinguishedName) is |name|, read under |rules|. It
// returns false, having appended nothing, if |name| is not a Name. Where
// |out| fills, the text is cut after the last attribute that fits whole and
// ends in a comma and an ellipsis (U+2026), if room is left for them;
// out.truncated() tells either way.
bool name_text(Bytes name, Rules rules, BoundedSpan<char>& out);

// name_text_start appends to |out| what can be shown of a Name of which only
// |start| came (its header and the first of its contents): an ellipsis
// (U+2026), standing for the rest, then the text of the RDNs that came whole,
// each after a comma (out is marked truncated). It returns false, having
// appended nothing, if |start| does not start a Name.
bool name_text_start(Bytes start, Rules rules, BoundedSpan<char>& out);

// name_lead writes a Name for people to read it, as the page shows an
// issuer: |lead| gets the value of its most specific attribute (the first
// name_text writes) as plain text, not escaped, control characters as
// U+FFFD, or '#' and the hex of a value that is no string; |rest| the text
// of the other RDNs as name_text writes them, ", " between them ("O=Utf8
// Org, C=NL"). It returns false if |name| is not a Name.
bool name_lead(Bytes name, Rules rules, BoundedSpan<char>& lead,
               BoundedSpan<char>& rest);

// last_value returns the element of the last attribute value of the Name
// |name| as encoded, or an empty span if it has none or is not a Name.
Bytes last_value(Bytes name, Rules rules);

// same_name tells whether the Names whose whole elements are |a| and |b|,
// read as BER, are the same name: the same attributes in the same RDNs, each
// of the same type and value (tag and contents), however their lengths are
// written. The one test of "the same issuer" for names a message encodes
// each its own way (an indefinite length here, a definite one there).
// Names that are not Names are the same only byte for byte.
bool same_name(Bytes a, Bytes b);

// The text of an OID as the readers keep it: 2.25 and a UUID's 128-bit arc
// take 44 bytes, and the longest OIDs in use about 80.
inline constexpr std::size_t oid_text_capacity = 256;
using OidText = BoundedBuilder<oid_text_capacity, char>;

// oid_text appends the dotted text of the OBJECT IDENTIFIER whose contents
// are |contents| to |out| ("2.25.329800735698586629295641978511506172918"),
// every text of an OID made here. Arcs of up to 1022 bits are written in
// full. Where |out| cannot take the next arc whole, or an arc
// is larger, the text ends in an ellipsis (U+2026) after the arcs that fit
// and |out| is marked truncated, so it is never left empty. It returns
// false, having appended nothing, if |contents| are not a valid OID.
bool oid_text(Bytes contents, BoundedSpan<char>& out);

// hex_text appends each byte of |bytes| to |out| as the report writes a
// serial: two upper-case hex digits, a space between bytes ("00 C8").
void hex_text(Bytes bytes, BoundedSpan<char>& out);

}  // namespace recipscan::der

#endif  // RECIPSCAN_DER_NAME_TEXT_H
