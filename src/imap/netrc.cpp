// SPDX-License-Identifier: MIT
#include "imap/netrc.h"

#include "util/ascii.h"

namespace recipscan::imap {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

using util::equals_ignoring_case;

// Tokens takes the tokens of a .netrc text from its front.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : rest_(text) {}

  // next sets |token| to the next token; false at the end.
  bool next(std::string& token) {
    std::size_t i = 0;
    while (i < rest_.size() && is_space(rest_[i])) ++i;
    rest_.remove_prefix(i);
    if (rest_.empty()) return false;
    token.clear();
    if (rest_.front() == '"') {
      std::size_t n = 1;
      for (; n < rest_.size() && rest_[n] != '"'; ++n) {
        char c = rest_[n];
        if (c == '\\' && n + 1 < rest_.size()) {
          c = rest_[++n];
          if (c == 'n') c = '\n';
          if (c == 'r') c = '\r';
          if (c == 't') c = '\t';
        }
        if (token.size() < netrc_max_token) token += c;
      }
      rest_.remove_prefix(n < rest_.size() ? n + 1 : n);
      return true;
    }
    std::size_t n = 0;
    while (n < rest_.size() && !is_space(rest_[n])) ++n;
    token.assign(rest_.substr(0, n < netrc_max_token ? n : netrc_max_token));
    rest_.remove_prefix(n);
    return true;
  }

  // skip_macro skips a macdef's body: the rest of its line, then lines up
  // to the first empty one.
  void skip_macro() {
    bool first = true;
    while (!rest_.empty()) {
      const std::size_t end = rest_.find('\n');
      std::string_view line = rest_.substr(0, end);
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size()
                                                        : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first && line.empty()) return;
      first = false;
    }
  }

 private:
  std::string_view rest_;
};

// One entry: a machine or the default, with what it gives.
struct Entry {
  bool open = false;
  bool is_default = false;
  bool host_matches = false;
  bool has_login = false;
  bool has_password = false;
  NetrcLogin given;

  // usable reports whether the entry logs |user| in.
  bool usable(std::string_view user) const {
    if (!open || !has_password) return false;
    if (user.empty()) return has_login && !given.login.empty();
    return has_login && given.login == user;
  }
};

}  // namespace

bool netrc_find(std::string_view text, std::string_view host,
                std::string_view user, NetrcLogin& out) {
  Tokens tokens(text);
  std::string token;
  Entry entry;
  bool have_default = false;
  NetrcLogin fallback;
  // close judges the entry that ends; true if it is the one.
  const auto close = [&]() {
    if (entry.usable(user)) {
      if (entry.host_matches) {
        out = std::move(entry.given);
        return true;
      }
      if (entry.is_default && !have_default) {
        have_default = true;
        fallback = std::move(entry.given);
      }
    }
    entry = Entry{};
    return false;
  };
  while (tokens.next(token)) {
    if (equals_ignoring_case(token, "machine")) {
      if (close()) return true;
      entry.open = true;
      if (tokens.next(token))
        entry.host_matches = equals_ignoring_case(token, host);
    } else if (equals_ignoring_case(token, "default")) {
      if (close()) return true;
      entry.open = true;
      entry.is_default = true;
    } else if (equals_ignoring_case(token, "login")) {
      if (!tokens.next(token)) break;
      entry.has_login = true;
      entry.given.login = token;
    } else if (equals_ignoring_case(token, "password")) {
      if (!tokens.next(token)) break;
      entry.has_password = true;
      entry.given.password = token;
    } else if (equals_ignoring_case(token, "account")) {
      tokens.next(token);
    } else if (equals_ignoring_case(token, "macdef")) {
      tokens.next(token);
      tokens.skip_macro();
    }
  }
  if (close()) return true;
  if (!have_default) return false;
  out = std::move(fallback);
  return true;
}

}  // namespace recipscan::imap
