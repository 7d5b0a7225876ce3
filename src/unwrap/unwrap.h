// SPDX-License-Identifier: MIT
// Unwrapping: what a user holds is seldom a bare binary message. It is a PEM
// file, a base64 text, an S/MIME mail or a whole mailbox. The unwrapper reads
// any of these block by block, in fixed memory, tells them apart by their
// content, and hands on the binary bytes of each CMS part (an encrypted
// message, or the signature of a signed mail), with the headers of the mail
// it came in, so that the recipient scanner runs over each part as it runs
// over a .p7m file. The console tool does not use it: its
// contract is to scan raw bytes.
#ifndef RECIPSCAN_UNWRAP_UNWRAP_H
#define RECIPSCAN_UNWRAP_UNWRAP_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanner/scanner.h"
#include "unwrap/base64_decoder.h"
#include "unwrap/mail_reader.h"
#include "unwrap/part_output.h"
#include "unwrap/pem_reader.h"
#include "util/bounded_builder.h"

namespace recipscan {

// What the input turned out to be. The first five are messages, which the
// unwrapper reads; the others are files it only names, and reads no further.
enum class InputKind : std::uint8_t {
  binary,       // DER or BER: one part, the bytes as they are
  pem,          // PEM armour ("PKCS7", "CMS" or "PKCS #7 ..." labels)
  base64,       // base64 text, maybe with lines of text around or inside it
  mail,         // one mail (RFC 5322, MIME)
  mbox,         // a mailbox: mails, each after a "From " line
  msg,          // an Outlook .msg (compound file): read by random access
  certificate,  // a certificate or a bundle of them: DER, PEM, .p7b/.p7c
  pkcs12,       // a PKCS #12 / .pfx file
  other,        // none of these; the FileType says what it is
};

// kind_name returns |kind|'s name as the programs print it (recipscan-mail's
// --json, the tests): "binary", "pem", "base64", and so on.
const char* kind_name(InputKind kind);

// What a file that is not a message is, to say so plainly.
enum class FileType : std::uint8_t {
  unknown,  // not known, or the kind is not other
  pgp,      // OpenPGP armour
  zip,      // a ZIP archive (also .docx, .xlsx and the like)
  image,    // PNG, JPEG, GIF, WebP or BMP
  pdf,
  text,   // plain text with no mail, PEM or base64 in it
  empty,  // no bytes at all
  // Office documents, ZIP archives told apart by the folder of the first
  // file of theirs the sniffed bytes name: word/, xl/ or ppt/.
  word,
  excel,
  powerpoint,
};

// file_type_name returns |what|'s name as the front ends give it (the page's
// data-kind words, the tests): "unknown", "pgp", "zip", and so on.
const char* file_type_name(FileType what);

// The mail headers passed on with a message.
enum class HeaderField : std::uint8_t { from, to, subject, date, message_id };

// What went wrong with an encrypted part, as far as the unwrapper can tell.
// Both false: the part ended where its wrapping said it would.
struct PartDamage {
  // encoding: the base64 it was decoded from was damaged: characters outside
  // the alphabet that are not whitespace, padding out of place, base64 after
  // the padding, or a length that is not a multiple of 4.
  bool encoding = false;
  // unterminated: the input (or the message, in a mailbox) ended inside the
  // part: no closing boundary of its multipart, no END line of its PEM
  // armour.
  bool unterminated = false;
};

// What a reader passed over without reading it, to be told with the message.
enum class Unread : std::uint8_t {
  // multiparts nested deeper than the mail reader keeps, or a mail in
  // base64 inside one in base64
  too_deep,
  // a multipart whose boundary is missing, too long or broken
  boundary,
};

// UnwrapListener receives what the unwrapper finds, in input order:
//   kind; then, for a message kind, for each message: message_begin,
//   header...; then, in input order, for each mail enclosed in it (forwarded
//   as message/rfc822 or attached as an .eml file) enclosed_begin,
//   enclosed_header..., and for each encrypted part part_begin,
//   part_data..., part_end; then message_end. A part belongs to the enclosed
//   mail announced last before it in the same message, or to the message
//   itself if none was.
// For the kinds msg, certificate, pkcs12 and other, kind is the only call:
// the front end hands a .msg file to MsgReader, and certificates and PKCS #12
// files to the certificate reader.
class UnwrapListener {
 public:
  // kind is called once, when the kind of input has been decided, before any
  // other call. |what| is FileType::unknown unless |kind| is other.
  virtual void kind(InputKind kind, FileType what) = 0;

  // message_begin starts message |number|. Every message of the input is
  // counted, from 1; binary, PEM and base64 input and a single mail are
  // message 1.
  virtual void message_begin(std::uint32_t number) = 0;

  // header gives the value of one of the message's headers, unfolded and
  // decoded to UTF-8, at most once per field, before the message's first
  // part or enclosed mail. The text is valid only for the call.
  virtual void header(HeaderField field, std::string_view value) = 0;

  // enclosed_begin starts the header of a mail enclosed in the message.
  virtual void enclosed_begin() = 0;

  // enclosed_header gives one header of the enclosed mail begun last, as
  // header does for the message.
  virtual void enclosed_header(HeaderField field, std::string_view value) = 0;

  // part_begin starts a part: the binary CMS message that the recipient
  // scanner reads (an encrypted message, or a mail's detached signature).
  virtual void part_begin() = 0;

  // part_data gives the next |size| bytes of the part, decoded; they stay
  // valid only for the call. |size| is never zero.
  virtual void part_data(const std::uint8_t* data, std::size_t size) = 0;

  // part_end ends the part begun last, saying what was wrong with it.
  virtual void part_end(PartDamage damage) = 0;

  // message_end ends the message begun last.
  virtual void message_end() = 0;

  // unread says that part of the message begun last was passed over
  // unread, and why: what it holds may hold recipients. Any number,
  // anywhere in a message.
  virtual void unread(Unread /*what*/) {}

 protected:
  ~UnwrapListener() = default;
};

// Unwrapper takes the input block by block and reports to its listener as it
// goes. Its memory is fixed, whatever the size of the input: the object holds
// every buffer it uses (sizeof(Unwrapper) is about 60 KiB on x86-64: the
// sniff window, two mail readers of 64 levels of multiparts each, one of them
// for a mail enclosed in base64, the PEM reader and two output buffers) and
// allocates nothing.
//
// The kind is decided from the first sniff_capacity bytes (or the whole
// input, if shorter), so the first events come once that many bytes are in
// or at finish. An Outlook .msg file cannot be read front to back: front ends
// test the first bytes with MsgReader::is_compound_file and read such a file
// with a MsgReader. Should one come here all the same, it is reported as kind
// msg with one message and no part, and its bytes are passed over. The events
// do not depend on how the input is split into blocks, except that consecutive
// part_data calls may divide the same bytes differently.
class Unwrapper final : public BlockConsumer {
 public:
  static constexpr std::size_t sniff_capacity = 4096;

  // cppcheck-suppress uninitMemberVar
  explicit Unwrapper(UnwrapListener& listener)
      : listener_(listener),
        out_(listener),
        enclosure_out_(&Unwrapper::to_enclosed, this),
        mail_(listener, out_, &enclosure_out_, &enclosed_),
        enclosed_(listener, out_, nullptr, nullptr),
        pem_(listener, out_) {}
  Unwrapper(const Unwrapper&) = delete;
  Unwrapper& operator=(const Unwrapper&) = delete;

  // consume takes the next |size| bytes of input, |size| never zero.
  void consume(const std::uint8_t* data, std::size_t size) override;

  // finish marks the end of input: it ends whatever part and message are
  // still open. The unwrapper is then ready for another input.
  void finish();

  // scan_unnamed makes the unwrapper hand on, as one binary part, the bytes
  // of an input it would only name (msg, certificate, pkcs12, other), after
  // telling their kind. For content inside a message, where nothing reads
  // such bytes but the scanner.
  void scan_unnamed() { scan_unnamed_ = true; }

 private:
  // decide settles the kind from the bytes sniffed so far, at least one,
  // tells the listener and feeds them on.
  void decide();
  // feed hands the |size| bytes at |data| on to the reader of the kind.
  void feed(const std::uint8_t* data, std::size_t size);
  // to_enclosed hands decoded bytes of an enclosed mail to its reader.
  static void to_enclosed(void* self, const std::uint8_t* data,
                          std::size_t size);

  UnwrapListener& listener_;
  unwrap_detail::PartOutput out_;
  unwrap_detail::PartOutput enclosure_out_;
  unwrap_detail::MailReader mail_;
  unwrap_detail::MailReader enclosed_;
  unwrap_detail::PemReader pem_;
  unwrap_detail::Base64Lines base64_;
  bool decided_ = false;
  bool scan_unnamed_ = false;
  InputKind kind_ = InputKind::binary;
  BoundedBuilder<sniff_capacity> sniff_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_UNWRAP_UNWRAP_H
