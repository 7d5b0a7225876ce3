// SPDX-License-Identifier: MIT
// The IMAP URLs of recipscan-mail's command line (src/imap). All are
// connected to, logged in to and their mailboxes looked up before anything
// is printed, so that a wrong password, an unknown mailbox, an unreachable
// host or a refused certificate stops the run with one line and exit status
// 2; then the run reads each in its place among the paths. A build without
// libcurl has no IMAP: a URL is then that error.
#ifndef RECIPSCAN_MAIL_IMAP_INPUT_H
#define RECIPSCAN_MAIL_IMAP_INPUT_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cert_filter.h"
#include "mail/message.h"

namespace recipscan::mail {

// ImapVisitor receives what reading a URL finds, in order: for each
// mailbox, mailbox_begin, then message or message_error for each message,
// then mailbox_end.
class ImapVisitor {
 public:
  virtual void mailbox_begin(const std::string& url) = 0;
  // message gives a message read; |message| may be moved from.
  virtual void message(Message& message) = 0;
  virtual void message_error(const std::string& url, std::string_view what) = 0;
  // mailbox_end ends the mailbox; |error| is empty unless it could not be
  // read to its end.
  virtual void mailbox_end(std::string_view error) = 0;

 protected:
  ~ImapVisitor() = default;
};

class ImapInputs {
 public:
  ImapInputs();
  ImapInputs(const ImapInputs&) = delete;
  ImapInputs& operator=(const ImapInputs&) = delete;
  ~ImapInputs();

  // open opens every IMAP URL among |paths|, trusting the CAs in |cacert|
  // (if not empty) besides the system's. On the first failure it returns
  // false with |error|: the URL, a colon and what went wrong.
  bool open(const std::vector<std::string>& paths, const std::string& cacert,
            std::string& error);

  // has reports whether |path| is one of the URLs opened.
  bool has(std::string_view path) const;

  // read reads the mailboxes of the URL |path|, keeping records as
  // |filter| says, and tells |visitor|. The header fields of a message
  // without an encrypted part are fetched only if |all| (--all lists it).
  void read(std::string_view path, const CertFilter& filter, bool all,
            ImapVisitor& visitor);

 private:
  struct Server;
  std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_IMAP_INPUT_H
