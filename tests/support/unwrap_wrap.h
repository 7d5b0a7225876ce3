// SPDX-License-Identifier: MIT
// Wrapping binary bytes the ways users receive them (base64, PEM armour, an
// S/MIME mail, a multipart mail with a binary part, a mailbox), written here
// apart from the unwrapper, so that the tests and the fuzzer can check that
// unwrapping gives back exactly the bytes wrapped.
#ifndef RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H
#define RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H

#include <cstddef>
#include <string>
#include <string_view>

namespace recipscan_test {

// base64 encodes |bytes| with padding, in lines of |line| characters (0: one
// line), each ended by |eol|.
inline std::string base64(std::string_view bytes, std::size_t line = 64,
                          std::string_view eol = "\n") {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    chars += alphabet[v >> 18 & 63];
    chars += alphabet[v >> 12 & 63];
    chars += n > 1 ? alphabet[v >> 6 & 63] : '=';
    chars += n > 2 ? alphabet[v & 63] : '=';
  }
  if (line == 0) return chars.empty() ? chars : chars + std::string(eol);
  std::string s;
  for (std::size_t i = 0; i < chars.size(); i += line) {
    s += chars.substr(i, line);
    s += eol;
  }
  return s;
}

// mbox_quote quotes |body| for a mailbox (mboxrd): every line that is
// "From " after any number of '>' gets one '>' more.
inline std::string mbox_quote(std::string_view body) {
  std::string s;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t q = at;
    while (q < body.size() && body[q] == '>') ++q;
    if (body.substr(q, 5) == "From ") s += '>';
    const std::size_t nl = body.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    s += body.substr(at, end - at);
    at = end;
  }
  return s;
}

// pem armours |bytes| under |label|.
inline std::string pem(std::string_view label, std::string_view bytes,
                       std::string_view eol = "\n") {
  return "-----BEGIN " + std::string(label) + "-----" + std::string(eol) +
         base64(bytes, 64, eol) + "-----END " + std::string(label) + "-----" +
         std::string(eol);
}

// smime_mail is a mail whose one body is |bytes| as an
// application/pkcs7-mime part in base64, with lines ended by |eol|.
inline std::string smime_mail(std::string_view bytes,
                              std::string_view eol = "\r\n") {
  const std::string e(eol);
  return "From: Alice <alice@example.org>" + e + "To: Bob <bob@example.org>" +
         e + "Subject: sealed" + e + "MIME-Version: 1.0" + e +
         "Content-Type: application/pkcs7-mime; smime-type=enveloped-data;" +
         e + "\tname=\"smime.p7m\"" + e + "Content-Transfer-Encoding: base64" +
         e + e + base64(bytes, 76, eol);
}

// boundary_for returns a boundary that occurs nowhere in |bytes|.
inline std::string boundary_for(std::string_view bytes) {
  std::string b = "=_boundary";
  while (bytes.find(b) != std::string_view::npos) b += "x";
  return b;
}

// binary_multipart is a multipart/mixed mail with a text part and |bytes|
// as a binary application/pkcs7-mime part, lines ended by |eol|.
inline std::string binary_multipart(std::string_view bytes,
                                    std::string_view eol = "\r\n") {
  const std::string e(eol);
  const std::string b = boundary_for(bytes);
  return "From: Alice <alice@example.org>" + e + "MIME-Version: 1.0" + e +
         "Content-Type: multipart/mixed; boundary=\"" + b + "\"" + e + e +
         "preamble" + e + "--" + b + e + "Content-Type: text/plain" + e + e +
         "hello" + e + "--" + b + e +
         "Content-Type: application/pkcs7-mime; name=smime.p7m" + e +
         "Content-Transfer-Encoding: binary" + e + e + std::string(bytes) + e +
         "--" + b + "--" + e + "epilogue" + e;
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H
