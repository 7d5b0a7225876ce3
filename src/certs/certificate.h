// SPDX-License-Identifier: MIT
// Certificate files, read as people keep certificates: one DER certificate
// (.cer, .der, .crt), PEM text with any number of them (bundles, with
// OpenSSL's "Bag Attributes" or text dumps between them), and
// certificate-only PKCS #7 signed data (.p7b, .p7c), DER, BER as NSS writes
// it, or in PEM armour, as Windows and Thunderbird export certificate chains.
// This is the framing: which kind a file is, the PEM armour and its base64,
// and the walk of a PKCS #7 bundle down to its certificates, each handed to
// parse_certificate (x509.h). The reader is bounded: one object of at most
// object_capacity bytes held at a time, and a PEM file streamed, so a bundle
// of any length takes the same memory. Malformed input ends the file with an
// error, never more.
#ifndef RECIPSCAN_CERTS_CERTIFICATE_H
#define RECIPSCAN_CERTS_CERTIFICATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "certs/x509.h"
#include "util/bounded_builder.h"

namespace recipscan::certs {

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
  std::unique_ptr<std::uint8_t[]> storage_;  // object_capacity bytes
  BoundedSpan<std::uint8_t> buffer_;         // the object over storage_
  std::size_t need_ = 0;   // DER: the object's whole size, once known
  bool ber_file_ = false;  // an indefinite length: the file is held whole
  Mode mode_ = Mode::start;
  ReadError error_ = ReadError::none;
  bool any_ = false;  // a certificate or an object was found

  // PEM: the line in hand (for BEGIN and END lines), the armour's label.
  static constexpr std::size_t line_capacity = 96;
  BoundedBuilder<line_capacity, char> line_;
  bool line_long_ = false;
  Line line_kind_ = Line::outside;
  bool line_start_ = true;
  BoundedBuilder<line_capacity, char> label_;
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
