// SPDX-License-Identifier: MIT
// SignerIdReader reads who signed signed data: the signer identifier of each
// SignerInfo, as the part's bytes stream by, in blocks of any size. It
// follows
//   SignedData ::= SEQUENCE { version, digestAlgorithms SET,
//     encapContentInfo SEQUENCE, certificates [0] IMPLICIT OPTIONAL,
//     crls [1] IMPLICIT OPTIONAL, signerInfos SET OF SignerInfo }
//   SignerInfo ::= SEQUENCE { version, sid, ... }
//   sid: IssuerAndSerialNumber, or [0] IMPLICIT SubjectKeyIdentifier
// inside the ContentInfo, in DER or BER, and passes over all but the start
// of each SignerInfo, of which it holds head_capacity bytes: its version
// and identifier come first, and the signed attributes, the signature and
// any time stamps after them are not needed. The scanner reports a signer
// named by an issuer whose name ends in a short PrintableString; this reader
// names every signer, whatever names it, and says which are those records.
//
// It must be fed every byte of the part in order: the encapsulated content's
// too, which it passes over with the rest. Anything it cannot follow ends
// the reading quietly: the signers found so far stay found. Its memory is
// the object; each byte is looked at once, and a SignerInfo's start once
// more when it is read.
#ifndef RECIPSCAN_SESSION_SIGNER_INFO_H
#define RECIPSCAN_SESSION_SIGNER_INFO_H

#include <cstddef>
#include <cstdint>

#include "der/cursor.h"
#include "der/name_text.h"
#include "session/ber_stream.h"
#include "session/recipient_info.h"
#include "util/bounded_builder.h"

namespace recipscan {

// A signer as the reader found it: named as a recipient is (issuer_serial or
// key_id; session/recipient_info.h), and whether the scanner reports it as a
// record.
struct FoundSigner {
  OtherRecipient info;
  bool record = false;
};

class SignerIdListener {
 public:
  // signer gives the next signer; its views are valid only for the call.
  virtual void signer(const FoundSigner& found) = 0;

 protected:
  ~SignerIdListener() = default;
};

class SignerIdReader {
 public:
  // The start of a SignerInfo held: its header, version and identifier,
  // whose issuer name is seldom more than a few hundred bytes.
  static constexpr std::size_t head_capacity = 4096;

  // start reads a new part of signed data from its first byte.
  void start();
  // reading reports whether the reader still takes bytes.
  bool reading() const { return stage_ != Stage::idle; }

  // feed reads the next |bytes| of the part and returns how many it took:
  // all of them, or those up to the end of a SignerInfo, whose signer
  // deliver then gives. So a caller that scans the same bytes can give a
  // signer after the record the scanner finds in it, in order.
  std::size_t feed(der::Bytes bytes);
  // deliver gives the signer of the SignerInfo that feed stopped after, if
  // it names one.
  void deliver(SignerIdListener& listener);
  // finish ends the part: a SignerInfo cut short gives its signer, marked
  // cut, if its identifier came whole.
  void finish(SignerIdListener& listener);

 private:
  enum class Stage : std::uint8_t {
    idle,
    content_info,  // the outer SEQUENCE's header
    type,          // its content type OID
    explicit_content,
    signed_data,  // the SignedData SEQUENCE's header
    version,
    digests,     // digestAlgorithms
    encap,       // encapContentInfo, passed over with its content
    before_set,  // certificates, CRLs, or the signerInfos SET
    skip,        // passing over an element
    in_set,      // between SignerInfos
    in_si,       // holding the start of a SignerInfo
  };

  void header_done();
  // si_done ends a SignerInfo, whose start deliver reads.
  void si_done();

  std::uint64_t pos_ = 0;      // bytes read of the part
  std::uint64_t set_end_ = 0;  // past a definite SET's last byte
  bool set_indefinite_ = false;
  bool ready_ = false;  // a SignerInfo's start is held, to deliver
  Stage stage_ = Stage::idle;
  Stage after_skip_ = Stage::idle;
  BerHeader header_;
  BerExtent extent_;
  BoundedBuilder<head_capacity> head_;
  der::NameText issuer_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_SIGNER_INFO_H
