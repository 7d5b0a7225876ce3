// SPDX-License-Identifier: MIT
// IMAP URLs as recipscan-mail takes them on its command line and prints them
// (RFC 5092): imaps://[user@]host[:port]/[mailbox] for TLS from the start,
// imap://... for a connection that must be upgraded with STARTTLS. The
// mailbox is percent-encoded UTF-8 in the URL and modified UTF-7 on the wire
// (RFC 3501, 5.1.3); both conversions live here, bounded by their input.
#ifndef RECIPSCAN_IMAP_URL_H
#define RECIPSCAN_IMAP_URL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace recipscan::imap {

struct Url {
  bool tls = true;   // imaps: TLS from the start; imap: STARTTLS
  std::string user;  // decoded; empty: the login name of the local user
  std::string host;  // as written, without brackets around an IPv6 address
  std::uint16_t port = 0;  // 0: the scheme's default
  bool port_given = false;
  std::string mailbox;  // decoded UTF-8; empty: every mailbox listed
  // ;UIDVALIDITY=N after the mailbox: the mailbox must still have it.
  std::uint32_t uidvalidity = 0;
  bool uidvalidity_given = false;
};

// is_url reports whether |text| names an IMAP mailbox rather than a file.
bool is_url(std::string_view text);

// parse_url reads |text| into |url|, or says what is wrong in |error|.
bool parse_url(std::string_view text, Url& url, std::string& error);

// server_url returns "imaps://user@host[:port]/", the URL of the server.
std::string server_url(const Url& url);

// connect_url returns the URL libcurl connects to: the scheme, the host and
// the port, without the user.
std::string connect_url(const Url& url);

// mailbox_url returns the URL of |mailbox| (UTF-8) on |url|'s server.
std::string mailbox_url(const Url& url, std::string_view mailbox);

// message_url returns the RFC 5092 URL of the message |uid| of |mailbox|:
// imaps://alice@host/INBOX;UIDVALIDITY=1700000000/;UID=42.
std::string message_url(const Url& url, std::string_view mailbox,
                        std::uint32_t uidvalidity, std::uint32_t uid);

// to_modified_utf7 returns the mailbox name |utf8| as IMAP writes it; it
// returns false if |utf8| is not valid UTF-8.
bool to_modified_utf7(std::string_view utf8, std::string& out);

// from_modified_utf7 returns the name |utf7| as UTF-8; false if it is not
// valid modified UTF-7.
bool from_modified_utf7(std::string_view utf7, std::string& out);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_URL_H
