// SPDX-License-Identifier: MIT
#include "mail/imap_input.h"

#include <utility>

#include "imap/client.h"
#include "imap/credentials.h"
#include "imap/mailbox_reader.h"
#include "imap/url.h"
#include "mail/input_scanner.h"

namespace recipscan::mail {

// One entry per URL path: its connection, and the mailboxes found at open, either the one the URL
// names or every name the server listed.
struct ImapInputs::Server {
  std::string path;  // as given
  imap::Url url;
  imap::Client client;
  struct Mailbox {
    std::string wire;     // modified UTF-7
    std::string display;  // UTF-8, for the URLs printed
  };
  std::vector<Mailbox> mailboxes;
};

namespace {

// uidvalidity_kept reports whether the mailbox |info| still has the
// UIDVALIDITY |url| names, if it names one; else |error| says it changed:
// the UIDs of the URL's messages may now be others'.
bool uidvalidity_kept(const imap::Url& url, const imap::MailboxInfo& info,
                      std::string& error) {
  // For example, a URL with UIDVALIDITY 5 passes when the server reports 5, and fails with "is 7,
  // not 5" when it reports 7.
  if (!url.uidvalidity_given || info.uidvalidity == url.uidvalidity) {
    return true;
  }
  if (info.uidvalidity == 0) {
    error = "the server gave no UIDVALIDITY to hold the URL's against";
    return false;
  }
  error = "the mailbox's UIDVALIDITY is " + std::to_string(info.uidvalidity) +
          ", not " + std::to_string(url.uidvalidity) +
          ": its messages' UIDs have changed since the URL was written";
  return false;
}

// Tells the mailbox reader what the scanner's session says of a part.
class ScannerWatch final : public imap::PartWatch {
 public:
  explicit ScannerWatch(InputScanner& scanner) : scanner_(scanner) {}
  void part_begin() override { scanner_.watch_part(); }
  bool recipients_done() const override { return scanner_.recipients_done(); }

 private:
  InputScanner& scanner_;
};

// Turns the session's messages into printed ones: each with its URL.
class MessageUrls final : public MessageSink, public imap::MailboxObserver {
 public:
  MessageUrls(const imap::Url& url, std::string display,
              std::uint32_t uidvalidity, ImapVisitor& visitor)
      : url_(url),
        display_(std::move(display)),
        uidvalidity_(uidvalidity),
        visitor_(visitor) {}

  // This records the current message's sequence number and UID, and it must come before
  // message(Message&), which stamps them on the message.
  void message(std::uint32_t number, std::uint32_t uid) override {
    number_ = number;
    uid_ = uid;
  }
  void message_failed(std::uint32_t number, std::uint32_t uid,
                      std::string_view what) override {
    // With no UID there is no message URL, so the error goes on the mailbox's URL, with the
    // sequence number in the text.
    if (uid == 0) {
      std::string text = "message " + std::to_string(number);
      text += ": ";
      text += what;
      visitor_.message_error(imap::mailbox_url(url_, display_), text);
    } else {
      visitor_.message_error(
          imap::message_url(url_, display_, uidvalidity_, uid), what);
    }
  }
  void message(Message& message) override {
    message.number = number_;
    message.location = imap::message_url(url_, display_, uidvalidity_, uid_);
    visitor_.message(message);
  }

 private:
  // This is a reference: in read it points at server->url, which the Server in servers_ owns for
  // longer than this object lives.
  const imap::Url& url_;
  std::string display_;
  std::uint32_t uidvalidity_;
  ImapVisitor& visitor_;
  std::uint32_t number_ = 0;
  std::uint32_t uid_ = 0;
};

}  // namespace

ImapInputs::ImapInputs() = default;
ImapInputs::~ImapInputs() {
  for (const auto& server : servers_) server->client.logout();
}

bool ImapInputs::open(const std::vector<std::string>& paths,
                      const std::string& cacert, std::string& error) {
  for (const std::string& path : paths) {
    // Paths that are not IMAP URLs are left for other inputs, and a path given twice is opened
    // only once.
    if (!imap::is_url(path) || has(path)) continue;
    auto server = std::make_unique<Server>();
    server->path = path;
    std::string why;
    // Any failure returns at once; servers opened before it stay in servers_, and the destructor
    // logs them out.
    if (!imap::parse_url(path, server->url, why)) {
      error = path;
      error += ": " + why;
      return false;
    }
    const imap::Url& url = server->url;
    imap::Credentials credentials;
    credentials.cacert = cacert;
    if (!imap::find_credentials(url, credentials, why) ||
        !server->client.open(url, credentials, why)) {
      error = imap::server_url(url);
      error += ": " + why;
      return false;
    }
    if (url.mailbox.empty()) {
      std::vector<std::string> names;
      if (!server->client.list(names, why)) {
        error = imap::server_url(url);
        error += ": " + why;
        return false;
      }
      for (std::string& name : names) {
        std::string display;
        // A listed name that does not decode from modified UTF-7 is shown as the server sent it.
        if (!imap::from_modified_utf7(name, display)) display = name;
        server->mailboxes.push_back({std::move(name), std::move(display)});
      }
    } else {
      std::string wire;
      imap::to_modified_utf7(url.mailbox, wire);
      imap::MailboxInfo info;
      // The named mailbox is examined at open, so a missing mailbox or a changed UIDVALIDITY stops
      // the run before anything is read.
      if (!server->client.examine(wire, info, why) ||
          !uidvalidity_kept(url, info, why)) {
        error = imap::mailbox_url(url, url.mailbox);
        error += ": " + why;
        return false;
      }
      server->mailboxes.push_back({std::move(wire), url.mailbox});
    }
    servers_.push_back(std::move(server));
  }
  return true;
}

bool ImapInputs::has(std::string_view path) const {
  for (const auto& server : servers_) {
    if (server->path == path) return true;
  }
  return false;
}

void ImapInputs::read(std::string_view path, const CertFilter& filter, bool all,
                      ImapVisitor& visitor) {
  Server* server = nullptr;
  for (const auto& s : servers_) {
    if (s->path == path) server = s.get();
  }
  if (server == nullptr) return;
  // One scanner serves every mailbox of the server, with begin binding it to that mailbox's
  // MessageUrls.
  InputScanner scanner(filter);
  for (const Server::Mailbox& mailbox : server->mailboxes) {
    const std::string url = imap::mailbox_url(server->url, mailbox.display);
    visitor.mailbox_begin(url);
    imap::MailboxInfo info;
    std::string error;
    // The mailbox is examined again here because its UIDVALIDITY may have changed since open;
    // mailbox_end follows each mailbox_begin and gets whatever error examine, the check or
    // read_mailbox left.
    if (server->client.examine(mailbox.wire, info, error) &&
        uidvalidity_kept(server->url, info, error)) {
      MessageUrls urls(server->url, mailbox.display, info.uidvalidity, visitor);
      scanner.begin(urls);
      ScannerWatch watch(scanner);
      imap::read_mailbox(server->client, info, scanner.session(), watch, urls,
                         all, error);
    }
    visitor.mailbox_end(error);
  }
}

}  // namespace recipscan::mail
