// SPDX-License-Identifier: MIT
// A logged-in connection to an IMAP server, made by libcurl (loaded at run
// time, imap/curl_api.h): the TCP
// connection, TLS from the start (imaps) or by STARTTLS, which is required
// (imap), the server's certificate verified against the system's CAs and
// the host name, and the login (LOGIN or SASL, XOAUTH2 and OAUTHBEARER with
// a bearer token). libcurl then hands the connection over
// (CURLOPT_CONNECT_ONLY), and the commands recipscan-mail sends and the
// responses it reads pass through it as bytes: a response is framed by
// ResponseFramer, in bounded memory. A server silent for the timeout is an
// error, and so is one that trickles: while the tool waits for the server,
// at least low_speed_bytes must come in each low_speed_seconds of waiting;
// and so is one still answering at the deadline its caller set.
#ifndef RECIPSCAN_IMAP_CONNECTION_H
#define RECIPSCAN_IMAP_CONNECTION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imap/response.h"
#include "imap/url.h"

namespace recipscan::imap {

// How to log in, and what to trust.
struct Credentials {
  std::string user;      // the login, if not the URL's (from ~/.netrc)
  std::string password;  // for LOGIN or PLAIN, unless a token
  std::string token;     // an OAuth 2.0 bearer token: XOAUTH2, OAUTHBEARER
  // A shell command that prints a bearer token, run for each connection.
  std::string token_command;
  std::string cacert;  // a PEM file of CAs to trust besides the system's
};

class Connection {
 public:
  // The most a response may hold: the largest window fetched and its frame.
  static constexpr std::size_t max_response = std::size_t{4} << 20;
  static constexpr int default_timeout_seconds = 60;
  static constexpr std::size_t low_speed_bytes = 1024;
  static constexpr int default_low_speed_seconds = 60;

  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // open connects to |url|'s server and logs in, with the token the token
  // command prints, if there is one, run now; on failure |error| says why
  // in one line.
  bool open(const Url& url, const Credentials& credentials, std::string& error);

  // send sends |bytes| whole.
  bool send(std::string_view bytes, std::string& error);

  // receive reads the next whole response into |framer|, which must be
  // ready (ResponseFramer::next); bytes after it are kept for the next call.
  bool receive(ResponseFramer& framer, std::string& error);

  // timeout_seconds is how long the server may be silent; for the tests.
  void set_timeout(int seconds) { timeout_seconds_ = seconds; }
  // The waiting time in which low_speed_bytes must come; for the tests.
  void set_low_speed_seconds(int seconds) { low_speed_seconds_ = seconds; }

  // set_deadline makes receive fail once |at| has passed, saying that the
  // answer went on for more than |seconds|.
  void set_deadline(std::chrono::steady_clock::time_point at, int seconds) {
    deadline_ = at;
    deadline_seconds_ = seconds;
  }

 private:
  bool wait(bool for_write, std::string& error);
  bool low_speed_check(std::string& error);

  struct Handle;
  std::unique_ptr<Handle> handle_;
  int timeout_seconds_ = default_timeout_seconds;
  int low_speed_seconds_ = default_low_speed_seconds;
  // The current low-speed window: time spent waiting to read, bytes read.
  std::int64_t waited_ms_ = 0;
  std::size_t window_bytes_ = 0;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::time_point::max();
  int deadline_seconds_ = 0;
  // Bytes received and not yet framed.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_CONNECTION_H
