// SPDX-License-Identifier: MIT
// SignerIdReader reads who signed signed data, as the part's bytes stream
// by, in blocks of any size: the signer identifier of each SignerInfo, and
// the certificates its signed attributes say replies should be encrypted
// for. It follows
//   SignedData ::= SEQUENCE { version, digestAlgorithms SET,
//     encapContentInfo SEQUENCE, certificates [0] IMPLICIT OPTIONAL,
//     crls [1] IMPLICIT OPTIONAL, signerInfos SET OF SignerInfo }
//   SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm,
//     signedAttrs [0] IMPLICIT SET OF Attribute OPTIONAL, ... }
//   sid: IssuerAndSerialNumber, or [0] IMPLICIT SubjectKeyIdentifier
// inside the ContentInfo, in DER or BER. Of each SignerInfo it holds the
// start, up to head_capacity bytes: its version and identifier come first,
// then the signed attributes, and the signature and any time stamps after
// them are not needed. Two signed attributes name a certificate again: the
// S/MIME encryption key preference (1.2.840.113549.1.9.16.2.11, by issuer
// and serial or a key identifier) and Microsoft's twin of it
// (1.3.6.1.4.1.311.16.4, by issuer and serial), which Outlook and NSS write:
// they are no signers, but the certificate the sender wants replies
// encrypted for.
//
// Like the RecipientInfo reader (session/recipient_info.h), it hands on the
// bytes it does not hold at once (pass), and a SignerInfo's start, once it
// is read, after the signer and key preferences found in it (held_end), each
// with where the scanner's record for it ends in the bytes held: so the
// scanner can be fed up to there and asked whether it found that record, and
// nothing is taken for a record the scanner did not report. Signed
// attributes that go on past head_capacity are read on: the bytes read go
// on (held_end), and the buffer holds the attributes from the first not
// read whole, as often as needed; only one attribute longer than the buffer
// is passed over unread, and said so (attributes_unread). A SignerInfo
// whose identifier passes head_capacity gives what of its issuer came, at
// its end (FoundSigner::after_rest); its signed attributes are not read. It
// must be fed every byte of the part in order: the encapsulated content's
// too, which it passes over with the rest. The certificates field it passes
// over too, handing its contents, as they go by, to the table that names
// signers as people (session/signer_certs.h), if it is given one. Structure it
// cannot follow ends the reading quietly: the signers found so far stay found.
// Its memory is the object; each byte is looked at once, and a SignerInfo's
// start once more when it is read.
#ifndef RECIPSCAN_SESSION_SIGNER_INFO_H
#define RECIPSCAN_SESSION_SIGNER_INFO_H

#include <cstddef>
#include <cstdint>

#include "der/cursor.h"
#include "der/name_text.h"
#include "session/ber_stream.h"
#include "session/recipient_info.h"
#include "session/signer_certs.h"
#include "util/bounded_builder.h"

namespace recipscan {

// What names a certificate in a SignerInfo.
enum class SignerRole : std::uint8_t {
  signer,          // its identifier: the signer
  key_preference,  // a signed attribute: replies encrypted for it, please
};

// A signer or key preference as the reader found it: named as a recipient
// is (issuer_serial or key_id), with where the scanner would see its record
// in the bytes held (session/recipient_info.h).
struct FoundSigner {
  FoundRecipient found;
  SignerRole role = SignerRole::signer;
  // after_rest: a signer whose identifier passed the bytes held, given at
  // its SignerInfo's end with what came of its issuer (no serial, nothing
  // held): its record, if the scanner reported one, is among those reported
  // in the bytes passed since the held ones.
  bool after_rest = false;
};

// What the rest of a SignerInfo, past its bytes held, may name.
enum class SignerRest : std::uint8_t {
  unknown,  // it could not be read: its signer, for all the reader knows
  // its identifier goes on past the bytes held: a record the scanner
  // finds in the rest is its signer's up to the identifier's end
  // (identifier_end), none after it; where that end is not known, the
  // first record is the signer's and no later one
  identifier,
  named,  // its identifier was read whole: no signer
};

class SignerIdListener {
 public:
  // pass gives the next bytes of the part that the reader does not hold.
  virtual void pass(der::Bytes bytes) = 0;
  // signer gives the next signer or key preference of the SignerInfo
  // held; its views are valid only for the call.
  virtual void signer(const FoundSigner& found) = 0;
  // held_end ends the bytes of a SignerInfo held, after what they name,
  // with the bytes, which come next in the part; |rest| says what the rest
  // of the SignerInfo, up to the next one's bytes held, may name.
  virtual void held_end(der::Bytes held, SignerRest rest) = 0;
  // attributes_unread says that a signed attribute of the SignerInfo being
  // read was longer than the reader holds, and passed over: a certificate
  // it prefers may be left unnamed.
  virtual void attributes_unread() = 0;
  // identifier_end says that the identifier of a SignerInfo that passed the
  // bytes held (SignerRest::identifier) ends here, among the bytes passed:
  // the rest of the SignerInfo names no signer.
  virtual void identifier_end() = 0;

 protected:
  ~SignerIdListener() = default;
};

class SignerIdReader {
 public:
  // The start of a SignerInfo held: its header, version, identifier and
  // signed attributes, whose issuer names are seldom more than a few hundred
  // bytes each.
  static constexpr std::size_t head_capacity = 8192;
  // The longest key identifier in constructed BER (chunks to be joined).
  static constexpr std::size_t key_id_capacity = 256;

  // start reads a new part of signed data from its first byte. The
  // contents of its certificates field go to |certificates|, if given.
  void start(SignerCertificates* certificates = nullptr);
  // carries_certificates reports whether the part's certificates field has
  // begun, so that what |certificates| keeps is this part's.
  bool carries_certificates() const { return carried_; }
  // reading reports whether the reader still takes bytes; once it does not,
  // the rest of the part needs no reader.
  bool reading() const { return stage_ != Stage::idle; }

  // feed reads the next |bytes| of the part, handing every one on.
  void feed(der::Bytes bytes, SignerIdListener& listener);
  // finish ends the part: a SignerInfo cut short gives what came of it,
  // marked cut, if its identifier came whole.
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
    in_si,       // in a SignerInfo, holding its start
  };

  void header_done(SignerIdListener& listener);
  // read_head reads the bytes held, |full| if they fill the buffer before
  // the SignerInfo ends, gives what they name and their bytes.
  void read_head(bool cut, bool full, SignerIdListener& listener);
  // si_end goes on after a SignerInfo.
  void si_end(SignerIdListener& listener);
  void fail(SignerIdListener& listener);
  // give_partial gives the signer whose identifier passed the start held.
  void give_partial(bool cut, SignerIdListener& listener);
  void flush_pass(SignerIdListener& listener);

  // The bytes of the current block passed on as one run.
  const std::uint8_t* run_ = nullptr;
  std::size_t run_size_ = 0;
  std::uint64_t pos_ = 0;      // bytes read of the part
  std::uint64_t set_end_ = 0;  // past a definite SET's last byte
  bool set_indefinite_ = false;
  bool spent_ = false;       // the SignerInfo's start was read; the rest passes
  bool partial_ = false;     // its identifier passed the start: give_partial
  bool identified_ = false;  // its identifier was read whole
  // The buffer holds signed attributes read on from an earlier start: the
  // first held lies at head_pos_ in the part, and they end at
  // attributes_end_ if of a definite length.
  bool in_attributes_ = false;
  bool attributes_definite_ = false;
  std::uint64_t head_pos_ = 0;
  std::uint64_t attributes_end_ = 0;
  // Where an identifier that passed the bytes held ends in the part, if its
  // length is definite; else 0.
  std::uint64_t identifier_end_ = 0;
  Stage stage_ = Stage::idle;
  Stage after_skip_ = Stage::idle;
  // The certificates field is being passed over, its bytes handed to
  // certificates_; carried_ once it has begun.
  SignerCertificates* certificates_ = nullptr;
  bool collecting_ = false;
  bool carried_ = false;
  BerHeader header_;
  BerExtent extent_;
  BoundedBuilder<head_capacity> head_;
  // What the signers given view besides |head_|.
  der::NameText issuer_;
  BoundedBuilder<key_id_capacity> key_id_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_SIGNER_INFO_H
