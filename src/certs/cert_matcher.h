// SPDX-License-Identifier: MIT
// CertMatcher is the one answer to "is this recipient one of mine?", for
// recipscan-mail's --cert and the page's "yours". It holds the user's
// certificates and tells, for a record (the issuer's last name value and
// the serial, as a report gives them) or an other recipient (an issuer's
// whole name and a serial, or a subject key identifier), whether it stands
// for one of them. What the input cut short is held against the start of
// each certificate's: a record whose serial a mailbox cut inside the user's
// may be the user's, and says so (Mine::cut), rather than being taken for
// another key or for the user's outright.
#ifndef RECIPSCAN_CERTS_CERT_MATCHER_H
#define RECIPSCAN_CERTS_CERT_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recipscan::certs {

struct Certificate;

// What a recipient is to the user.
enum class Mine : std::uint8_t {
  no,   // none of the certificates
  yes,  // one of them, whole
  cut,  // the input cut it short, and what is left starts one of them
};

// mine_text returns |mine| in words: "not yours", "yours", "may be yours:
// cut".
std::string_view mine_text(Mine mine);

// A match, and which certificate it is (the index add gave it; for a cut
// one, the first whose start it is).
struct Match {
  Mine mine = Mine::no;
  std::size_t index = 0;
};

class CertMatcher {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // add adds the certificate whose issuer's whole name (DER) is |issuer|,
  // whose serial's bytes are |serial| and whose subject key identifier is
  // |key_id| (empty without one), and returns its index, counting from 0.
  // Where its issuer's name and serial make a record (der/record_rule.h),
  // the record matches it too.
  std::size_t add(Bytes issuer, Bytes serial, Bytes key_id);
  std::size_t add(const Certificate& cert);

  // add_record adds a certificate known only by its record: its issuer's
  // last name value |name| and its serial as a report prints it, |serial|
  // ("00 C8"), and returns its index.
  std::size_t add_record(std::string_view name, std::string_view serial);

  void clear() { *this = CertMatcher(); }

  bool empty() const { return count_ == 0; }
  // size returns how many certificates were added (each add counts).
  std::size_t size() const { return count_; }

  // record matches a record: |name| as stored, |serial| as a report prints
  // it, |cut| where the input ended inside the serial.
  Match record(std::string_view name, std::string_view serial, bool cut) const;

  // issuer_serial matches a recipient named by its issuer's whole name and
  // its serial's bytes, the name however its lengths are written (a BER
  // message's indefinite lengths name the same issuer as the certificate's
  // DER); key_id one named by a subject key identifier. |cut| where the
  // input ended inside what names it.
  Match issuer_serial(Bytes issuer, Bytes serial, bool cut) const;
  Match key_id(Bytes key_id, bool cut) const;

 private:
  using Keys = std::map<std::string, std::size_t, std::less<>>;
  static Match find(const Keys& keys, const std::string& key, bool cut);

  // A record as its name, a zero byte (never in a name) and its serial as
  // the report prints it, so that a name's certificates sort together.
  Keys records_;
  // A certificate as its issuer's name in DER, which its own length ends,
  // then its serial's bytes.
  Keys issuer_serials_;
  Keys key_ids_;
  // Each certificate's issuer and serial as added, for names a message
  // encodes otherwise than the certificate (few: a user's own certificates).
  struct Named {
    std::string issuer;
    std::string serial;
    std::size_t index;
  };
  std::vector<Named> named_;
  std::size_t count_ = 0;
};

}  // namespace recipscan::certs

#endif  // RECIPSCAN_CERTS_CERT_MATCHER_H
