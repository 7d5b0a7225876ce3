// SPDX-License-Identifier: MIT
// The IMAP commands recipscan-mail sends, and nothing that writes: LIST,
// EXAMINE (never SELECT) and UID FETCH with BODY.PEEK (never a fetch that
// sets \Seen), tagged and pipelined over one Connection. Each response is
// parsed as it comes and handed to the caller; the command's own tagged
// response ends it. A server may finish pipelined commands in another
// order than they were sent, and mix their untagged responses: a tagged
// response to a command sent and not yet awaited is kept for its await,
// and the untagged ones go to whichever await is reading. A tagged
// response must come within command_seconds of awaiting it,
// so that a server that answers without end, or slowly enough to pass the
// connection's low-speed limit, is given up on.
#ifndef RECIPSCAN_IMAP_CLIENT_H
#define RECIPSCAN_IMAP_CLIENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/connection.h"
#include "imap/response.h"
#include "imap/url.h"

namespace recipscan::imap {

struct MailboxInfo {
  std::uint32_t uidvalidity = 0;
  std::uint32_t exists = 0;
};

class Client {
 public:
  // Called with each untagged response, and the error to report if it
  // returns false. A response the parser refused comes with |parsed| false
  // and its bytes, so that the caller can tell which message it was for.
  using Untagged =
      std::function<bool(const Response& response, bool parsed,
                         std::string_view bytes, std::string& error)>;

  Client() : framer_(Connection::max_response) {}

  // The longest a command's answer may take; the most mailboxes listed.
  static constexpr int default_command_seconds = 600;
  static constexpr std::size_t max_mailboxes = 100000;

  // open connects and logs in (Connection::open).
  bool open(const Url& url, const Credentials& credentials, std::string& error);

  // list sets |names| to the selectable mailboxes in the order the server
  // lists them, as the server writes them (modified UTF-7).
  bool list(std::vector<std::string>& names, std::string& error);

  // examine opens the mailbox |name| (modified UTF-7) read-only.
  bool examine(std::string_view name, MailboxInfo& info, std::string& error);

  // send sends the command |text| under a new tag, which it returns in
  // |tag|; the responses are read by await, in the order sent.
  bool send(std::string_view text, std::string& tag, std::string& error);

  // await reads responses up to |tag|'s own, handing the untagged ones to
  // |untagged| (which may be for any command in flight). It fails if the
  // command did not succeed, if |untagged| failed, or if the connection
  // did. |tag|'s response may have come already, during an earlier await.
  bool await(const std::string& tag, const Untagged& untagged,
             std::string& error);

  // settle reads the answers to the commands sent and not yet awaited,
  // and drops them, so that none is taken for a later command's.
  void settle();

  // logout ends the session politely; errors are of no interest then.
  void logout();

  // quote returns |text| as an IMAP quoted string.
  static std::string quote(std::string_view text);

 private:
  Connection connection_;
  ResponseFramer framer_;
  // A tagged response that came before its command was awaited.
  struct Done {
    std::string tag;
    bool ok = false;
    std::string text;
  };
  std::vector<std::string> sent_;  // commands sent, not yet answered
  std::vector<Done> done_;         // answered, not yet awaited
  std::uint32_t next_tag_ = 1;
  bool broken_ = false;  // the connection can no longer be used
  int command_seconds_ = default_command_seconds;
};

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_CLIENT_H
