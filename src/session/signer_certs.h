// SPDX-License-Identifier: MIT
// SignerCertificates keeps who the certificates of signed data belong to, so
// that a signer named only by issuer and serial (or by a key identifier) can
// be named as a person: signed data nearly always carries its signer's
// certificate, in
//   certificates [0] IMPLICIT SET OF CertificateChoices
// which comes before its SignerInfos. The SignerInfo reader
// (session/signer_info.h) hands it the contents of that field as they stream
// by, in blocks of any size; it holds one certificate at a time, up to
// certificate_capacity bytes, reads it with the certificate reader
// (certs/x509.h) and keeps of it what matches a signer's identifier (its
// issuer's name and serial, its subject key identifier) and what names its
// subject: the subject's common name (or else its most specific value,
// der::name_lead) and its e-mail address. Up to max_certificates are kept; a
// larger certificate, one more, or one that is no X.509 certificate in DER
// (an attribute certificate, say) is passed over. Its memory is the object.
#ifndef RECIPSCAN_SESSION_SIGNER_CERTS_H
#define RECIPSCAN_SESSION_SIGNER_CERTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "certs/x509.h"
#include "der/cursor.h"
#include "session/ber_stream.h"
#include "session/recipient_info.h"
#include "util/bounded_builder.h"

namespace recipscan {

// What is kept of one certificate: what a signer's identifier is matched
// against, and the person it names.
struct SignerCertificate {
  // An issuer's name seldom takes more than a few hundred bytes; a serial
  // 20, with a leading zero 21; a key identifier 20 (SHA-1) to 32.
  static constexpr std::size_t issuer_capacity = 1024;
  static constexpr std::size_t serial_capacity = 32;
  static constexpr std::size_t key_id_capacity = 64;
  // The name and the address, cut where longer.
  static constexpr std::size_t text_capacity = 256;

  BoundedBuilder<issuer_capacity> issuer;  // the issuer's whole Name, DER
  BoundedBuilder<serial_capacity> serial;  // as stored
  BoundedBuilder<key_id_capacity> key_id;  // empty without one
  // The subject's last common name, or else its most specific value, and its
  // e-mail address (the subject's, or else the first in its alternative
  // names), in UTF-8; either may be empty.
  BoundedBuilder<text_capacity, char> name;
  BoundedBuilder<text_capacity, char> email;
};

class SignerCertificates {
 public:
  static constexpr std::size_t certificate_capacity = 16384;
  static constexpr std::size_t max_certificates = 16;

  // begin forgets every certificate kept: a certificates field starts, its
  // contents to follow.
  void begin();
  // feed reads the next |bytes| of the field's contents (the end-of-contents
  // octets that close an indefinite field may come with them).
  void feed(der::Bytes bytes);

  // size returns how many certificates are kept.
  std::size_t size() const { return count_; }

  // find returns the certificate kept that |signer| names, by issuer and
  // serial (the issuer however its lengths are written, der::same_name) or
  // by subject key identifier, or null. A signer cut short names none.
  const SignerCertificate* find(const OtherRecipient& signer) const;

 private:
  void element_done();
  void keep(const certs::Certificate& cert);

  BerHeader header_;
  BerExtent extent_;
  bool in_element_ = false;
  bool holding_ = false;  // the element is a certificate that fits
  bool lost_ = false;     // the field is no SET OF that can be followed
  std::size_t count_ = 0;
  BoundedBuilder<certificate_capacity> held_;
  std::array<SignerCertificate, max_certificates> kept_;
  certs::CertificateText text_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_SIGNER_CERTS_H
