// SPDX-License-Identifier: MIT
// Wrapping binary bytes the ways users receive them (base64, PEM armour, an
// S/MIME mail, a multipart mail with a binary part, a mailbox), written here
// apart from the unwrapper, so that the tests and the fuzzer can check that
// unwrapping gives back exactly the bytes wrapped.
#ifndef RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H
#define RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "unwrap/base64_decoder.h"
#include "unwrap/unwrap.h"
#include "util/base64.h"

namespace recipscan_test {

// base64 encodes |bytes| with padding, in lines of |line| characters (0: one
// line), each ended by |eol|.
inline std::string base64(std::string_view bytes, std::size_t line = 64,
                          std::string_view eol = "\n") {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    chars += alphabet[v >> 18 & 63];
    chars += alphabet[v >> 12 & 63];
    chars += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    chars += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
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

// from_line is a mailbox's separator line for |sender|, as mailbox writers
// put it.
inline std::string from_line(std::string_view sender,
                             std::string_view eol = "\n") {
  return "From " + std::string(sender) + " Thu Dec 10 10:00:00 2026" +
         std::string(eol);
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

// boundary_for returns a boundary that occurs nowhere in |bytes|, and is
// short enough for any reader (RFC 2046 allows 70 characters) whatever the
// bytes hold: growing one letter at a time, it could pass that.
inline std::string boundary_for(std::string_view bytes) {
  std::string b = "=_boundary";
  for (unsigned n = 0; bytes.find(b) != std::string_view::npos; ++n) {
    b = "=_boundary" + std::to_string(n);
  }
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

// One way of wrapping bytes, and where they are to be found again.
struct Wrapping {
  const char* what;
  std::string (*wrap)(const std::string& bytes);
  // The message, counted from 1, whose every part is the bytes.
  std::size_t message;
  recipscan::InputKind kind;
  // The bytes end in a binary part of a mail with LF line ends: a CR that
  // ends them is taken for the start of a CR LF, which belongs to the
  // delimiter after it, and is lost.
  bool lf_binary;
  // The fewest bytes that wrapped this way can be told apart: fewer than
  // four base64 letters are taken for text, and base64 pasted after text
  // needs a line of 40 letters.
  std::size_t min_size = 0;

  // carries reports whether |bytes| wrapped this way can be told apart.
  bool carries(const std::string& bytes) const {
    return bytes.size() >= min_size;
  }
  // unwrapped returns what unwrapping gives back for |bytes|.
  std::string unwrapped(const std::string& bytes) const {
    if (lf_binary && !bytes.empty() && bytes.back() == '\r') {
      return bytes.substr(0, bytes.size() - 1);
    }
    return bytes;
  }
};

inline const Wrapping wrappings[] = {
    {"base64", [](const std::string& b) { return base64(b, 76, "\r\n"); }, 1,
     recipscan::InputKind::base64, false, 3},
    {"base64 pasted into a ticket",
     [](const std::string& b) {
       return "Hello,\r\nplease see the message below.\r\n\r\n" +
              base64(b, 64, "\r\n") + "\r\nThanks, Bob\r\n";
     },
     1, recipscan::InputKind::base64, false, 30},
    {"PEM", [](const std::string& b) { return "text\n" + pem("PKCS7", b); }, 1,
     recipscan::InputKind::pem, false},
    {"S/MIME mail", [](const std::string& b) { return smime_mail(b); }, 1,
     recipscan::InputKind::mail, false},
    {"binary multipart, CR LF",
     [](const std::string& b) { return binary_multipart(b); }, 1,
     recipscan::InputKind::mail, false},
    {"binary multipart, LF",
     [](const std::string& b) { return binary_multipart(b, "\n"); }, 1,
     recipscan::InputKind::mail, true},
    {"S/MIME mail forwarded in base64",
     [](const std::string& b) {
       return "From: Carol <carol@example.org>\r\n"
              "Content-Type: multipart/mixed; boundary=\"_002_\"\r\n\r\n"
              "--_002_\r\nContent-Type: message/rfc822\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" +
              base64(smime_mail(b), 76, "\r\n") + "\r\n--_002_--\r\n";
     },
     1, recipscan::InputKind::mail, false},
    {"S/MIME mail attached as an .eml file",
     [](const std::string& b) {
       return "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
              "Content-Type: application/octet-stream; name=\"sealed.eml\"\n"
              "Content-Transfer-Encoding: base64\n\n" +
              base64(smime_mail(b, "\n")) + "--b--\n";
     },
     1, recipscan::InputKind::mail, false},
    {"mailbox",
     [](const std::string& b) {
       return from_line("a") + "Subject: plain\n\ntext\n\n" + from_line("b") +
              mbox_quote(binary_multipart(b, "\n")) + "\n" + from_line("c") +
              smime_mail(b, "\n") + "\n";
     },
     2, recipscan::InputKind::mbox, true},
};

// pad_past_window returns |input|, of the kind |kind|, with bytes put near
// its start that take the rest past a sniff window of |window| bytes and
// change nothing reported, except that a binary or base64 input's part gains
// |part_prefix| in front. It returns nothing for an empty input and for a
// mailbox of one line.
inline std::optional<std::string> pad_past_window(recipscan::InputKind kind,
                                                  const std::string& input,
                                                  std::size_t window,
                                                  std::string& part_prefix) {
  using recipscan::InputKind;
  part_prefix.clear();
  if (input.empty()) return std::nullopt;
  const std::size_t bom = input.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::string filler;
  switch (kind) {
    case InputKind::binary:
      // Still a binary message: a SEQUENCE of indefinite length.
      part_prefix = "\x30\x80" + std::string(window, '\0');
      return part_prefix + input;
    case InputKind::base64: {
      // Lines of 'A' as wide as the line of base64 that starts the block,
      // put before it, keep the block's shape, where the block starts there
      // both in the input and padded: after nothing, in an input that is
      // base64 alone (as far as the sniff window shows) or whose first line
      // could start a block after text; or after lines of plain text, at a
      // line that could.
      // Lines are judged by the decoder's own rule (Base64Lines::shape and
      // can_start), so that the padding agrees with it.
      using recipscan::unwrap_detail::Base64Lines;
      const auto shape_at = [&](std::size_t at, std::size_t nl) {
        // A line longer than the decoder's line buffer is judged by its
        // start, as the decoder judges it.
        const std::size_t judged =
            std::min(nl - at, Base64Lines::line_capacity);
        return Base64Lines::shape(
            reinterpret_cast<const std::uint8_t*>(input.data()) + at, judged);
      };
      const std::size_t seen = std::min(input.size(), window);
      bool pure = true;
      for (std::size_t i = bom; i < seen; ++i) {
        const auto c = static_cast<std::uint8_t>(input[i]);
        pure = pure && (recipscan::util::base64_classes[c] < 64 || c == '=' ||
                        c == ' ' || c == '\t' || c == '\r' || c == '\n');
      }
      std::size_t at = bom;
      while (at < input.size()) {
        std::size_t nl = input.find('\n', at);
        if (nl == std::string::npos) nl = input.size();
        const Base64Lines::Shape s = shape_at(at, nl);
        // Text may come before the block unless the window is base64 alone
        // (as the sniffer tells it, which the window may not show: the
        // first other line of base64 stops the padding); a checksum never
        // starts it and is passed over.
        if (!s.text && s.letters != 0 && !s.hex) {
          if (!Base64Lines::can_start(s, !pure) || s.letters % 4 != 0) {
            return std::nullopt;
          }
          // Filler of whole quanta keeps the block's decoding as it was.
          std::size_t lines = 0;
          while (filler.size() < window) {
            filler += std::string(s.letters, 'A') + "\n";
            ++lines;
          }
          part_prefix = std::string(lines * s.letters / 4 * 3, '\0');
          return input.substr(0, at) + filler + input.substr(at);
        }
        at = nl + 1;
      }
      return std::nullopt;
    }
    case InputKind::pem:
      while (filler.size() < window) filler += std::string(64, 'A') + "\n";
      return input.substr(0, bom) + "-----BEGIN FILLER-----\n" + filler +
             "-----END FILLER-----\n" + input.substr(bom);
    case InputKind::mail:
    case InputKind::mbox: {
      // Header fields that report nothing, after the first field.
      std::size_t first = input.find('\n');
      if (first == std::string::npos) {
        if (kind == InputKind::mbox) return std::nullopt;
        first = bom;
      } else {
        ++first;
        while (first < input.size() &&
               (input[first] == ' ' || input[first] == '\t')) {
          const std::size_t nl = input.find('\n', first);
          first = nl == std::string::npos ? input.size() : nl + 1;
        }
      }
      // A first field that ends the input unterminated is ended first, so
      // that the filler does not run on in it.
      if (first == input.size() && input.back() != '\n') filler = "\n";
      while (filler.size() < window) {
        filler += "X-Filler: " + std::string(54, 'f') + "\n";
      }
      return input.substr(0, first) + filler + input.substr(first);
    }
    case InputKind::msg:
    case InputKind::certificate:
    case InputKind::pkcs12:
    case InputKind::other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_UNWRAP_WRAP_H
