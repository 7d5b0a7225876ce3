// SPDX-License-Identifier: MIT
// Unwrapping: what a user holds is seldom a bare binary message. It is a PEM
// file, a base64 text, an S/MIME mail or a whole mailbox. The unwrapper reads
// any of these block by block, in fixed memory, tells them apart by their
// content, and hands on the binary bytes of each encrypted part, with the
// headers of the mail it came in, so that the recipient scanner runs over each
// part as it runs over a .p7m file. The console tool does not use it: its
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

namespace recipscan {

// What the input turned out to be.
enum class InputKind : std::uint8_t {
  binary,  // DER, BER or anything else: one part, the bytes as they are
  pem,     // PEM armour ("PKCS7", "CMS" or "PKCS #7 ..." labels)
  base64,  // bare base64 text
  mail,    // one mail (RFC 5322, MIME)
  mbox,    // a mailbox: mails, each after a "From " line
  msg,     // an Outlook .msg file (a compound file): read with MsgReader
};

// The mail headers passed on with a message.
enum class HeaderField : std::uint8_t { from, to, subject, date, message_id };

// What went wrong with a part's bytes on their way: |encoding|, its transfer
// encoding (base64) was damaged; |unterminated|, the input ended inside it.
struct PartDamage {
  bool encoding = false;
  bool unterminated = false;
};

// UnwrapListener receives what the unwrapper finds, in input order:
//   kind, then for each message: message_begin, header..., then for each
//   encrypted part: part_begin, part_data..., part_end; then message_end.
class UnwrapListener {
 public:
  // kind is called once, when the kind of input has been decided, before any
  // other call.
  virtual void kind(InputKind kind) = 0;

  // message_begin starts message |number|. Every message of the input is
  // counted, from 1; binary, PEM and base64 input and a single mail are
  // message 1.
  virtual void message_begin(std::uint32_t number) = 0;

  // header gives the value of one of the message's headers, unfolded and
  // decoded to UTF-8, at most once per field, before the message's first
  // part. The text is valid only for the call.
  virtual void header(HeaderField field, std::string_view value) = 0;

  // part_begin starts an encrypted part: the binary message that the
  // recipient scanner reads.
  virtual void part_begin() = 0;

  // part_data gives the next |size| bytes of the part, decoded; they stay
  // valid only for the call. |size| is never zero.
  virtual void part_data(const std::uint8_t* data, std::size_t size) = 0;

  // part_end ends the part begun last, saying what |damage| it took.
  virtual void part_end(PartDamage damage) = 0;

  // message_end ends the message begun last.
  virtual void message_end() = 0;

 protected:
  ~UnwrapListener() = default;
};

// Unwrapper takes the input block by block and reports to its listener as it
// goes. Its memory is fixed, whatever the size of the input: the object holds
// every buffer it uses (about 8 KiB) and allocates nothing.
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
        mail_(listener, out_),
        pem_(listener, out_) {}
  Unwrapper(const Unwrapper&) = delete;
  Unwrapper& operator=(const Unwrapper&) = delete;

  // consume takes the next |size| bytes of input, |size| never zero.
  void consume(const std::uint8_t* data, std::size_t size) override;

  // finish marks the end of input: it ends whatever part and message are
  // still open. An empty input is one binary message with no part. The
  // unwrapper is then ready for another input.
  void finish();

 private:
  // decide settles the kind from the bytes sniffed so far, at least one,
  // tells the listener and feeds them on.
  void decide();
  // feed hands the |size| bytes at |data| on to the reader of the kind.
  void feed(const std::uint8_t* data, std::size_t size);

  UnwrapListener& listener_;
  unwrap_detail::PartOutput out_;
  unwrap_detail::MailReader mail_;
  unwrap_detail::PemReader pem_;
  unwrap_detail::Base64Decoder base64_{
      unwrap_detail::Base64Decoder::Stray::stop};
  bool decided_ = false;
  InputKind kind_ = InputKind::binary;
  std::size_t sniffed_ = 0;
  std::uint8_t sniff_[sniff_capacity];
};

}  // namespace recipscan

#endif  // RECIPSCAN_UNWRAP_UNWRAP_H
