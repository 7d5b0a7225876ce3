// SPDX-License-Identifier: MIT
#include "imap/credentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace recipscan::imap {
namespace {

// A file descriptor, closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The terminal's echo, turned off for the scope and then restored.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  ~NoEcho() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// netrc_names reports whether ~/.netrc has a "machine |host|" entry. Only
// its tokens are looked at; libcurl reads the entry itself.
bool netrc_names(const std::string& host) {
  // Read before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* home = std::getenv("HOME");
  if (home == nullptr) return false;
  const std::string path = std::string(home) + "/.netrc";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::string token;
  bool after_machine = false;
  bool found = false;
  int c = 0;
  // Tokens of a sane length only; a netrc file is small.
  std::size_t read = 0;
  while (!found && (c = std::fgetc(file)) != EOF && ++read < (1U << 20)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!token.empty()) {
        found = after_machine && token == host;
        after_machine = token == "machine";
        token.clear();
      }
    } else if (token.size() < 1024) {
      token += static_cast<char>(c);
    }
  }
  if (!found && !token.empty()) found = after_machine && token == host;
  std::fclose(file);
  return found;
}

// prompt asks for the password on the terminal; false if there is none.
bool prompt(const Url& url, std::string& password) {
  const Fd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0 || isatty(tty.get()) == 0) return false;
  const std::string ask = "Password for " + server_url(url) + ": ";
  if (write(tty.get(), ask.data(), ask.size()) < 0) return false;
  {
    const NoEcho quiet(tty.get());
    char c = 0;
    while (read(tty.get(), &c, 1) == 1 && c != '\n') {
      if (password.size() < 4096) password += c;
    }
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return write(tty.get(), "\n", 1) == 1;
}

}  // namespace

bool find_credentials(const Url& url, Credentials& out, std::string& error) {
  // The environment is read before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* token = std::getenv("RECIPSCAN_IMAP_TOKEN");
      token != nullptr && token[0] != '\0') {
    out.token = token;
    if (url.user.empty()) {
      error = "an OAuth token needs the user in the URL (imaps://user@host/)";
      return false;
    }
    return true;
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* password = std::getenv("RECIPSCAN_IMAP_PASSWORD");
      password != nullptr) {
    out.password = password;
    if (url.user.empty()) {
      error = "a password needs the user in the URL (imaps://user@host/)";
      return false;
    }
    return true;
  }
  if (netrc_names(url.host)) {
    out.netrc = true;
    return true;
  }
  if (url.user.empty()) {
    error = "no user: name one in the URL (imaps://user@host/) or in ~/.netrc";
    return false;
  }
  if (prompt(url, out.password)) return true;
  error =
      "no password: set RECIPSCAN_IMAP_PASSWORD (or RECIPSCAN_IMAP_TOKEN), or "
      "add the host to ~/.netrc";
  return false;
}

}  // namespace recipscan::imap
