// SPDX-License-Identifier: MIT
#include "imap/response.h"

#include <charconv>
#include <cstring>

namespace recipscan::imap {

// Only while the state is partial does the loop take bytes. It stops at the first response that
// completes, so the bytes after it are left to the caller for the next response. Bytes of an
// announced literal are copied as they are; other bytes are taken one line at a time, up to and
// including its '\n'.
std::size_t ResponseFramer::feed(const std::uint8_t* data, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  std::size_t taken = 0;
  while (taken < size && state_ == State::partial) {
    if (literal_left_ > 0) {
      // literal_left_ is 64-bit, so the minimum is taken in 64 bits before narrowing to size_t.
      // The result never exceeds the bytes on hand.
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(literal_left_, size - taken));
      buffer_.append(p + taken, n);  // room was checked at the announcement
      taken += n;
      literal_left_ -= n;
      // Once a literal ends, the bytes after it continue the line that announced it. The line
      // therefore restarts here, both for the line-length bound and for line_end's search for
      // another announcement.
      if (literal_left_ == 0) line_start_ = buffer_.size();
      continue;
    }
    // Without a '\n', all the remaining bytes are taken as part of an unfinished line. With one, n
    // counts through the '\n'.
    const void* found = std::memchr(p + taken, '\n', size - taken);
    const std::size_t n =
        found == nullptr ? size - taken
                         : static_cast<std::size_t>(
                               static_cast<const char*>(found) - (p + taken)) +
                               1;
    // Both bounds are checked before appending, so buffer_ never grows past capacity_. This is the
    // invariant that line_end's subtraction relies on.
    if (buffer_.size() + n > capacity_) {
      state_ = State::failed;
      error_ = "the server sent a response longer than " +
               std::to_string(capacity_ >> 10) + " KiB";
      return taken;
    }
    // The two extra bytes leave room for the line end: 65536 bytes of text plus "\r\n" is 65538,
    // which is allowed.
    if (buffer_.size() - line_start_ + n > max_line + 2) {
      state_ = State::failed;
      error_ = "the server sent a line longer than 64 KiB";
      return taken;
    }
    buffer_.append(p + taken, n);
    taken += n;
    // line_end returns false only when it fails. A completed response ends the loop through its
    // condition. An announced literal leaves the state partial, so the loop goes on to take the
    // literal's bytes.
    if (found != nullptr && !line_end()) return taken;
  }
  return taken;
}

// line_end reads the line just ended: a literal announced at its end makes
// the response go on, else the response is complete.
bool ResponseFramer::line_end() {
  // The view is the current line without its '\n' and without an optional '\r' before it.
  std::string_view line(buffer_);
  line.remove_prefix(line_start_);
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.back() != '}') {
    state_ = State::complete;
    return true;
  }
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) {
    state_ = State::complete;
    return true;
  }
  // The digits sit between '{' and the final '}'. A trailing '+' (a non-synchronizing literal) is
  // dropped, so "{12}" gives "12" and "{5+}" gives "5".
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  std::uint64_t length = 0;
  const auto [stop, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || ec != std::errc() ||
      stop != digits.data() + digits.size()) {
    // Not a literal ("{x}" in text): the line ends the response.
    if (ec == std::errc::result_out_of_range) {
      state_ = State::failed;
      error_ = "the server announced a literal of more than 2^64 bytes";
      return false;
    }
    state_ = State::complete;
    return true;
  }
  // This is written as a subtraction so the test cannot overflow; it holds because buffer_.size()
  // never exceeds capacity_.
  if (length > capacity_ - buffer_.size()) {
    state_ = State::failed;
    error_ = "the server announced a literal of " + std::to_string(length) +
             " bytes, more than the " + std::to_string(capacity_ >> 10) +
             " KiB a response may have";
    return false;
  }
  literal_left_ = length;
  line_start_ = buffer_.size();
  // For "{0}" the next feed iteration goes straight back to reading the line, since line_start_
  // has already moved past it.
  if (length == 0) return true;  // the line goes on after an empty literal
  // Reserving the space once is possible because the length was just checked against capacity_.
  buffer_.reserve(buffer_.size() + static_cast<std::size_t>(length));
  return true;
}

// This must be called after a response completes or fails, because feed takes nothing unless the
// state is partial. Resetting also clears a failed state.
void ResponseFramer::next() {
  buffer_.clear();
  line_start_ = 0;
  literal_left_ = 0;
  state_ = State::partial;
}

namespace {

// Only ASCII letters are folded, which is enough for IMAP keywords.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Parser reads one response from the front of |rest_|, taking bytes off it.
class Parser {
 public:
  // The views in a parsed Response point into these bytes, so the bytes must outlive it.
  explicit Parser(std::string_view bytes) : rest_(bytes) {}

  bool parse(Response& out, std::string& error) {
    if (!parse_response(out)) {
      // The first specific reason recorded by fail is reported. Only if none was recorded does the
      // generic message appear.
      error = error_.empty() ? "the server sent a malformed response" : error_;
      return false;
    }
    return true;
  }

 private:
  // fail returns false so that callers can write "return fail(...)". It keeps only the first
  // reason, because outer calls fail after inner ones.
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool at_line_end() const {
    return rest_.starts_with("\r\n") || rest_ == "\n" ||
           rest_.starts_with("\n");
  }

  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // word takes the text up to the next space or line end.
  std::string_view word() {
    std::size_t n = 0;
    while (n < rest_.size() && rest_[n] != ' ' && rest_[n] != '\r' &&
           rest_[n] != '\n') {
      ++n;
    }
    std::string_view w = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return w;
  }

  // line_rest takes the text up to the line end, and the line end.
  std::string_view line_rest() {
    // The '\n' is consumed when there is one. A final '\r' is trimmed from the returned text.
    std::size_t n = rest_.find('\n');
    if (n == std::string_view::npos) n = rest_.size();
    std::string_view text = rest_.substr(0, n);
    rest_.remove_prefix(n == rest_.size() ? n : n + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
  }

  bool parse_response(Response& out) {
    out = Response{};
    // A continuation request is "+", an optional space, and free text.
    if (take('+')) {
      out.type = Response::Type::continuation;
      take(' ');
      out.text = line_rest();
      return true;
    }
    const std::string_view tag = word();
    if (tag.empty() || !take(' ')) return fail("a response without a tag");
    out.type = tag == "*" ? Response::Type::untagged : Response::Type::tagged;
    out.tag = tag;
    // The next word is only peeked at here. parse_status consumes it as the status, matched in any
    // case.
    std::string_view peek = rest_.substr(0, rest_.find_first_of(" \r\n"));
    for (const char* status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
      if (equal_nocase(peek, status)) return parse_status(out);
    }
    if (out.type == Response::Type::tagged) {
      return fail("a tagged response without a status");
    }
    // Values are separated by single spaces up to the line end. A literal value carries the parse
    // across the lines inside it.
    while (!rest_.empty() && !at_line_end()) {
      if (!out.values.empty() && !take(' ')) return fail("values not apart");
      out.values.emplace_back();
      if (!value(out.values.back(), 0)) return false;
    }
    // Any bytes left after the line end mean the input held more than one response.
    line_rest();
    if (!rest_.empty()) return fail("bytes after the response");
    return true;
  }

  bool parse_status(Response& out) {
    out.status = word();
    take(' ');
    // A response code such as [UIDVALIDITY 5] must close on the same line. When no '\n' remains,
    // end is npos and any ']' counts.
    if (take('[')) {
      const std::size_t close = rest_.find(']');
      const std::size_t end = rest_.find('\n');
      if (close == std::string_view::npos || close > end) {
        return fail("a response code without its end");
      }
      out.code = rest_.substr(0, close);
      rest_.remove_prefix(close + 1);
      take(' ');
    }
    out.text = line_rest();
    if (!rest_.empty()) return fail("bytes after the response");
    return true;
  }

  bool value(Value& v, std::size_t depth) {
    // count_ runs across the whole response and counts each value, lists included, which bounds
    // the work done on any input.
    if (++count_ > max_values) return fail("a response with too many values");
    if (rest_.empty()) return fail("a response cut short");
    const char c = rest_.front();
    if (c == '(') {
      if (depth >= max_list_depth) return fail("lists nested too deep");
      rest_.remove_prefix(1);
      v.kind = Value::Kind::list;
      // List items are separated by a space, or directly by '(' as multipart body structures are.
      while (!take(')')) {
        // The bodies of a multipart follow one another without a space.
        if (!v.items.empty() && !take(' ') && !rest_.starts_with('(')) {
          return fail("a list cut short");
        }
        // This accepts a space just before the ')', as in "(a b )".
        if (take(')')) break;  // a space before the ')'
        v.items.emplace_back();
        if (!value(v.items.back(), depth + 1)) return false;
      }
      return true;
    }
    if (c == '"') return quoted(v);
    if (c == '{') return literal(v);
    return atom(v);
  }

  // The scan starts after the opening quote. A backslash skips the character after it, so \" does
  // not end the string. The escapes stay in text for string() to remove.
  bool quoted(Value& v) {
    std::size_t n = 1;
    while (true) {
      // An escape can step n past the end, so the bound is checked with >= rather than ==.
      if (n >= rest_.size()) return fail("a string cut short");
      const char c = rest_[n];
      if (c == '\r' || c == '\n') return fail("a string cut short");
      if (c == '"') break;
      n += c == '\\' ? 2 : 1;
    }
    v.kind = Value::Kind::string;
    v.quoted = true;
    v.text = rest_.substr(1, n - 1);
    rest_.remove_prefix(n + 1);
    return true;
  }

  // A literal is "{N}" followed by CRLF (a bare LF is also accepted) and then exactly N bytes,
  // which the framer has already collected.
  bool literal(Value& v) {
    const std::size_t close = rest_.find('}');
    if (close == std::string_view::npos) return fail("a literal cut short");
    std::string_view digits = rest_.substr(1, close - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    std::size_t length = 0;
    const auto [stop, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || ec != std::errc() ||
        stop != digits.data() + digits.size()) {
      return fail("a literal's length is not a number");
    }
    rest_.remove_prefix(close + 1);
    if (!take('\r') && !rest_.starts_with("\n")) {
      return fail("a literal without its line end");
    }
    if (!take('\n')) return fail("a literal without its line end");
    // The length is checked before substr, so a short response fails here instead of being
    // truncated.
    if (length > rest_.size()) return fail("a literal cut short");
    v.kind = Value::Kind::string;
    v.text = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }

  // An atom runs until a delimiter or a control byte. A '[' jumps to the matching ']' on the same
  // line, so "BODY[HEADER.FIELDS (FROM TO)]" is read as a single atom.
  bool atom(Value& v) {
    std::size_t n = 0;
    while (n < rest_.size()) {
      const char c = rest_[n];
      if (c == '[') {
        // A section: BODY[HEADER.FIELDS (FROM TO)] holds spaces and lists.
        const std::size_t close = rest_.find(']', n);
        const std::size_t end = rest_.find('\n', n);
        if (close == std::string_view::npos || close > end) {
          return fail("a section without its end");
        }
        n = close + 1;
        continue;
      }
      const auto u = static_cast<unsigned char>(c);
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' ||
          u < 0x20 || u == 0x7F) {
        break;
      }
      ++n;
    }
    if (n == 0) return fail("an empty value");
    v.text = rest_.substr(0, n);
    // "NIL" in any case becomes the nil kind, not an atom.
    v.kind = equal_nocase(v.text, "NIL") ? Value::Kind::nil : Value::Kind::atom;
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
  std::size_t count_ = 0;
  std::string error_;
};

}  // namespace

bool Value::is_atom(std::string_view name) const {
  return kind == Kind::atom && equal_nocase(text, name);
}

// from_chars into a uint32_t rejects signs and overflow, so "4294967296" and "-1" both fail. It
// must also consume the whole text, so "12a" fails too.
bool Value::number(std::uint32_t& out) const {
  if (kind != Kind::atom || text.empty()) return false;
  const auto [stop, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && stop == text.data() + text.size();
}

// Only quoted strings are unescaped. A backslash as the last character is kept as it is.
std::string Value::string() const {
  std::string out;
  if (kind == Kind::nil || kind == Kind::list) return out;
  if (!quoted) return std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

bool parse_response(std::string_view bytes, Response& out, std::string& error) {
  Parser parser(bytes);
  return parser.parse(out, error);
}

// FETCH lists alternate a name and its value. Because of "i + 1 < size", a trailing name with no
// value is never matched. For example, (UID 42 FLAGS ()) with "uid" gives 42.
const Value* fetch_item(const Value& list, std::string_view name) {
  if (!list.is_list()) return nullptr;
  for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
    if (list.items[i].is_atom(name)) return &list.items[i + 1];
  }
  return nullptr;
}

}  // namespace recipscan::imap
