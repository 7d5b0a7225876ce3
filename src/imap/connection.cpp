// SPDX-License-Identifier: MIT
#include "imap/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imap/credentials.h"
#include "imap/curl_api.h"
#include "util/ascii.h"

namespace recipscan::imap {
namespace {

// 64 KiB: each easy_recv reads at most this much into buffer_, which receive then feeds to the
// framer.
constexpr std::size_t buffer_size = std::size_t{64} << 10;

// say returns libcurl's account of a failure, the detail first.
std::string say(const CurlApi& api, CURLcode code, const char* detail) {
  // The text libcurl left in the error buffer is used when there is any; otherwise the code's
  // generic text.
  if (detail != nullptr && detail[0] != '\0') return detail;
  return api.easy_strerror(code);
}

// The test hook RECIPSCAN_IMAP_TEST_LOW_SPEED_SECONDS shortens the
// low-speed window; 0 if it is not set.
int low_speed_hook() {
  // Read while connecting, before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* text = std::getenv("RECIPSCAN_IMAP_TEST_LOW_SPEED_SECONDS");
  if (text == nullptr) return 0;
  const int seconds = std::atoi(text);  // NOLINT(cert-err34-c)
  // 0 tells open to keep low_speed_seconds_ as it is; only 1 to 3600 is taken.
  return seconds > 0 && seconds <= 3600 ? seconds : 0;
}

}  // namespace

// Owns the easy handle and frees it when destroyed; not copyable, since a copy would free it
// twice. detail and last_line are given to libcurl as raw buffers, so they live as long as the
// handle.
struct Connection::Handle {
  explicit Handle(const CurlApi& table) : api(table) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const CurlApi& api;
  CURL* curl = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  char detail[CURL_ERROR_SIZE] = {};
  // The server's last line while logging in, cut to the buffer: it tells a
  // temporary failure from a refusal.
  char last_line[256] = {};
  ~Handle() {
    if (curl != nullptr) api.easy_cleanup(curl);
  }
};

namespace {

// keep_server_line keeps the last line the server sent while logging in.
// Only what came in is looked at: what went out holds the secret.
int keep_server_line(CURL* /*curl*/, curl_infotype type, char* data,
                     std::size_t size, void* context) {
  // Only lines that came in are kept, and each call overwrites the last, so the buffer ends
  // holding the final server line of the login.
  if (type != CURLINFO_HEADER_IN) return 0;
  char* line = static_cast<char*>(context);
  // 255 bytes and the terminator fill the 256-byte buffer; longer lines are cut.
  const std::size_t n = std::min(size, std::size_t{255});
  std::memcpy(line, data, n);
  line[n] = '\0';
  return 0;
}

// temporary_failure reports whether the server's line says the login could
// not be checked for now (RFC 5530's UNAVAILABLE), rather than refused.
bool temporary_failure(std::string_view line) {
  // Every '[' is tried, so the code is found anywhere in the line and in any case, as in "A1 NO
  // [unavailable] try later".
  for (std::size_t at = line.find('['); at != std::string_view::npos;
       at = line.find('[', at + 1)) {
    if (util::starts_with_ignoring_case(line.substr(at), "[UNAVAILABLE]")) {
      return true;
    }
  }
  return false;
}

}  // namespace

Connection::Connection()
    : buffer_(std::make_unique<std::uint8_t[]>(buffer_size)) {}

Connection::~Connection() = default;

bool Connection::open(const Url& url, const Credentials& credentials,
                      std::string& error) {
  const CurlApi* api = curl_api(error);
  if (api == nullptr) return false;
  if (const int seconds = low_speed_hook(); seconds > 0) {
    low_speed_seconds_ = seconds;
  }
  std::string token = credentials.token;
  if (!credentials.token_command.empty() &&
      !run_token_command(credentials.token_command, token, error)) {
    return false;
  }
  // Made before easy_init, so the curl handle stored in it is freed on every later failed return.
  handle_ = std::make_unique<Handle>(*api);
  CURL* curl = api->easy_init();
  if (curl == nullptr) {
    error = "libcurl could not start";
    return false;
  }
  handle_->curl = curl;
  const std::string target = connect_url(url);
  api->easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->detail);
  api->easy_setopt(curl, CURLOPT_URL, target.c_str());
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  // easy_perform stops after connecting, TLS and login; the commands are then written with
  // easy_send and read with easy_recv.
  api->easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps libcurl from using signals, which a run with threads needs.
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long{timeout_seconds_});
  // timeout_seconds_ bounds both the connection and the whole login exchange.
  api->easy_setopt(curl, CURLOPT_TIMEOUT, long{timeout_seconds_});
  // Never a login in clear text: imap:// must become TLS by STARTTLS.
  api->easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name.
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!credentials.cacert.empty()) {
    // The file's CAs are trusted besides the system's, which OpenSSL keeps
    // in its folder of hashed certificates.
    api->easy_setopt(curl, CURLOPT_CAINFO, credentials.cacert.c_str());
    api->easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  const std::string& user =
      credentials.user.empty() ? url.user : credentials.user;
  if (!user.empty()) api->easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  // ~/.netrc is read by credentials.h alone, so libcurl must not read it.
  api->easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  if (!token.empty()) {
    api->easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, token.c_str());
    // AUTH=* lets libcurl choose any SASL mechanism, so that it can use the bearer token.
    api->easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=*");
  } else {
    api->easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
  }
  api->easy_setopt(curl, CURLOPT_DEBUGFUNCTION, keep_server_line);
  api->easy_setopt(curl, CURLOPT_DEBUGDATA, handle_->last_line);
  // Verbose mode is what makes libcurl call the debug callback. It is turned off right after, so
  // the callback sees only the login.
  api->easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  const CURLcode code = api->easy_perform(curl);
  api->easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  if (code != CURLE_OK) {
    error = say(*api, code, handle_->detail);
    // Checked before CURLE_LOGIN_DENIED, so a login refused with [UNAVAILABLE] is reported as
    // temporary rather than denied.
    if (temporary_failure(handle_->last_line)) {
      error =
          "the server could not check the login just now (a temporary "
          "failure): try again";
    } else if (code == CURLE_LOGIN_DENIED) {
      error = "login denied";
    }
    return false;
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  // The active socket is what wait polls.
  if (api->easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    error = "libcurl gave no connection";
    return false;
  }
  handle_->socket = socket;
  // A new connection starts with an empty buffer and a fresh low-speed window.
  begin_ = end_ = 0;
  waited_ms_ = 0;
  window_bytes_ = 0;
  return true;
}

// waited_ms_ adds up the time reads spent in poll, and window_bytes_ the bytes they got. Once the
// waits reach the window, at least low_speed_bytes must have come in, or the read fails; then both
// counters restart. With a 30 s hook, 30000 ms of waiting and too few bytes fails.
bool Connection::low_speed_check(std::string& error) {
  if (waited_ms_ < std::int64_t{low_speed_seconds_} * 1000) return true;
  if (window_bytes_ < low_speed_bytes) {
    error = "the server sent less than " + std::to_string(low_speed_bytes) +
            " bytes in " + std::to_string(low_speed_seconds_) + " s of waiting";
    return false;
  }
  waited_ms_ = 0;
  window_bytes_ = 0;
  return true;
}

// silent_ms is this call's waiting, measured against timeout_seconds_. Each poll is cut to the
// least of what is left of that, of the low-speed window (reads only) and of the deadline.
bool Connection::wait(bool for_write, std::string& error) {
  using Clock = std::chrono::steady_clock;
  pollfd fd{};
  fd.fd = handle_->socket;
  fd.events = for_write ? POLLOUT : POLLIN;
  const std::int64_t timeout_ms = std::int64_t{timeout_seconds_} * 1000;
  const std::int64_t window_ms = std::int64_t{low_speed_seconds_} * 1000;
  std::int64_t silent_ms = 0;
  while (true) {
    std::int64_t step = timeout_ms - silent_ms;
    // A read waits no longer than the low-speed window has left.
    if (!for_write) step = std::min(step, window_ms - waited_ms_);
    // Nor than the deadline has left.
    if (deadline_ != Clock::time_point::max()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline_) {
        error = "the server's answer to a command went on for more than " +
                std::to_string(deadline_seconds_) + " s";
        return false;
      }
      // The cast rounds down, so 1 ms is added. With 0.4 ms left this gives a 1 ms poll, after
      // which the next round finds the deadline passed and reports it, instead of spinning on 0 ms
      // polls.
      step = std::min<std::int64_t>(
          step,
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now)
                  .count() +
              1);
    }
    // A zero or negative step would make poll return at once or wait without limit, so 1 ms is the
    // floor.
    step = std::max<std::int64_t>(step, 1);
    const Clock::time_point began = Clock::now();
    const int ready = poll(&fd, 1, static_cast<int>(step));
    // An interrupted poll counts as a round without readiness, and its time is still added.
    if (ready < 0 && errno != EINTR) {
      error = "the connection failed";
      return false;
    }
    const std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                              began)
            .count();
    silent_ms += elapsed;
    if (!for_write) {
      waited_ms_ += elapsed;
      // Counted even when data is ready, so a server that trickles bytes is still caught by the
      // window.
      if (!low_speed_check(error)) return false;
    }
    if (ready > 0) return true;
    if (ready == 0 && silent_ms >= timeout_ms) {
      error = "the server sent nothing for " +
              std::to_string(timeout_seconds_) + " s";
      return false;
    }
  }
}

// Loops over partial writes, dropping what each easy_send took. When libcurl would block, it waits
// until the socket can be written.
bool Connection::send(std::string_view bytes, std::string& error) {
  if (!handle_ || handle_->socket == CURL_SOCKET_BAD) {
    error = "not connected";
    return false;
  }
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const CURLcode code = handle_->api.easy_send(handle_->curl, bytes.data(),
                                                 bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (!wait(true, error)) return false;
      continue;
    }
    if (code != CURLE_OK) {
      error = "the connection was lost: " + say(handle_->api, code, nullptr);
      return false;
    }
    bytes.remove_prefix(sent);
  }
  return true;
}

// Leftover bytes are fed first, because one read may hold the end of one response and the start of
// the next. begin_ keeps the rest for the next call, and more is read only once the buffer is used
// up.
bool Connection::receive(ResponseFramer& framer, std::string& error) {
  if (!handle_ || handle_->socket == CURL_SOCKET_BAD) {
    error = "not connected";
    return false;
  }
  while (true) {
    if (begin_ < end_) {
      begin_ += framer.feed(buffer_.get() + begin_, end_ - begin_);
      if (framer.state() == ResponseFramer::State::complete) return true;
      if (framer.state() == ResponseFramer::State::failed) {
        error = framer.error();
        return false;
      }
    }
    begin_ = end_ = 0;
    std::size_t got = 0;
    const CURLcode code =
        handle_->api.easy_recv(handle_->curl, buffer_.get(), buffer_size, &got);
    if (code == CURLE_AGAIN) {
      if (!wait(false, error)) return false;
      continue;
    }
    // A read that succeeds with 0 bytes means the server closed the connection.
    if (code != CURLE_OK || got == 0) {
      error = "the connection was lost";
      return false;
    }
    end_ = got;
    // These bytes count toward the low-speed window that wait checks.
    window_bytes_ += got;
  }
}

}  // namespace recipscan::imap
