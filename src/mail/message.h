// SPDX-License-Identifier: MIT
// What recipscan-mail learns about one message: where it is, its headers and
// its records. The scan of an input produces these one message at a time;
// the filters and the output read them.
#ifndef RECIPSCAN_MAIL_MESSAGE_H
#define RECIPSCAN_MAIL_MESSAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/verdict.h"
#include "unwrap/unwrap.h"

namespace recipscan::mail {

enum class Role : std::uint8_t { recipient, signer };

// One record, as the console tool's report gives it.
struct Record {
  std::string name;    // the issuer's last name value, as stored
  std::string serial;  // as the report prints it, "00 C8", no trailing space
  Role role = Role::recipient;
  bool cut = false;  // the input ended inside the serial
};

// How a recipient other than a record is named, as the JSON output names it.
enum class OtherId : std::uint8_t {
  issuer_serial,
  key_id,
  password,
  shared_key,
  other,
};

// One recipient that is not a record: named by an issuer whose name the
// report cannot show, a key identifier, a password, a shared key or another
// type.
struct Other {
  OtherId id = OtherId::issuer_serial;
  std::string issuer;      // RFC 4514 text ("CN=Bmp Issuing CA,O=Bmp Org")
  std::string string;      // the type of its last value ("UTF8String")
  std::string issuer_der;  // the name's bytes as the message has them
  std::string serial;      // the serial's bytes as stored
  std::string key_id;      // key-id and shared-key: the identifier's bytes
  std::string oid;         // other: dotted
  // issuer-serial: why it is not a record (der/record_rule.h), in words,
  // or empty if the record rule does not say.
  std::string_view not_record;
  bool cut = false;  // the input ended inside it
};

// A signer named as a person, by the certificate its message carries: the
// certificate's subject (its common name, or else its most specific value)
// and e-mail address, either possibly empty, and the signer as the message
// names it (issuer and serial, or key identifier), as a record or among the
// signers.
struct SignedBy {
  std::string name;
  std::string email;
  Other signer;
};

// The headers a message's listing shows, in the order of this enum.
enum class Field : std::uint8_t { from, to, subject, date, message_id };
inline constexpr std::size_t field_count = 5;

struct Message {
  // The records kept of one message; more are counted in omitted_records.
  // No real message has this many recipients; the cap keeps a crafted one
  // from taking memory without bound.
  static constexpr std::size_t max_records = 4096;

  InputKind kind = InputKind::binary;
  // Where the message is when it is not in a file: its IMAP URL. The output
  // shows it as the path, and "imap" as the kind.
  std::string location;
  std::uint32_t number = 0;  // within the input it was read from, from 1
  std::array<std::string, field_count> fields;
  std::uint8_t present = 0;  // bit (1 << Field) set: the field was given
  // The answer about it, and what could not be read of it
  // (session/verdict.h); recipients_unsure: recipients may be missing.
  Verdict verdict = Verdict::plain;
  NoteSet notes;
  bool recipients_unsure = false;
  std::vector<Record> records;
  std::size_t omitted_records = 0;
  // The other recipients kept, and those beyond max_others counted: each
  // holds up to a RecipientInfo's worth of bytes, so fewer are kept.
  static constexpr std::size_t max_others = 256;
  std::vector<Other> others;
  std::size_t omitted_others = 0;
  // The signers the records leave out (named as other recipients are), up
  // to max_others, and those beyond counted.
  std::vector<Other> signers;
  std::size_t omitted_signers = 0;
  // The certificates a signer prefers replies encrypted for (a signed
  // attribute), named as signers are, whether a record or not; no signers
  // and no recipients.
  std::vector<Other> prefers;
  std::size_t omitted_prefers = 0;
  // The signers the certificates the message carries name, in the order of
  // the signers, up to max_others.
  std::vector<SignedBy> signed_by;
  std::size_t omitted_signed_by = 0;
  // What the certificate filter made of every record and other recipient,
  // kept ones or not.
  bool any_match = false;      // a recipient matches
  bool any_cut_match = false;  // a recipient cut short may match
  bool all_match = true;       // no recipient fails to match
  bool any_recipient = false;
  // Why the filter kept a message it could not tell is for one of its
  // certificates, or empty: shown among the notes.
  std::string_view cert_note;

  bool encrypted() const { return verdict == Verdict::encrypted; }
  // has_notes returns true if the message carries a note.
  bool has_notes() const { return !notes.empty() || !cert_note.empty(); }

  bool has(Field field) const {
    return (present >> static_cast<unsigned>(field) & 1U) != 0;
  }
  const std::string& get(Field field) const {
    return fields[static_cast<std::size_t>(field)];
  }
};

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_MESSAGE_H
