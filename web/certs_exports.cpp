// SPDX-License-Identifier: MIT
// The certificates' way into the page (certs.js): certificate files read
// with the certificate reader, and PKCS #12 backups walked for the page to
// decrypt, then read for their certificates. The script copies bytes into
// this file's own buffer, never into the scanner's input block, which may
// hold part of a message being read; what is found comes back through the
// js_cert* functions, synchronously, to Module.certsHandler.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "certs/certificate.h"
#include "certs/pkcs12.h"
#include "der/name_text.h"
#include "util/bounded_builder.h"

// A certificate reaches onCertificate as texts (UTF-8 bytes) and bytes:
// subject, cn, email; name, its issuer's most specific value for reading
// (der::name_lead); serial as the report writes it, and serialDer its bytes
// as stored; reportable, whether a report can name it, and reason, why not;
// issuerDer, its issuer's whole name, and subjectKeyId (empty without one):
// what the page gives the matcher (rs_mine_add in exports.cpp).
EM_JS(void, js_certificate,
      (const char* subject, std::size_t subject_size, const char* cn,
       std::size_t cn_size, const char* email, std::size_t email_size,
       const char* name, std::size_t name_size, const char* serial,
       std::size_t serial_size, const std::uint8_t* serial_der,
       std::size_t serial_der_size, double not_before, double not_after,
       int encryption_allowed, int reportable, const char* reason,
       std::size_t reason_size, const std::uint8_t* issuer_der,
       std::size_t issuer_der_size, const std::uint8_t* key_id,
       std::size_t key_id_size),
      {
        Module.certsHandler.onCertificate({
          subject : HEAPU8.slice(subject, subject + subject_size),
          cn : HEAPU8.slice(cn, cn + cn_size),
          email : HEAPU8.slice(email, email + email_size),
          name : HEAPU8.slice(name, name + name_size),
          serial : HEAPU8.slice(serial, serial + serial_size),
          serialDer : HEAPU8.slice(serial_der, serial_der + serial_der_size),
          notBefore : not_before,
          notAfter : not_after,
          encryptionAllowed : !!encryption_allowed,
          reportable : !!reportable,
          reason : HEAPU8.slice(reason, reason + reason_size),
          issuerDer : HEAPU8.slice(issuer_der, issuer_der + issuer_der_size),
          subjectKeyId : HEAPU8.slice(key_id, key_id + key_id_size),
        });
      });
EM_JS(void, js_cert_bad_bag, (int error),
      { Module.certsHandler.onBadCertificate(error); });
EM_JS(void, js_cert_plain, (const std::uint8_t* safe, std::size_t size),
      { Module.certsHandler.onPlainSection(HEAPU8.slice(safe, safe + size)); });
EM_JS(void, js_cert_encrypted,
      (int cipher, int prf, int pbes2_cipher, std::uint32_t key_length,
       const std::uint8_t* salt, std::size_t salt_size,
       std::uint32_t iterations, const std::uint8_t* iv, std::size_t iv_size,
       const std::uint8_t* data, std::size_t data_size),
      {
        Module.certsHandler.onEncryptedSection({
          cipher : cipher,
          prf : prf,
          pbes2Cipher : pbes2_cipher,
          keyLength : key_length >>> 0,
          salt : HEAPU8.slice(salt, salt + salt_size),
          iterations : iterations >>> 0,
          iv : HEAPU8.slice(iv, iv + iv_size),
          ciphertext : HEAPU8.slice(data, data + data_size),
        });
      });
EM_JS(void, js_cert_mac,
      (int digest, const std::uint8_t* mac, std::size_t mac_size,
       const std::uint8_t* salt, std::size_t salt_size,
       std::uint32_t iterations, const std::uint8_t* covered,
       std::size_t covered_size),
      {
        Module.certsHandler.onMac({
          digest : digest,
          mac : HEAPU8.slice(mac, mac + mac_size),
          salt : HEAPU8.slice(salt, salt + salt_size),
          iterations : iterations >>> 0,
          covered : HEAPU8.slice(covered, covered + covered_size),
        });
      });

namespace {

namespace certs = recipscan::certs;

void send(const certs::Certificate& c) {
  // The report's form of a serial ("00 C8"); a serial longer than any
  // certificate's is cut.
  // Static, as the texts the page is given: the stack stays small.
  static recipscan::BoundedBuilder<256, char> serial;
  serial.clear();
  recipscan::der::hex_text(c.serial, serial);
  const std::string reason = c.unreportable_reason();
  static recipscan::der::NameText name;
  static recipscan::der::NameText rest;
  name.clear();
  rest.clear();
  recipscan::der::name_lead(c.issuer, recipscan::der::Rules::ber, name, rest);
  js_certificate(
      c.subject.data(), c.subject.size(), c.subject_cn.data(),
      c.subject_cn.size(), c.subject_email.data(), c.subject_email.size(),
      name.text().data(), name.size(), serial.text().data(), serial.size(),
      c.serial.data(), c.serial.size(), static_cast<double>(c.not_before),
      static_cast<double>(c.not_after), c.encryption_allowed ? 1 : 0,
      c.reportable() ? 1 : 0, reason.data(), reason.size(), c.issuer.data(),
      c.issuer.size(), c.subject_key_id.data(), c.subject_key_id.size());
}

class Sender final : public certs::CertificateListener,
                     public certs::CertificateBagListener,
                     public certs::Pkcs12Listener {
 public:
  void certificate(const certs::Certificate& c) override { send(c); }

  void certificate(std::span<const std::uint8_t> der) override {
    certs::CertificateText text;
    certs::Certificate c;
    const certs::ReadError error = certs::parse_certificate(der, text, c);
    if (error == certs::ReadError::none) {
      send(c);
    } else {
      js_cert_bad_bag(static_cast<int>(error));
    }
  }

  void plain_safe(std::span<const std::uint8_t> safe) override {
    js_cert_plain(safe.data(), safe.size());
  }
  void encrypted_safe(const certs::EncryptedSafe& s) override {
    js_cert_encrypted(static_cast<int>(s.cipher), static_cast<int>(s.prf),
                      static_cast<int>(s.pbes2_cipher), s.key_length,
                      s.salt.data(), s.salt.size(), s.iterations, s.iv.data(),
                      s.iv.size(), s.ciphertext.data(), s.ciphertext.size());
  }
  void mac(const certs::MacData& m) override {
    js_cert_mac(static_cast<int>(m.digest), m.mac.data(), m.mac.size(),
                m.salt.data(), m.salt.size(), m.iterations, m.covered.data(),
                m.covered.size());
  }
};

// The bytes the script hands over: a piece of a certificate file, a whole
// PKCS #12 file, or a decrypted section of one.
constexpr std::size_t buffer_size = certs::pkcs12_max_size;
alignas(16) std::array<std::uint8_t, buffer_size> buffer;
// Where the pieces of BER strings are joined.
std::array<std::uint8_t, 2 * buffer_size> scratch;

Sender sender;
std::optional<certs::CertificateReader> reader;

std::span<const std::uint8_t> given(std::size_t size) {
  return std::span<const std::uint8_t>(buffer).first(
      size < buffer_size ? size : buffer_size);
}

}  // namespace

extern "C" {

// rc_buffer returns the start of the certificates' buffer, rc_buffer_size()
// bytes long.
EMSCRIPTEN_KEEPALIVE std::uint8_t* rc_buffer() { return buffer.data(); }

// rc_buffer_size returns the size of the certificates' buffer in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t rc_buffer_size() { return buffer_size; }

// rc_cert_begin starts reading a certificate file.
EMSCRIPTEN_KEEPALIVE void rc_cert_begin() { reader.emplace(sender); }

// rc_cert_feed reads the first |size| bytes of the buffer as the file's next
// bytes, calling onCertificate for each certificate completed; it returns 0
// once the file is known not to be readable.
EMSCRIPTEN_KEEPALIVE int rc_cert_feed(std::size_t size) {
  if (!reader) return 0;
  return reader->feed(given(size)) ? 1 : 0;
}

// rc_cert_finish ends the file and returns 0 when it was read whole, or the
// certificate reader's error (its ReadError's value).
EMSCRIPTEN_KEEPALIVE int rc_cert_finish() {
  if (!reader) return static_cast<int>(certs::ReadError::empty);
  const certs::ReadError error = reader->finish();
  reader.reset();
  return static_cast<int>(error);
}

// rc_pkcs12_prefix returns 1 when the first |size| bytes of the buffer begin
// as a PKCS #12 file does.
EMSCRIPTEN_KEEPALIVE int rc_pkcs12_prefix(std::size_t size) {
  return certs::looks_like_pkcs12(given(size)) ? 1 : 0;
}

// rc_pkcs12_open reads the first |size| bytes of the buffer as a whole
// PKCS #12 file, calling onPlainSection or onEncryptedSection for each
// section and then onMac, and returns its Pkcs12Status's value (0: read).
EMSCRIPTEN_KEEPALIVE int rc_pkcs12_open(std::size_t size) {
  if (size > buffer_size)
    return static_cast<int>(certs::Pkcs12Status::too_large);
  return static_cast<int>(certs::read_pkcs12(given(size), scratch, sender));
}

// rc_pkcs12_safe reads the first |size| bytes of the buffer as a section's
// SafeContents, decrypted, calling onCertificate (or onBadCertificate) for
// each certificate, and returns its Pkcs12Status's value (0: read).
EMSCRIPTEN_KEEPALIVE int rc_pkcs12_safe(std::size_t size) {
  if (size > buffer_size)
    return static_cast<int>(certs::Pkcs12Status::too_large);
  return static_cast<int>(
      certs::read_safe_contents(given(size), scratch, sender));
}

// rc_cert_error_words returns the certificate reader's words for
// rc_cert_finish's error |error|, NUL-terminated ("holds no certificate"),
// to follow "the file".
EMSCRIPTEN_KEEPALIVE const char* rc_cert_error_words(int error) {
  return certs::describe(
             static_cast<certs::ReadError>(std::clamp(
                 error, 0, static_cast<int>(certs::ReadError::indefinite))))
      .data();
}

// rc_pkcs12_status_words returns the words for rc_pkcs12_open's or
// rc_pkcs12_safe's status |status|, NUL-terminated, to follow "it".
EMSCRIPTEN_KEEPALIVE const char* rc_pkcs12_status_words(int status) {
  switch (static_cast<certs::Pkcs12Status>(std::clamp(
      status, 0, static_cast<int>(certs::Pkcs12Status::unsupported)))) {
    case certs::Pkcs12Status::ok:
      return "was read";
    case certs::Pkcs12Status::not_pkcs12:
      return "is not a PKCS #12 file";
    case certs::Pkcs12Status::too_large:
      return "is too large";
    case certs::Pkcs12Status::malformed:
      return "is damaged";
    case certs::Pkcs12Status::unsupported:
      break;
  }
  return "is protected in a way this page cannot read (a public key, or an "
         "unknown cipher)";
}
}
