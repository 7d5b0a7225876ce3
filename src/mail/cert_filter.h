// SPDX-License-Identifier: MIT
// Which messages to keep, from the certificates given with --cert: those
// encrypted for one of them, or with --only those encrypted for none but
// them, the messages that no other key opens. A certificate is known by what
// a report shows of it: its issuer's last name value and its serial.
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

  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }

  // matches returns true if |record| may stand for one of the certificates:
  // the same name and serial, or, for a record whose serial the input cut
  // short, the same name and a serial that starts with what is left.
  bool matches(const Record& record) const;

  // note counts |record| into |message|'s any_match, all_match and
  // any_recipient. Only recipient records count: a signer matching says who
  // signed, not who can open.
  void note(const Record& record, Message& message) const;

  // keeps returns true if |message| is to be listed: any message when no
  // certificate was given; else one with a matching recipient, and with
  // |only| one whose every recipient matches.
  bool keeps(const Message& message, bool only) const;

 private:
  // Each certificate as its name, a zero byte (never in a name) and its
  // serial, so a name's certificates sort together.
  std::set<std::string, std::less<>> keys_;
};

// load_certificate_lines adds to |filter| each line of the |text.size()|
// bytes of |text| that is a report line ("name"   HH HH , as recipscan-lines
// prints a certificate's line); blank lines are passed over. It returns false,
// with |error| set, if any other line is found. |count|, if given, is
// increased by the lines read, whether or not the filter had them.
bool load_certificate_lines(std::string_view text, CertFilter& filter,
                            std::string& error, std::size_t* count = nullptr);

// load_certificates reads the certificate file at |path| (WTF-8 on Windows)
// and adds its certificates to |filter|: the files recipscan-lines reads (DER,
// PEM, PEM bundles, .p7b), or its output, report lines. It returns false,
// with |error| set to a message without the path, if the file cannot be read
// or holds no certificate a report can name.
bool load_certificates(const std::string& path, CertFilter& filter,
                       std::string& error);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_CERT_FILTER_H
