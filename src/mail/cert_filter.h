// SPDX-License-Identifier: MIT
// Which messages to keep, from the certificates given with --cert: those
// encrypted for one of them, or with --only those encrypted for none but
// them, the messages that no other key opens. A certificate is known by what
// a report shows of it, its issuer's last name value and its serial, for the
// records; and for the other recipients by its issuer's whole name (as DER)
// and serial, or by its subject key identifier.
#ifndef RECIPSCAN_MAIL_CERT_FILTER_H
#define RECIPSCAN_MAIL_CERT_FILTER_H

#include <set>
#include <string>
#include <string_view>

#include "mail/message.h"

namespace recipscan::mail {

class CertFilter {
 public:
  // add adds the certificate whose issuer's last name value is |name| and
  // whose serial, as a report prints it, is |serial| ("00 C8").
  void add(std::string_view name, std::string_view serial);

  // add_certificate adds the certificate whose issuer's name is the DER
  // |issuer| and whose serial's bytes are |serial|, and, if it has one, its
  // subject key identifier |key_id|, for matching other recipients.
  void add_certificate(std::string_view issuer, std::string_view serial,
                       std::string_view key_id);

  bool empty() const { return keys_.empty() && certificates_.empty(); }
  // size returns how many distinct certificates (report lines, or
  // certificates) were added.
  std::size_t size() const { return keys_.size() + certificates_.size(); }

  // matches returns true if |record| may stand for one of the certificates:
  // the same name and serial, or, for a record whose serial the input cut
  // short, the same name and a serial that starts with what is left.
  bool matches(const Record& record) const;

  // matches returns true if |other| may stand for one of the certificates:
  // the same issuer name and serial, or the same subject key identifier,
  // where what the input cut short need only start the same. A password, a
  // shared key or another type of recipient is no certificate.
  bool matches(const Other& other) const;

  // note counts |record| into |message|'s any_match, all_match and
  // any_recipient. Only recipient records count: a signer matching says who
  // signed, not who can open.
  void note(const Record& record, Message& message) const;
  // note counts the other recipient |other| likewise.
  void note(const Other& other, Message& message) const;

  // keeps returns true if |message| is to be listed: any message when no
  // certificate was given; else one with a matching recipient, and with
  // |only| one whose every recipient matches.
  bool keeps(const Message& message, bool only) const;

 private:
  // Each certificate as its name, a zero byte (never in a name) and its
  // serial, so a name's certificates sort together.
  std::set<std::string, std::less<>> keys_;
  // Each certificate as its issuer's name in DER, which its own length
  // ends, then its serial's bytes; and each subject key identifier.
  std::set<std::string, std::less<>> certificates_;
  std::set<std::string, std::less<>> key_ids_;
};

// load_certificate_lines adds to |filter| each line of the |text.size()|
// bytes of |text| that is a report line ("name"   HH HH , as recipscan-lines
// prints a certificate's line); blank lines are passed over. It returns false,
// with |error| set, if any other line is found.
bool load_certificate_lines(std::string_view text, CertFilter& filter,
                            std::string& error);

// load_certificates reads the certificate file at |path| (WTF-8 on Windows)
// and adds its certificates to |filter|: the files recipscan-lines reads (DER,
// PEM, PEM bundles, .p7b), or its output, report lines. It returns false,
// with |error| set to a message without the path, if the file cannot be read
// or holds no certificate a report can name.
bool load_certificates(const std::string& path, CertFilter& filter,
                       std::string& error);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_CERT_FILTER_H
