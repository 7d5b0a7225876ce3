// SPDX-License-Identifier: MIT
#include "imap/credentials.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "imap/netrc.h"

namespace recipscan::imap {
namespace {

// A file descriptor, closed at the end of its scope.
class Fd {
 public:
  // Takes ownership of |fd|; a negative value means there is nothing to close, so Fd(-1) is an
  // empty holder.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes the descriptor held first, then takes the other's and leaves the other at -1, so only
  // one destructor closes it; assigning Fd(-1) is how run_token_command closes its pipe early.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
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
  // If the terminal's settings cannot be read or set, active_ stays false and the destructor
  // restores nothing; TCSAFLUSH also drops input typed before the change.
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

// netrc_entry looks up ~/.netrc's entry for |url| (imap/netrc.h).
bool netrc_entry(const Url& url, NetrcLogin& out) {
  // Read before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* home = std::getenv("HOME");
  // Without HOME there is no .netrc to look in, and find_credentials goes on to the prompt.
  if (home == nullptr) return false;
  const std::string path = std::string(home) + "/.netrc";
  const Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  std::string text;
  char chunk[4096];
  // A file longer than netrc_max_file is cut there and only the text read is searched; EINTR
  // retries, while an error or end of file ends the loop.
  while (text.size() < netrc_max_file) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, std::min(static_cast<std::size_t>(got),
                                netrc_max_file - text.size()));
  }
  return netrc_find(text, url.host, url.user, out);
}

// prompt asks for the password on the terminal; false if there is none.
bool prompt(const Url& url, std::string& password) {
  // /dev/tty is the terminal even when standard input is redirected; O_NOCTTY keeps it from
  // becoming the controlling terminal.
  const Fd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0 || isatty(tty.get()) == 0) return false;
  const std::string ask = "Password for " + server_url(url) + ": ";
  if (write(tty.get(), ask.data(), ask.size()) < 0) return false;
  {
    const NoEcho quiet(tty.get());
    char c = 0;
    // Reads one byte at a time up to a line feed, end of file or error; bytes past 4096 are read
    // and dropped, so the whole line is still taken off the terminal. Echo comes back when the
    // block ends.
    while (read(tty.get(), &c, 1) == 1 && c != '\n') {
      if (password.size() < 4096) password += c;
    }
  }
  // A terminal that ends the line with CR LF leaves a '\r', removed here.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // With echo off the user's Enter printed nothing, so this line feed ends the prompt's line; an
  // empty password still returns true.
  return write(tty.get(), "\n", 1) == 1;
}

}  // namespace

bool run_token_command(const std::string& command, std::string& token,
                       std::string& error) {
  int ends[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of the shell; it gets the write end only as its stdout, through
  // the dup2 copy, which does not inherit close-on-exec.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = "the token command could not be run: no pipe";
    return false;
  }
  // The write end's scope closes right after the spawn, so the parent holds no copy and read sees
  // end of file once the command is done.
  Fd reading(ends[0]);
  pid_t pid = 0;
  {
    const Fd writing(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    // SIGPIPE as a shell would have it, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The command is one argument to sh -c, so shell syntax applies; the child gets this process's
    // environment.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const int failed =
        posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                    const_cast<char* const*>(argv), environ);  // NOLINT
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure by its return value, not errno.
    if (failed != 0) {
      error = "the token command could not be run: /bin/sh did not start";
      return false;
    }
  }
  // Only the first line matters: reading stops there, or at the bound, and
  // the pipe is closed before waiting, so that a command that goes on
  // printing cannot hold the run.
  std::string output;
  bool line_end = false;
  char chunk[4096];
  // Stops after the chunk that holds a line feed, or at max_token_output: 100 KiB with no line
  // feed stops at 65536 bytes.
  while (!line_end && output.size() < max_token_output) {
    const ssize_t got = read(reading.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t n = std::min(static_cast<std::size_t>(got),
                                   max_token_output - output.size());
    output.append(chunk, n);
    line_end = output.find('\n') != std::string::npos;
  }
  // Closing the read end before waitpid makes a command still writing get SIGPIPE instead of
  // blocking on a full pipe forever.
  reading = Fd(-1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command that prints on past the line closed is ended by SIGPIPE, or
  // its shell says so with status 128 + SIGPIPE.
  const bool cut_off =
      line_end && ((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE));
  // npos when there is no line feed; substr(0, npos) then keeps all the output, so a token printed
  // without a line feed at the end is still used.
  const std::size_t end = output.find('\n');
  if (end == std::string::npos && output.size() >= max_token_output) {
    error =
        "the token command (RECIPSCAN_IMAP_TOKEN_COMMAND) printed a line "
        "longer than 64 KiB";
    return false;
  }
  // A command cut off by the closed pipe after printing a whole line does not count as failed,
  // whatever its status.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !cut_off) {
    error =
        "the token command (RECIPSCAN_IMAP_TOKEN_COMMAND) failed with "
        "exit status " +
        std::to_string(WEXITSTATUS(status));
    return false;
  }
  if (WIFSIGNALED(status) && !cut_off) {
    error =
        "the token command (RECIPSCAN_IMAP_TOKEN_COMMAND) was ended by "
        "signal " +
        std::to_string(WTERMSIG(status));
    return false;
  }
  // Trailing CR, spaces and tabs and leading spaces and tabs are trimmed: "  abc\r\n" gives "abc".
  std::string_view line(output);
  line = line.substr(0, end);
  while (!line.empty() &&
         (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  if (line.empty()) {
    error =
        "the token command (RECIPSCAN_IMAP_TOKEN_COMMAND) printed no "
        "token on its first line";
    return false;
  }
  token.assign(line);
  return true;
}

// The first source found wins, in the order token command, token, password, ~/.netrc, prompt; a
// token command is only recorded here, not run.
bool find_credentials(const Url& url, Credentials& out, std::string& error) {
  // The environment is read before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* command = std::getenv("RECIPSCAN_IMAP_TOKEN_COMMAND");
      command != nullptr && command[0] != '\0') {
    out.token_command = command;
    if (url.user.empty()) {
      error = "an OAuth token needs the user in the URL (imaps://user@host/)";
      return false;
    }
    return true;
  }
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
    // Unlike the two token variables, a set but empty RECIPSCAN_IMAP_PASSWORD is taken as the
    // password; only its absence skips it.
    out.password = password;
    if (url.user.empty()) {
      error = "a password needs the user in the URL (imaps://user@host/)";
      return false;
    }
    return true;
  }
  NetrcLogin entry;
  if (netrc_entry(url, entry)) {
    // The .netrc login is used only when the URL names no user; otherwise the URL's user stands.
    if (url.user.empty()) out.user = std::move(entry.login);
    out.password = std::move(entry.password);
    return true;
  }
  // With no user from the URL or ~/.netrc, the prompt is not tried.
  if (url.user.empty()) {
    error = "no user: name one in the URL (imaps://user@host/) or in ~/.netrc";
    return false;
  }
  if (prompt(url, out.password)) return true;
  error =
      "no password: set RECIPSCAN_IMAP_PASSWORD (or, for OAuth, "
      "RECIPSCAN_IMAP_TOKEN_COMMAND), or add the host to ~/.netrc";
  return false;
}

}  // namespace recipscan::imap
