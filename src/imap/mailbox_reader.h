// SPDX-License-Identifier: MIT
// Reading one mailbox of a server as the scan session would read its
// messages from files, fetching only what can name a recipient. In batches
// of messages: their UID, BODYSTRUCTURE and the header fields the output
// shows, in one command; then the first window of each part that can hold
// CMS (imap/body_structure.h), pipelined, one command per message; then,
// message by message, further windows of a part, each twice the size of the
// one before, only until the session has every recipient of the part
// (SessionListener::recipients_done: the RecipientInfos of enveloped data
// read whole; the SignerInfos of signed data, which come last, so such a
// part is read to its end). The session reads each window as it comes: a
// message goes to it as a mail, its header fields through an Unwrapper, so
// that they are decoded as from a file, then its parts, base64-decoded as
// the mail reader decodes them.
#ifndef RECIPSCAN_IMAP_MAILBOX_READER_H
#define RECIPSCAN_IMAP_MAILBOX_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/client.h"
#include "unwrap/unwrap.h"

namespace recipscan::imap {

// MailboxObserver hears which message the session's calls are about.
class MailboxObserver {
 public:
  // message comes before the session's calls for the message |uid|, number
  // |number| in the mailbox.
  virtual void message(std::uint32_t number, std::uint32_t uid) = 0;
  // message_failed says that the message |number| could not be read, with
  // no session calls for it; |uid| is 0 if the server did not tell it.
  virtual void message_failed(std::uint32_t number, std::uint32_t uid,
                              std::string_view what) = 0;

 protected:
  ~MailboxObserver() = default;
};

// PartWatch tells the reader when the session has every recipient of the
// part it is reading.
class PartWatch {
 public:
  // part_begin comes before the reader hands the session a part.
  virtual void part_begin() = 0;
  // recipients_done says whether the session has said recipients_done for
  // that part (not for a part nested in its signed content).
  virtual bool recipients_done() const = 0;

 protected:
  ~PartWatch() = default;
};

// Sizes of the exchange.
inline constexpr std::uint32_t batch_messages = 100;
inline constexpr std::size_t first_window = std::size_t{8} << 10;
inline constexpr std::size_t max_window = std::size_t{1} << 20;
// First windows fetched ahead for a batch; the parts past them are fetched
// when their message's turn comes. With the header fields kept per message,
// this bounds what a batch holds, whatever the server sends.
inline constexpr std::size_t max_parts_ahead = 512;
inline constexpr std::size_t max_header = std::size_t{256} << 10;

// read_mailbox reads the mailbox that Client::examine opened as |info|,
// through |client|, passing each message to |session|, which |watch|
// watches, and telling |observer|. It returns false, with |error|, if the
// connection failed or the server refused a command: the messages before
// have been passed on.
bool read_mailbox(Client& client, const MailboxInfo& info,
                  UnwrapListener& session, PartWatch& watch,
                  MailboxObserver& observer, std::string& error);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_MAILBOX_READER_H
