// SPDX-License-Identifier: MIT
#include "imap/url.h"

#include <charconv>
#include <cstddef>

namespace recipscan::imap {
namespace {

constexpr std::string_view imaps_scheme = "imaps://";
constexpr std::string_view imap_scheme = "imap://";

// Only text is folded to lowercase, so prefix must be given in lowercase.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' must be followed by two hex digits, so "%4" or "%zz" fails. The decoded bytes may be
// anything, including '/' or NUL.
bool percent_decode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return false;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // For example, "%2F" gives 2 << 4 | 15, which is 47, the '/' character.
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return true;
}

// bchar of RFC 5092, less '/' where |slash| is false: what a URL's mailbox
// or user may hold unencoded.
bool plain(unsigned char c, bool slash) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '&':
    case '=':
    case ':':
      return true;
    case '/':
      return slash;
    default:
      return false;
  }
}

// The result is appended to out, which is not cleared. Other bytes are written as uppercase %XX,
// so a space becomes "%20".
void percent_encode(std::string_view text, bool slash, std::string& out) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain(c, slash)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
}

// next_code_point reads one UTF-8 sequence of |text| at |at| into |cp|.
bool next_code_point(std::string_view text, std::size_t& at,
                     std::uint32_t& cp) {
  // The caller must ensure that at < text.size() before calling.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    ++at;
    return true;
  }
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so they are rejected here.
  // min then rejects overlong three- and four-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1FU, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0FU, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07U, min = 0x10000;
  } else {
    return false;
  }
  // The whole sequence must fit in what remains of the text.
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0U) != 0x80) return false;
    cp = cp << 6 | (byte(at + i) & 0x3FU);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800, so the overlong form fails. UTF-16
  // surrogates and values beyond U+10FFFF also fail.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  at += length;
  return true;
}

// cp must be a valid code point, which both callers ensure.
void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Modified base64: the alphabet of RFC 4648 with ',' for '/'.
constexpr char b64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

}  // namespace

bool is_url(std::string_view text) {
  return starts_with_nocase(text, imaps_scheme) ||
         starts_with_nocase(text, imap_scheme);
}

bool parse_url(std::string_view text, Url& url, std::string& error) {
  url = Url{};
  if (starts_with_nocase(text, imaps_scheme)) {
    text.remove_prefix(imaps_scheme.size());
  } else if (starts_with_nocase(text, imap_scheme)) {
    url.tls = false;
    text.remove_prefix(imap_scheme.size());
  } else {
    error = "not an imap:// or imaps:// URL";
    return false;
  }
  // The authority runs up to the first '/'. The path is everything after that slash and may be
  // empty.
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos
                              ? std::string_view()
                              : text.substr(slash + 1);
  // The last '@' ends the user, so "a@b@host" gives the user "a@b".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    // A password or an AUTH mechanism in the URL is not taken: passwords
    // never go on a command line.
    if (user.find(':') != std::string_view::npos) {
      error = "the URL holds a password; give it in RECIPSCAN_IMAP_PASSWORD";
      return false;
    }
    if (user.find(';') != std::string_view::npos) {
      error = "the URL names an authentication mechanism, which is not taken";
      return false;
    }
    if (!percent_decode(user, url.user) || url.user.empty()) {
      error = "the URL's user name is not valid";
      return false;
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // A bracketed IPv6 host is taken without its brackets. After the ']', only ":port" may follow.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      error = "the URL's host is not valid";
      return false;
    }
    url.host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') {
        error = "the URL's host is not valid";
        return false;
      }
      port = authority.substr(1);
    }
  } else {
    // Otherwise the first ':' separates the host from the port.
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) {
    error = "the URL names no host";
    return false;
  }
  for (const char c : url.host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' ||
        c == '%') {
      error = "the URL's host is not valid";
      return false;
    }
  }
  // An empty port after a colon, as in "host:", fails because from_chars reads nothing. Port 0
  // also fails.
  if (authority.find(':') != std::string_view::npos || !port.empty()) {
    unsigned value = 0;
    const auto [stop, ec] =
        std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || stop != port.data() + port.size() || value == 0 ||
        value > 65535) {
      error = "the URL's port is not valid";
      return false;
    }
    url.port = static_cast<std::uint16_t>(value);
    url.port_given = true;
  }
  // A URL may name a mailbox and its UIDVALIDITY, as the output prints
  // them; a message or a search in it is not taken.
  const std::size_t semicolon = path.find(';');
  if (semicolon != std::string_view::npos) {
    std::string_view rest = path.substr(semicolon);
    constexpr std::string_view uidvalidity = ";UIDVALIDITY=";
    // Only ";UIDVALIDITY=N" is accepted, in any case and with no '/' after it, so a ";UID=" part
    // is rejected.
    if (!starts_with_nocase(rest, ";uidvalidity=") ||
        rest.find('/') != std::string_view::npos) {
      error = "the URL names more than a mailbox";
      return false;
    }
    // Only the length of uidvalidity is used here; the lowercase form was matched above.
    rest.remove_prefix(uidvalidity.size());
    const auto [stop, ec] = std::from_chars(
        rest.data(), rest.data() + rest.size(), url.uidvalidity);
    // RFC 3501's nz-number: 1 to 2^32 - 1.
    if (rest.empty() || ec != std::errc() ||
        stop != rest.data() + rest.size() || url.uidvalidity == 0) {
      error = "the URL's UIDVALIDITY is not valid";
      return false;
    }
    url.uidvalidity_given = true;
    path = path.substr(0, semicolon);
  }
  if (path.find_first_of("?#") != std::string_view::npos) {
    error = "the URL names more than a mailbox";
    return false;
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!percent_decode(path, url.mailbox)) {
    error = "the URL's mailbox is not validly percent-encoded";
    return false;
  }
  if (url.uidvalidity_given && url.mailbox.empty()) {
    error = "the URL's UIDVALIDITY names no mailbox";
    return false;
  }
  // encoded is discarded. The call serves only to reject a mailbox that is not valid UTF-8 at
  // parse time.
  std::string encoded;
  if (!to_modified_utf7(url.mailbox, encoded)) {
    error = "the URL's mailbox is not UTF-8";
    return false;
  }
  return true;
}

std::string connect_url(const Url& url) {
  std::string out = url.tls ? "imaps://" : "imap://";
  // A host containing ':' was written in brackets, so the brackets are put back.
  if (url.host.find(':') != std::string::npos) {
    out += '[' + url.host + ']';
  } else {
    out += url.host;
  }
  if (url.port_given) out += ':' + std::to_string(url.port);
  out += '/';
  return out;
}

std::string server_url(const Url& url) {
  std::string out = url.tls ? "imaps://" : "imap://";
  if (!url.user.empty()) {
    percent_encode(url.user, false, out);
    out += '@';
  }
  std::string rest = connect_url(url);
  out += rest.substr(rest.find("//") + 2);
  return out;
}

std::string mailbox_url(const Url& url, std::string_view mailbox) {
  std::string out = server_url(url);
  // The '/' characters in the mailbox name are left unencoded; every other byte outside the plain
  // set is percent-encoded.
  percent_encode(mailbox, true, out);
  return out;
}

std::string message_url(const Url& url, std::string_view mailbox,
                        std::uint32_t uidvalidity, std::uint32_t uid) {
  std::string out = mailbox_url(url, mailbox);
  out += ";UIDVALIDITY=" + std::to_string(uidvalidity);
  out += "/;UID=" + std::to_string(uid);
  return out;
}

// Printable ASCII is written as itself, and '&' becomes "&-". Any run of other code points goes as
// UTF-16 units, base64-encoded between '&' and '-'. For example, "é" (U+00E9) becomes "&AOk-".
bool to_modified_utf7(std::string_view utf8, std::string& out) {
  out.clear();
  std::size_t at = 0;
  std::uint32_t bits = 0;
  unsigned nbits = 0;
  bool shifted = false;
  const auto flush_shift = [&] {
    // Leftover bits are padded with zeros to make a full base64 digit before the closing '-'.
    if (nbits > 0) out += b64[(bits << (6 - nbits)) & 0x3F];
    out += '-';
    bits = 0;
    nbits = 0;
    shifted = false;
  };
  const auto put16 = [&](std::uint32_t unit) {
    bits = bits << 16 | unit;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out += b64[(bits >> nbits) & 0x3F];
    }
    // Only the bits not yet written are kept, so bits never holds more than 21 bits.
    bits &= (1U << nbits) - 1;
  };
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    if (!next_code_point(utf8, at, cp)) return false;
    if (cp >= 0x20 && cp <= 0x7E) {
      if (shifted) flush_shift();
      out += static_cast<char>(cp);
      if (cp == '&') out += '-';
      continue;
    }
    if (!shifted) {
      out += '&';
      shifted = true;
    }
    // Code points above the 16-bit range go as surrogate pairs. For example, U+1F600 gives the
    // units D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put16(0xD800 + (cp >> 10));
      put16(0xDC00 + (cp & 0x3FF));
    } else {
      put16(cp);
    }
  }
  if (shifted) flush_shift();
  return true;
}

bool from_modified_utf7(std::string_view utf7, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < utf7.size()) {
    const char c = utf7[at++];
    const auto u = static_cast<unsigned char>(c);
    // Outside a shift, only printable ASCII is accepted.
    if (u < 0x20 || u > 0x7E) return false;
    if (c != '&') {
      out += c;
      continue;
    }
    // "&-" stands for a single '&'.
    if (at < utf7.size() && utf7[at] == '-') {
      out += '&';
      ++at;
      continue;
    }
    std::uint32_t bits = 0;
    unsigned nbits = 0;
    std::uint32_t high = 0;  // a high surrogate waiting for its low one
    bool any = false;
    while (true) {
      if (at >= utf7.size()) return false;
      const char d = utf7[at++];
      if (d == '-') break;
      const int v = b64_value(d);
      if (v < 0) return false;
      // The 24-bit mask is enough, because at most 21 significant bits wait between units.
      bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
      nbits += 6;
      if (nbits < 16) continue;
      nbits -= 16;
      // unit is the top 16 of the bits that are waiting.
      const std::uint32_t unit = bits >> nbits & 0xFFFF;
      any = true;
      if (high != 0) {
        // A high surrogate must be followed directly by a low one. A lone low surrogate is
        // rejected below.
        if (unit < 0xDC00 || unit > 0xDFFF) return false;
        append_utf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
        high = 0;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
      } else {
        append_utf8(unit, out);
      }
    }
    // What is left over is zero padding, less than one base64 digit.
    if (!any || high != 0 || nbits >= 6 || (bits & ((1U << nbits) - 1)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace recipscan::imap
