// SPDX-License-Identifier: MIT
// Reading one mailbox of a server as the scan session would read its
// messages from files, fetching only what can name a recipient. In batches
// of messages (imap/fetch_batch.h): their UID and BODYSTRUCTURE in one
// command, two batches asked for ahead of the one read; then, for the
// messages with a part that can hold CMS (imap/body_structure.h), or for
// every message if asked, the header fields the output shows, in one
// command for a group of messages, and the first window of each such part,
// one command per message, pipelined, each answer matched to its message
// by UID; then, message by message, further windows of a part, each twice
// the size of the one before, only until the session has every recipient
// of the part (SessionListener::recipients_done: the RecipientInfos of
// enveloped data read whole; the SignerInfos of signed data, which come
// last, so such a part is read to its end). The session reads each window
// as it comes: a message goes to it as a mail, its header fields through
// an Unwrapper, so that they are decoded as from a file, then its parts,
// base64-decoded as the mail reader decodes them.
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
inline constexpr std::size_t first_window = std::size_t{8} << 10;
inline constexpr std::size_t max_window = std::size_t{1} << 20;
// What is fetched ahead for a group of messages: at most this many
// messages, first windows of parts and bytes of header fields (past which
// a header is fetched again on its message's turn). The parts past them
// are fetched when their message's turn comes. With each header cut to
// max_header, this bounds what a batch holds, whatever the server sends.
inline constexpr std::size_t max_group_messages = 256;
inline constexpr std::size_t max_parts_ahead = 512;
inline constexpr std::size_t max_headers_ahead = std::size_t{16} << 20;
inline constexpr std::size_t max_header = std::size_t{256} << 10;

// read_mailbox reads the mailbox that Client::examine opened as |info|,
// through |client|, passing each message to |session|, which |watch|
// watches, and telling |observer|; with |all_headers|, the header fields of
// messages without a part to read are fetched too. It returns false, with
// |error|, if the connection failed, the server refused a command, or sent
// none of a batch of the messages it announced: the messages before have
// been passed on.
bool read_mailbox(Client& client, const MailboxInfo& info,
                  UnwrapListener& session, PartWatch& watch,
                  MailboxObserver& observer, bool all_headers,
                  std::string& error);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_MAILBOX_READER_H
