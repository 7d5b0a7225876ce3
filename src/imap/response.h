// SPDX-License-Identifier: MIT
// Reading an IMAP server's responses (RFC 3501, section 7 and 9), the only
// protocol code recipscan-mail writes itself: the connection, TLS and login
// are libcurl's. A server is not trusted: every response is framed in a
// buffer of fixed capacity, so a literal announced larger than that, or a
// line without end, is an error rather than an allocation; and its parse
// nests lists only to a fixed depth, with a fixed number of values, in one
// pass over the bytes.
#ifndef RECIPSCAN_IMAP_RESPONSE_H
#define RECIPSCAN_IMAP_RESPONSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recipscan::imap {

// ResponseFramer cuts the bytes a server sends into whole responses: a line,
// or lines joined by the literals they announce ({N}CRLF and N bytes).
class ResponseFramer {
 public:
  // The longest line between literals.
  static constexpr std::size_t max_line = std::size_t{64} << 10;

  // A framer that accepts responses of at most |capacity| bytes.
  explicit ResponseFramer(std::size_t capacity) : capacity_(capacity) {}

  enum class State : std::uint8_t { partial, complete, failed };

  // feed takes bytes from the |size| at |data| until a response is complete
  // or the framer fails, and returns how many it took. The rest belongs to
  // the responses after.
  std::size_t feed(const std::uint8_t* data, std::size_t size);

  State state() const { return state_; }
  // response is the whole response, CRLFs and literals included, once
  // complete.
  std::string_view response() const { return buffer_; }
  // error says why the framer failed.
  const std::string& error() const { return error_; }
  // next forgets the complete response, for the one after it.
  void next();

 private:
  bool line_end();

  std::size_t capacity_;
  std::string buffer_;
  std::size_t line_start_ = 0;      // where the current line began
  std::uint64_t literal_left_ = 0;  // literal bytes still to come
  State state_ = State::partial;
  std::string error_;
};

// One value of a response: an atom (a number, a flag or a fetch item name
// such as BODY[1]<0>), a string (quoted or literal, its text as sent), NIL,
// or a parenthesised list.
struct Value {
  enum class Kind : std::uint8_t { atom, string, nil, list };
  Kind kind = Kind::atom;
  bool quoted = false;       // a quoted string: its text keeps its escapes
  std::string_view text;     // atom or string; views into the response
  std::vector<Value> items;  // list

  bool is_list() const { return kind == Kind::list; }
  // is_atom reports whether this is the atom |name|, ignoring case.
  bool is_atom(std::string_view name) const;
  // number reads an atom as a 32-bit number.
  bool number(std::uint32_t& out) const;
  // string returns a string's text, unescaped; an atom's text; "" for NIL.
  std::string string() const;
};

// A response parsed.
struct Response {
  enum class Type : std::uint8_t { untagged, tagged, continuation };
  Type type = Type::untagged;
  std::string_view tag;  // of a tagged response
  // For a status response (OK, NO, BAD, BYE, PREAUTH): its word, its code
  // in brackets (without them) and its text.
  std::string_view status;
  std::string_view code;
  std::string_view text;
  // Otherwise the values after "*": "3 EXISTS", "5 FETCH (...)",
  // "LIST (...) "/" name".
  std::vector<Value> values;
};

// Bounds of a parse.
inline constexpr std::size_t max_list_depth = 256;
inline constexpr std::size_t max_values = std::size_t{1} << 16;

// parse_response parses |bytes|, one whole response as ResponseFramer gives
// it, into |out|, whose views point into |bytes|; on failure it says why in
// |error|.
bool parse_response(std::string_view bytes, Response& out, std::string& error);

// fetch_item returns the value after the item |name| (ignoring case) of a
// FETCH response's list, or null.
const Value* fetch_item(const Value& list, std::string_view name);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_RESPONSE_H
