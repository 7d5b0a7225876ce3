// SPDX-License-Identifier: MIT
#include "session/signer_certs.h"

#include "der/name_text.h"

namespace recipscan {

void SignerCertificates::begin() {
  header_ = BerHeader();
  extent_ = BerExtent();
  in_element_ = false;
  holding_ = false;
  lost_ = false;
  count_ = 0;
  held_.clear();
}

void SignerCertificates::feed(der::Bytes bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end && !lost_) {
    if (in_element_) {
      bool done = false;
      bool bad = false;
      const auto left = static_cast<std::size_t>(end - p);
      const std::size_t n = extent_.take(p, left, done, bad);
      if (holding_) held_.append(p, n);
      p += n;
      if (bad) {
        lost_ = true;
      } else if (done) {
        element_done();
      }
      continue;
    }
    // A header, a byte at a time: held, as the start of a certificate.
    const std::uint8_t b = *p++;
    if (header_.step == BerHeader::Step::tag) held_.clear();
    held_.push(b);
    bool bad = false;
    if (!header_.byte(b, bad)) {
      lost_ = bad;
      continue;
    }
    const BerHeader h = header_;
    header_ = BerHeader();
    // The end-of-contents octets of an indefinite field end it.
    if (h.end_of_contents()) continue;
    if (h.indefinite && (h.tag & der::constructed) == 0) {
      lost_ = true;
      continue;
    }
    // A certificate is DER: a definite length, and it must fit.
    holding_ = h.tag == der::tag_sequence && h.tag_size == 1 && !h.indefinite &&
               count_ < max_certificates && h.length <= held_.room();
    in_element_ = true;
    extent_.begin(h.length, h.indefinite);
    if (!h.indefinite && h.length == 0) element_done();
  }
}

void SignerCertificates::element_done() {
  in_element_ = false;
  if (!holding_) return;
  holding_ = false;
  certs::Certificate cert;
  if (certs::parse_certificate(held_.bytes(), text_, cert) ==
      certs::ReadError::none) {
    keep(cert);
  }
  held_.clear();
}

void SignerCertificates::keep(const certs::Certificate& cert) {
  SignerCertificate& kept = kept_[count_];
  kept.issuer.clear();
  kept.serial.clear();
  kept.key_id.clear();
  kept.name.clear();
  kept.email.clear();
  // One whose issuer or serial does not fit could be matched only in part:
  // passed over. A key identifier too long to keep is left out.
  if (!kept.issuer.append(cert.issuer) || !kept.serial.append(cert.serial)) {
    return;
  }
  kept.key_id.append(cert.subject_key_id);
  if (kept.key_id.truncated()) kept.key_id.clear();
  // The person: their common name as the certificate reader gives it, or,
  // for a subject without one, its most specific value, as the page shows
  // an issuer.
  if (!cert.subject_cn.empty()) {
    kept.name.append_prefix(cert.subject_cn.data(), cert.subject_cn.size());
  } else {
    der::NameText rest;
    if (!der::name_lead(cert.subject_der, der::Rules::der, kept.name, rest)) {
      kept.name.clear();
    }
  }
  kept.email.append_prefix(cert.subject_email.data(),
                           cert.subject_email.size());
  ++count_;
}

const SignerCertificate* SignerCertificates::find(
    const OtherRecipient& signer) const {
  if (signer.cut) return nullptr;
  for (std::size_t i = 0; i < count_; ++i) {
    const SignerCertificate& c = kept_[i];
    if (signer.id == RecipientId::key_id) {
      if (!c.key_id.empty() && der::equal(signer.key_id, c.key_id.bytes())) {
        return &c;
      }
    } else if (signer.id == RecipientId::issuer_serial &&
               der::equal(signer.serial, c.serial.bytes()) &&
               der::same_name(signer.issuer_der, c.issuer.bytes())) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace recipscan
