// SPDX-License-Identifier: MIT
// X.509 certificates, read to tell which of them a report's records stand
// for. A record is the last value of a certificate issuer's name, when that
// value is a PrintableString, and the certificate's serial, both as the
// certificate stores them. parse_certificate reads one certificate in DER,
// strictly, by a fixed schema walked one level at a time without recursion,
// and gives those two and what a person needs to recognise the certificate
// (its subject in UTF-8, its validity, whether its key may be used for
// encryption); report_line prints the line a report would hold for it.
// Finding certificates in files is certificate.h's.
#ifndef RECIPSCAN_CERTS_X509_H
#define RECIPSCAN_CERTS_X509_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "der/cursor.h"
#include "der/name_text.h"
#include "der/record_rule.h"

namespace recipscan::certs {

// The ASN.1 string type of a name value, as names are written everywhere.
using der::StringType;

// CertificateText holds the text of a certificate's subject, converted to
// UTF-8. Each field has a fixed size; longer text is cut at a character
// boundary and ends in "...".
struct CertificateText {
  static constexpr std::size_t subject_capacity = 1024;
  static constexpr std::size_t field_capacity = 256;
  std::array<char, subject_capacity> subject{};
  std::array<char, field_capacity> cn{};
  std::array<char, field_capacity> email{};
};

// Certificate is what the reader found in one certificate. The spans view the
// bytes given to parse_certificate; the string views view the CertificateText
// given with them. Both must outlive it.
struct Certificate {
  std::span<const std::uint8_t> der;          // the whole certificate
  std::span<const std::uint8_t> serial;       // as stored, leading 00 included
  std::span<const std::uint8_t> issuer_last;  // the issuer name's last value
  StringType issuer_last_type = StringType::other;
  // The issuer's whole name (its DER element), and the subject key
  // identifier extension's key identifier (empty without one): what a
  // message names a recipient by when a report cannot.
  std::span<const std::uint8_t> issuer;
  std::span<const std::uint8_t> subject_key_id;
  // The subject's whole name (its DER element), for der/name_text.h.
  std::span<const std::uint8_t> subject_der;
  // The subject's last common name and e-mail address (the subject's, or
  // else the first in its alternative names), and the whole subject on one
  // line, in the order stored: "C=US, O=Example, CN=Alice". Each may be
  // empty. Control characters and invalid encodings show as U+FFFD.
  std::string_view subject_cn;
  std::string_view subject_email;
  std::string_view subject;
  std::int64_t not_before = 0;  // seconds since 1970-01-01 00:00:00 UTC
  std::int64_t not_after = 0;
  // The key may encrypt: its key usage has keyEncipherment or keyAgreement,
  // or it has no key usage extension.
  bool encryption_allowed = true;

  // reportable returns true if a report can name this certificate: its
  // issuer's name ends in a PrintableString of 1 to 79 bytes, each 0x20 to
  // 0x7E, and its serial is 1 to 20 bytes.
  bool reportable() const;
  // unreportable_reason returns why reportable() is false, as the end of a
  // sentence ("its issuer's name ends in a UTF8String"), or "" if it is true.
  std::string unreportable_reason() const;
};

// The longest report line: quotes, 79 name bytes, three spaces, 20 serial
// bytes of three characters each.
inline constexpr std::size_t report_line_capacity =
    2 + der::record_name_max + 3 + der::record_serial_max * 3;

// report_line returns the line a report prints for |cert|'s record, without
// its line end: the name in double quotes, three spaces, then each serial
// byte as two upper-case hex digits and a space. It returns "" if |cert| is
// not reportable.
std::string report_line(const Certificate& cert);

// What is wrong with a file (or a certificate) the reader could not read.
enum class ReadError : std::uint8_t {
  none,
  empty,            // the file has no bytes
  no_certificate,   // text with no certificate in PEM armour
  pkcs12,           // a PKCS #12 file, whose certificates are encrypted
  not_certificate,  // well-formed DER that is neither a certificate nor
                    // certificate-only signed data
  malformed,        // DER that breaks the certificate's structure
  bad_base64,       // PEM armour whose text is not base64
  unterminated,     // PEM armour without its END line, or DER cut short
  too_large,        // an object larger than object_capacity
  indefinite,       // an indefinite length where only DER will do
};

// read_error says why |in| could not read its next element under |rules|:
// ReadError::indefinite for an indefinite length those rules do not allow
// there (any, in DER; on a primitive element, in BER), and otherwise
// ReadError::malformed.
ReadError read_error(const der::Cursor& in, der::Rules rules);

// describe returns a sentence's end that says what |error| means, for a
// message such as "PATH: is not a certificate file".
std::string_view describe(ReadError error);

// parse_certificate reads the |der.size()| bytes at |der| as exactly one DER
// certificate into |cert|, which then views |der| and |text|. It returns
// ReadError::none on success, and otherwise what is wrong; |cert| is then
// unspecified.
ReadError parse_certificate(std::span<const std::uint8_t> der,
                            CertificateText& text, Certificate& cert);

}  // namespace recipscan::certs

#endif  // RECIPSCAN_CERTS_X509_H
