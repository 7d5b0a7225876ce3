// SPDX-License-Identifier: MIT
#include "unwrap/sniff.h"

#include <cstring>

namespace recipscan::unwrap_detail {
namespace {

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

bool starts_with(const std::uint8_t* p, std::size_t size, const char* word) {
  const std::size_t n = std::strlen(word);
  return size >= n && std::memcmp(p, word, n) == 0;
}

// field_line reports whether the |size|-byte line at |p| is a header field
// line: a name of printable characters other than ':', optional blanks (the
// obsolete syntax), then ':'. A line cut off by the end of the window
// (|complete| false) passes if what there is could start one; |need_colon|
// asks for the colon all the same.
bool field_line(const std::uint8_t* p, std::size_t size, bool complete,
                bool need_colon) {
  std::size_t i = 0;
  while (i < size && p[i] > ' ' && p[i] < 0x7F && p[i] != ':') ++i;
  if (i == 0) return false;
  while (i < size && is_blank(p[i])) ++i;
  if (i < size) return p[i] == ':';
  return !complete && !need_colon;
}

// looks_like_mail reports whether the window starts a mail header: a field
// line, then field lines and continuation lines up to a blank line or the end
// of the window.
bool looks_like_mail(const std::uint8_t* p, std::size_t size) {
  std::size_t at = 0;
  bool first = true;
  while (at < size) {
    const void* nl = std::memchr(p + at, '\n', size - at);
    const std::size_t end =
        nl != nullptr
            ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - p)
            : size;
    std::size_t line = end - at;
    if (nl != nullptr && line != 0 && p[end - 1] == '\r') --line;
    if (line == 0 && nl != nullptr) return !first;
    // The window may end between the CR and the LF of the blank line.
    if (nl == nullptr && line == 1 && p[at] == '\r') return !first;
    if (is_blank(p[at])) {
      if (first) return false;
    } else if (!field_line(p + at, line, nl != nullptr, first)) {
      return false;
    }
    first = false;
    at = end + 1;
  }
  return !first;
}

bool is_text(std::uint8_t c) {
  return c >= 0x20 ? c != 0x7F
                   : c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// looks_like_pem reports whether the window holds a line that starts with
// "-----BEGIN ", with nothing but text before it.
bool looks_like_pem(const std::uint8_t* p, std::size_t size) {
  bool line_start = true;
  for (std::size_t i = 0; i < size; ++i) {
    if (line_start && starts_with(p + i, size - i, "-----BEGIN ")) return true;
    if (!is_text(p[i])) return false;
    line_start = p[i] == '\n';
  }
  return false;
}

bool is_base64_alphabet(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// looks_like_base64 reports whether the window is nothing but the base64
// alphabet, '=' and whitespace, with at least one whole quantum.
bool looks_like_base64(const std::uint8_t* p, std::size_t size) {
  std::size_t letters = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = p[i];
    if (is_base64_alphabet(c)) {
      ++letters;
    } else if (c != '=' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  return letters >= 4;
}

}  // namespace

Sniffed sniff(const std::uint8_t* data, std::size_t size) {
  if (starts_with(data, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    return {InputKind::msg, 0};
  }
  const std::size_t bom = starts_with(data, size, "\xEF\xBB\xBF") ? 3 : 0;
  const std::uint8_t* p = data + bom;
  const std::size_t n = size - bom;
  if (n == 0) return {InputKind::binary, 0};
  if (starts_with(p, n, "From ")) return {InputKind::mbox, bom};
  if (looks_like_mail(p, n)) return {InputKind::mail, bom};
  if (looks_like_pem(p, n)) return {InputKind::pem, bom};
  if (looks_like_base64(p, n)) return {InputKind::base64, bom};
  return {InputKind::binary, 0};
}

}  // namespace recipscan::unwrap_detail
