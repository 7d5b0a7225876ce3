// SPDX-License-Identifier: MIT
// Certificates, read to tell which of them a report's records stand for. A
// record is the last value of a certificate issuer's name, when that value is
// a PrintableString, and the certificate's serial, both as the certificate
// stores them. This module reads X.509 certificates in DER, gives those two
// and what a person needs to recognise the certificate (its subject in UTF-8,
// its validity, whether its key may be used for encryption), and prints the
// line a report would hold for it.
//
// It reads files as people keep certificates: one DER certificate (.cer,
// .der, .crt), PEM text with any number of them (bundles, with OpenSSL's "Bag
// Attributes" or text dumps between them), and certificate-only PKCS #7
// signed data (.p7b, .p7c), DER or in PEM armour, as Windows and Thunderbird
// export certificate chains. The reader is strict and bounded: a fixed schema
// walked without recursion, one object of at most object_capacity bytes held
// at a time, and a PEM file streamed, so a bundle of any length takes the
// same memory. Malformed input ends the file with an error, never more.
#ifndef RECIPSCAN_CERTS_CERTIFICATE_H
#define RECIPSCAN_CERTS_CERTIFICATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace recipscan::certs {

// The ASN.1 string type of a name value.
enum class StringType : std::uint8_t {
  printable,  // PrintableString, the only one a report can name
  utf8,       // UTF8String
  bmp,        // BMPString (UTF-16, big-endian)
  teletex,    // TeletexString (T61String), read as Latin-1
  ia5,        // IA5String
  universal,  // UniversalString (UTF-32, big-endian)
  other,      // any other type, or none
};

// string_type_name returns the ASN.1 name of |type|, as "UTF8String".
std::string_view string_type_name(StringType type);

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
inline constexpr std::size_t report_line_capacity = 2 + 79 + 3 + 20 * 3;

// report_line returns the line a report prints for |cert|'s record, without
// its line end: the name in double quotes, three spaces, then each serial
// byte as two upper-case hex digits and a space. It returns "" if |cert| is
// not reportable.
std::string report_line(const Certificate& cert);

// matches returns true if a report's record with the |name.size()| name bytes
// at |name| and the |serial.size()| serial bytes at |serial| stands for
// |cert|: its issuer's name ends in a PrintableString equal to |name| and its
// serial equals |serial|, byte for byte.
bool matches(const Certificate& cert, std::span<const std::uint8_t> name,
             std::span<const std::uint8_t> serial);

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

// describe returns a sentence's end that says what |error| means, for a
// message such as "PATH: is not a certificate file".
std::string_view describe(ReadError error);

// parse_certificate reads the |der.size()| bytes at |der| as exactly one DER
// certificate into |cert|, which then views |der| and |text|. It returns
// ReadError::none on success, and otherwise what is wrong; |cert| is then
// unspecified.
ReadError parse_certificate(std::span<const std::uint8_t> der,
                            CertificateText& text, Certificate& cert);

// CertificateListener receives the certificates of a file, in file order.
class CertificateListener {
 public:
  // certificate is called once for each certificate; |cert| and what it
  // views are valid only for the duration of the call.
  virtual void certificate(const Certificate& cert) = 0;

 protected:
  ~CertificateListener() = default;
};

// CertificateReader reads one certificate file, streamed in blocks of any
// size. A DER file holds one object (a certificate or PKCS #7 signed data)
// or several one after the other. PKCS #7 may also come in BER with
// indefinite lengths, as NSS writes it: such a file is held whole, up to
// object_capacity bytes, and read at its end. Anything else is PEM text, read
// line by line, certificates in "CERTIFICATE", "X509 CERTIFICATE", "TRUSTED
// CERTIFICATE", "PKCS7", "PKCS #7 SIGNED DATA" and "CMS" armour, everything
// outside armour (and armour of any other label) skipped.
class CertificateReader {
 public:
  // The largest object held: a certificate, or a .p7b with all its
  // certificates.
  static constexpr std::size_t object_capacity = std::size_t{1} << 20;

  explicit CertificateReader(CertificateListener& listener);
  CertificateReader(const CertificateReader&) = delete;
  CertificateReader& operator=(const CertificateReader&) = delete;
  ~CertificateReader();

  // feed reads the next |bytes.size()| bytes of the file at |bytes|, calling
  // the listener for each certificate completed. It returns false once the
  // file is known to be unreadable; later calls then do nothing.
  bool feed(std::span<const std::uint8_t> bytes);
  // finish ends the file and returns ReadError::none if it was read whole,
  // and otherwise what is wrong with it. Certificates before the fault have
  // been given to the listener. The reader is then ready for another file,
  // with the same listener and without allocating again.
  ReadError finish();

 private:
  enum class Mode : std::uint8_t { start, der, pem, failed };
  enum class Line : std::uint8_t { outside, base64, end };

  void fail(ReadError error);
  ReadError end_of_file();
  void feed_der(std::span<const std::uint8_t> bytes);
  void feed_ber(std::span<const std::uint8_t> bytes);
  void read_ber_file();
  void feed_pem(std::uint8_t c);
  void end_outside_line();
  void end_end_line();
  void base64(std::uint8_t c);
  void object(std::span<const std::uint8_t> der, bool trailing_allowed);
  ReadError walk_object(std::span<const std::uint8_t> der,
                        bool trailing_allowed);
  void certificate(std::span<const std::uint8_t> der);

  CertificateListener& listener_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // object_capacity bytes
  std::size_t used_ = 0;
  std::size_t need_ = 0;   // DER: the object's whole size, once known
  bool ber_file_ = false;  // an indefinite length: the file is held whole
  Mode mode_ = Mode::start;
  ReadError error_ = ReadError::none;
  bool any_ = false;  // a certificate or an object was found

  // PEM: the line in hand (for BEGIN and END lines), the armour's label.
  static constexpr std::size_t line_capacity = 96;
  std::array<char, line_capacity> line_{};
  std::size_t line_size_ = 0;
  bool line_long_ = false;
  Line line_kind_ = Line::outside;
  bool line_start_ = true;
  std::array<char, line_capacity> label_{};
  std::size_t label_size_ = 0;
  std::uint32_t quad_ = 0;      // base64 bits in hand
  std::uint8_t quad_size_ = 0;  // base64 characters in hand, 0 to 3
  std::uint8_t pad_ = 0;        // '=' among them
  bool closed_ = false;         // a group ended in '=': nothing may follow
  CertificateText text_;
};

// read_certificates reads the |file.size()| bytes at |file| as a certificate
// file (see CertificateReader) and returns what is wrong with it, if anything.
ReadError read_certificates(std::span<const std::uint8_t> file,
                            CertificateListener& listener);

}  // namespace recipscan::certs

#endif  // RECIPSCAN_CERTS_CERTIFICATE_H
