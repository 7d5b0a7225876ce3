// SPDX-License-Identifier: MIT
// RecipientInfoReader reads the recipients of enveloped and authenticated-
// enveloped data from the structure bytes the CMS walker sorts out, as they
// stream by, in blocks of any size. It follows
//   EnvelopedData ::= SEQUENCE { version, originatorInfo [0] IMPLICIT
//     OPTIONAL, recipientInfos SET OF RecipientInfo, ... }
// (AuthEnvelopedData starts the same way) inside the ContentInfo, in DER or
// BER: indefinite lengths anywhere, as Outlook and OpenSSL's -stream write
// them. The originator info, which may hold whole certificates, is passed
// over without being kept. Each RecipientInfo is held whole, up to
// ri_capacity bytes, and then read with the DER/BER cursor: for key
// transport its issuer and serial or subject key identifier, for key
// agreement each recipient encrypted key's, for a key shared beforehand its
// key identifier, a password, or another type's OID.
//
// Bytes the reader does not hold go on at once (pass); a RecipientInfo's
// bytes go on with its recipients, once it is whole, so that the scanner can
// be fed up to the end of each recipient's serial and be asked whether it
// found the same record there. A RecipientInfo longer than ri_capacity, or
// one that cannot be read, is passed over with a note, and the list goes on
// with the next: the SET's framing tells where that starts. Only framing
// that cannot be followed (a length past the SET's, malformed BER) ends the
// list, with a note; one cut short by the end of the part gives what can be
// read of it, marked cut. The reader's
// memory is the object, whatever the message; each byte is looked at once,
// and a RecipientInfo's bytes once more when it is read.
#ifndef RECIPSCAN_SESSION_RECIPIENT_INFO_H
#define RECIPSCAN_SESSION_RECIPIENT_INFO_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "der/cursor.h"
#include "der/name_text.h"
#include "session/ber_stream.h"
#include "util/bounded_builder.h"

namespace recipscan {

// How a recipient is named.
enum class RecipientId : std::uint8_t {
  issuer_serial,  // its certificate's issuer and serial number
  key_id,         // its certificate's subject key identifier
  password,       // whoever knows a password (pwri)
  shared_key,     // a key shared beforehand, by its identifier (kekri)
  other,          // another type (ori), by its OID
};

// id_name returns the name the front ends give |id|: "issuer-serial",
// "key-id", "password", "shared-key" or "other".
std::string_view id_name(RecipientId id);

// A recipient that is not one of the report's records: every recipient but
// those named by an issuer whose name ends in a PrintableString of 1 to 79
// bytes 0x20 to 0x7E and a serial of 1 to 20 bytes, which the scanner finds.
// The views are valid only for the call that gives it.
struct OtherRecipient {
  RecipientId id = RecipientId::issuer_serial;
  // issuer_serial: the issuer's name as RFC 4514 text, most specific first,
  // in UTF-8 (der/name_text.h), cut and ending in U+2026 where issuer_cut;
  // the name as the message encodes it, to compare with a certificate's
  // issuer; the type of the name's last value; and the serial's bytes as
  // stored (fewer where cut).
  std::string_view issuer;
  bool issuer_cut = false;
  der::Bytes issuer_der;
  der::StringType string = der::StringType::other;
  der::Bytes serial;
  // key_id and shared_key: the identifier's bytes (fewer where cut).
  der::Bytes key_id;
  // other: the type's OID, dotted ("1.2.3"; der::oid_text, which ends a text
  // too long to keep in an ellipsis).
  std::string_view oid;
  // cut: the part ended inside this recipient; what is given is what came.
  bool cut = false;
};

// name_issuer names |o| by the issuer Name whose whole element is |name|
// (read as BER): its text, written to |text| (cleared first), the element
// itself and the type of its last value, which it sets |last| to (empty for
// a Name with none). It returns false, setting nothing in |o|, if |name| is
// not a Name.
bool name_issuer(der::Bytes name, BoundedSpan<char>& text, OtherRecipient& o,
                 der::Bytes& last);

// record_name tells whether |last|, the last value of an issuer's name (its
// tag, length and contents), is the name of a record the scanner reports: a
// PrintableString of 1 to 79 bytes 0x20 to 0x7E with a one-byte length. It
// sets |name| to the value's contents.
bool record_name(der::Bytes last, der::Bytes& name);

// is_record tells whether |last|, as above, followed at once by |serial|, a
// whole INTEGER (tag, length and contents), is the pattern the scanner
// reports: a record name, then a serial of 1 to 20 bytes with a one-byte
// length.
bool is_record(der::Bytes last, der::Bytes serial);

// Why the list of a part's recipients stops before its end, or why one
// RecipientInfo of it was passed over.
enum class RecipientsNote : std::uint8_t {
  too_long,    // a RecipientInfo longer than the reader holds
  unreadable,  // a RecipientInfo, or the structure around them, not as CMS
               // has it
};

// A recipient as the reader found it, with where the scanner would see it.
struct FoundRecipient {
  OtherRecipient info;
  // The RecipientInfo's bytes, as held; the offsets below are into them.
  der::Bytes held;
  // record: the issuer's last value and the serial are the pattern the
  // scanner reports, ending at offset record_end in |held| (the end of the
  // serial), or, where the serial was cut, at the end of the part
  // (record_at_end, record_end then held.size()). record_name is the
  // value's contents.
  bool record = false;
  bool record_at_end = false;
  std::size_t record_end = 0;
  der::Bytes record_name;
};

// What the reader hands on, in input order.
class RecipientInfoListener {
 public:
  // pass gives the next bytes of the part that the reader does not hold.
  virtual void pass(der::Bytes bytes) = 0;
  // recipient gives the next recipient of the RecipientInfo held.
  virtual void recipient(const FoundRecipient& found) = 0;
  // held_end ends a RecipientInfo, after its recipients, with its bytes,
  // which come next in the part.
  virtual void held_end(der::Bytes held) = 0;
  // skipped says that the RecipientInfo being read names recipients that
  // could not be read, for |why|: it comes after its held bytes (held_end),
  // or, for one too long to hold, after its first bytes, the rest of which
  // follow by pass. The list goes on with the next. Recipients it gave
  // before the fault stay given.
  virtual void skipped(RecipientsNote why) = 0;
  // note says why the list stops early; it comes once, after the
  // recipients read, and nothing more comes but pass.
  virtual void note(RecipientsNote note) = 0;
  // recipients_end says the recipients were read whole.
  virtual void recipients_end() = 0;

 protected:
  ~RecipientInfoListener() = default;
};

class RecipientInfoReader {
 public:
  // The longest RecipientInfo read. A key transport one is about 300 bytes
  // with a 2048-bit RSA key and 600 with a 4096-bit one; key agreement for
  // many recipients takes about 150 bytes more for each; so a list of 50
  // recipients of one key agreement fits with room to spare.
  static constexpr std::size_t ri_capacity = std::size_t{12} << 10;
  // The longest key identifier in constructed BER (chunks to be joined); a
  // primitive one of any length is read where it lies.
  static constexpr std::size_t key_id_capacity = 256;

  // start reads a new part of enveloped or authenticated-enveloped data
  // from its first byte.
  void start();
  // reading reports whether the reader still takes bytes; once it does not,
  // the rest of the part needs no reader.
  bool reading() const { return stage_ != Stage::idle; }

  // feed reads the next |bytes| of the part.
  void feed(der::Bytes bytes, RecipientInfoListener& listener);
  // finish ends the part: a RecipientInfo cut short gives what can be read
  // of it, marked cut, and its bytes.
  void finish(RecipientInfoListener& listener);

 private:
  enum class Stage : std::uint8_t {
    idle,
    content_info,  // the outer SEQUENCE's header
    type,          // its content type OID
    explicit_content,
    enveloped,   // the EnvelopedData SEQUENCE's header
    version,     // its version
    before_set,  // originator info, or the recipientInfos SET
    originator,  // between the children of indefinite originator info
    skip,        // passing over an element
    in_set,      // between RecipientInfos
    in_ri,       // holding a RecipientInfo
  };

  void header_done(RecipientInfoListener& listener);
  void fail(RecipientsNote note, RecipientInfoListener& listener);
  void end_set(RecipientInfoListener& listener);
  // read_ri reads the RecipientInfo held; |cut| if the part ended in it.
  void read_ri(bool cut, RecipientInfoListener& listener);
  // next_ri goes on after a RecipientInfo, to the next or the SET's end.
  void next_ri(RecipientInfoListener& listener);
  void flush_pass(RecipientInfoListener& listener);

  // The bytes of the current block passed on as one run.
  const std::uint8_t* run_ = nullptr;
  std::size_t run_size_ = 0;
  std::uint64_t pos_ = 0;      // bytes read of the part
  std::uint64_t set_end_ = 0;  // past a definite SET's last byte
  bool set_indefinite_ = false;
  Stage stage_ = Stage::idle;
  Stage after_skip_ = Stage::idle;
  BerHeader header_;
  BerExtent extent_;
  BoundedBuilder<ri_capacity> held_;
  // What the recipients given view besides |held_|.
  der::NameText issuer_;
  der::OidText oid_;
  BoundedBuilder<key_id_capacity> key_id_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_RECIPIENT_INFO_H
