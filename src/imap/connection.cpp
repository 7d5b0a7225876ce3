// SPDX-License-Identifier: MIT
#include "imap/connection.h"

#include <curl/curl.h>
#include <poll.h>

#include <mutex>

namespace recipscan::imap {
namespace {

constexpr std::size_t buffer_size = std::size_t{64} << 10;

// libcurl's global state, set up once for the process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// say returns libcurl's account of a failure, the detail first.
std::string say(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

}  // namespace

struct Connection::Handle {
  CURL* curl = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  char detail[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Connection::Connection()
    : buffer_(std::make_unique<std::uint8_t[]>(buffer_size)) {}

Connection::~Connection() = default;

bool Connection::open(const Url& url, const Credentials& credentials,
                      std::string& error) {
  global_init();
  handle_ = std::make_unique<Handle>();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "libcurl could not start";
    return false;
  }
  handle_->curl = curl;
  const std::string target = connect_url(url);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->detail);
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long{timeout_seconds_});
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long{timeout_seconds_});
  // Never a login in clear text: imap:// must become TLS by STARTTLS.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!credentials.cacert.empty()) {
    // The file's CAs are trusted besides the system's, which OpenSSL keeps
    // in its folder of hashed certificates.
    curl_easy_setopt(curl, CURLOPT_CAINFO, credentials.cacert.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (!url.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, url.user.c_str());
  }
  if (!credentials.token.empty()) {
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, credentials.token.c_str());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=*");
  } else if (credentials.netrc) {
    curl_easy_setopt(curl, CURLOPT_NETRC,
                     static_cast<long>(CURL_NETRC_OPTIONAL));
  } else {
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    error = say(code, handle_->detail);
    if (code == CURLE_LOGIN_DENIED) error = "login denied";
    return false;
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    error = "libcurl gave no connection";
    return false;
  }
  handle_->socket = socket;
  begin_ = end_ = 0;
  return true;
}

bool Connection::wait(bool for_write, std::string& error) {
  pollfd fd{};
  fd.fd = handle_->socket;
  fd.events = for_write ? POLLOUT : POLLIN;
  const int ready = poll(&fd, 1, timeout_seconds_ * 1000);
  if (ready == 0) {
    error = "the server sent nothing for " + std::to_string(timeout_seconds_) +
            " s";
    return false;
  }
  if (ready < 0) {
    error = "the connection failed";
    return false;
  }
  return true;
}

bool Connection::send(std::string_view bytes, std::string& error) {
  if (!handle_ || handle_->socket == CURL_SOCKET_BAD) {
    error = "not connected";
    return false;
  }
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const CURLcode code =
        curl_easy_send(handle_->curl, bytes.data(), bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (!wait(true, error)) return false;
      continue;
    }
    if (code != CURLE_OK) {
      error = "the connection was lost: " + say(code, nullptr);
      return false;
    }
    bytes.remove_prefix(sent);
  }
  return true;
}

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
        curl_easy_recv(handle_->curl, buffer_.get(), buffer_size, &got);
    if (code == CURLE_AGAIN) {
      if (!wait(false, error)) return false;
      continue;
    }
    if (code != CURLE_OK || got == 0) {
      error = "the connection was lost";
      return false;
    }
    end_ = got;
  }
}

}  // namespace recipscan::imap
