// SPDX-License-Identifier: MIT
// Which messages to keep, from the certificates given with --cert: those
// encrypted for one of them, or with --only those encrypted for none but
// them, the messages that no other key opens. A certificate is known by what
// a report shows of it, its issuer's last name value and its serial, for the
// records; and for the other recipients by its issuer's whole name (as DER)
// and serial, or by its subject key identifier.
#ifndef RECIPSCAN_MAIL_CERT_FILTER_H
#define RECIPSCAN_MAIL_CERT_FILTER_H

#include <string>
#include <string_view>

#include "certs/cert_matcher.h"
#include "mail/message.h"

namespace recipscan::mail {

// What the filter decides about a message: whether to list it, and, for one
// it lists without being able to tell it is for one of the certificates,
// why (shown with the message as a note).
struct Keep {
  bool keep = true;
  std::string_view why;
};

// The notes a message kept undecided carries.
inline constexpr std::string_view keep_cut_note =
    "--cert: a recipient cut short may be yours";
inline constexpr std::string_view keep_unsure_note =
    "--cert: cannot tell, recipients may be missing";

// The filter of recipscan-mail's --cert: certs::CertMatcher, the one
// matcher, applied to whole messages.
class CertFilter {
 public:
  // add adds the certificate whose issuer's last name value is |name| and
  // whose serial, as a report prints it, is |serial| ("00 C8").
  void add(std::string_view name, std::string_view serial);

  // add_certificate adds a certificate read from a file: matched by its
  // record where it has one, and by its issuer's whole name and serial and
  // its subject key identifier, for the other recipients.
  void add_certificate(const certs::Certificate& cert);

  bool empty() const { return matcher_.empty(); }
  // size returns how many certificates (report lines, or certificates) were
  // added.
  std::size_t size() const { return matcher_.size(); }

  // match returns what |record| is to the certificates: the same name and
  // serial, or, for a record whose serial the input cut short, the same name
  // and a serial that starts with what is left (Mine::cut).
  certs::Mine match(const Record& record) const;

  // match returns what |other| is to the certificates: the same issuer name
  // and serial, or the same subject key identifier, where what the input
  // cut short need only start the same. A password, a shared key or another
  // type of recipient is no certificate.
  certs::Mine match(const Other& other) const;

  // note counts |record| into |message|'s any_match, any_cut_match,
  // all_match and any_recipient. Only recipient records count: a signer
  // matching says who signed, not who can open.
  void note(const Record& record, Message& message) const;
  // note counts the other recipient |other| likewise.
  void note(const Other& other, Message& message) const;

  // decide returns whether |message| is to be listed: any message when no
  // certificate was given; else one with a recipient among them, and with
  // |only| one with none that is not. A message it cannot decide is
  // kept, saying why: one with a cut recipient that may be one of them, or
  // whose recipients may be missing (message.recipients_unsure) when the
  // ones read do not rule it out.
  Keep decide(const Message& message, bool only) const;
  bool keeps(const Message& message, bool only) const {
    return decide(message, only).keep;
  }

 private:
  void count(certs::Mine mine, Message& message) const;

  certs::CertMatcher matcher_;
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
