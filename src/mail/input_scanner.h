// SPDX-License-Identifier: MIT
// InputScanner runs the unwrapper and the scan session over one input (a
// file, or a range of a mailbox that starts at a message) and hands each
// message it holds, with its headers and records, to a MessageSink. It is
// the only place that knows the session's events: everything after it works
// on whole messages, each with its verdict and notes (session/verdict.h). One
// per worker; its memory is fixed, apart from a message's records, which are
// capped (Message::max_records).
#ifndef RECIPSCAN_MAIL_INPUT_SCANNER_H
#define RECIPSCAN_MAIL_INPUT_SCANNER_H

#include <cstdint>
#include <memory>
#include <string>

#include "mail/cert_filter.h"
#include "mail/message.h"
#include "scanner/scanner.h"
#include "unwrap/unwrap.h"

namespace recipscan::mail {

class FileReader;

class MessageSink {
 public:
  // message receives one message once it has ended; |message| may be
  // changed or moved from, and is not used again by the caller.
  virtual void message(Message& message) = 0;

 protected:
  ~MessageSink() = default;
};

class InputScanner {
 public:
  // A scanner whose records are counted against |filter|, which must
  // outlive it.
  explicit InputScanner(const CertFilter& filter);
  InputScanner(const InputScanner&) = delete;
  InputScanner& operator=(const InputScanner&) = delete;
  ~InputScanner();

  // begin starts an input whose messages go to |sink|.
  void begin(MessageSink& sink);

  // consumer returns what the input's bytes are handed to, in order.
  BlockConsumer& consumer();

  // finish ends the input, after its last byte: the last message goes out.
  // It returns the number of messages the input held.
  std::uint32_t finish();

  // needs_offsets returns true if the input finish ended was an Outlook .msg,
  // which cannot be read front to back (a pipe): it needs a file that can be
  // read at any offset, through read_compound. None of it was read.
  bool needs_offsets() const;

  // session returns what the unwrapper reports to, for a front end that
  // hands a message's header and parts to it itself (an IMAP mailbox). The
  // calls go to the sink given to begin, as the unwrapper's would.
  UnwrapListener& session();

  // watch_part starts watching the part about to be handed to session();
  // recipients_done then says whether the session has given every
  // recipient of it (SessionListener::recipients_done at its own level), so
  // that the rest of it need not be fetched.
  void watch_part();
  bool recipients_done() const;

  // read_compound reads the compound file (an Outlook .msg) that |reader|
  // has open by random access, in place of begin's stream and finish, and
  // returns the number of messages it held; |failure| is set if it could
  // not be read. begin must have been called.
  std::uint32_t read_compound(const FileReader& reader, std::string& failure);

 private:
  class Adapter;
  std::unique_ptr<Adapter> adapter_;
};

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_INPUT_SCANNER_H
