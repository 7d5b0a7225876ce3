// SPDX-License-Identifier: MIT
// The certificate file reader: the kind of file told from its first byte,
// DER objects framed by their headers as they stream in, PEM armour read line
// by line with a strict base64 of its own (the alphabet is util/base64.h's),
// and PKCS #7 bundles walked through the DER cursor, read as BER, down to
// their certificates.
#include "certs/certificate.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "der/cursor.h"
#include "der/oids.h"
#include "util/base64.h"

namespace recipscan::certs {
namespace {

using namespace recipscan::der;

#define RETURN_IF_ERROR(expr)                     \
  do {                                            \
    const ReadError error_ = (expr);              \
    if (error_ != ReadError::none) return error_; \
  } while (false)

// next_ber reads the next element of |in|, in BER, into |out|, and says why
// it could not.
ReadError next_ber(Cursor& in, Element& out) {
  return in.next(out, Rules::ber) ? ReadError::none
                                  : read_error(in, Rules::ber);
}

// expect_ber reads the next element of |in|, in BER, into |out|; its tag
// must be |tag|.
ReadError expect_ber(Cursor& in, std::uint8_t tag, Element& out) {
  RETURN_IF_ERROR(next_ber(in, out));
  return out.tag == tag ? ReadError::none : ReadError::malformed;
}

}  // namespace

CertificateReader::CertificateReader(CertificateListener& listener)
    : listener_(listener),
      storage_(new std::uint8_t[object_capacity]),
      buffer_(std::span<std::uint8_t>(storage_.get(), object_capacity)) {}

CertificateReader::~CertificateReader() = default;

void CertificateReader::fail(ReadError error) {
  if (mode_ == Mode::failed) return;
  mode_ = Mode::failed;
  error_ = error;
}

bool CertificateReader::feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return mode_ != Mode::failed;
  if (mode_ == Mode::start)
    mode_ = bytes[0] == tag_sequence ? Mode::der : Mode::pem;
  if (mode_ == Mode::der) {
    feed_der(bytes);
  } else {
    for (std::size_t i = 0; i < bytes.size() && mode_ == Mode::pem; ++i) {
      feed_pem(bytes[i]);
    }
  }
  return mode_ != Mode::failed;
}

void CertificateReader::feed_ber(std::span<const std::uint8_t> bytes) {
  if (!buffer_.append(bytes)) fail(ReadError::too_large);
}

void CertificateReader::feed_der(std::span<const std::uint8_t> bytes) {
  if (ber_file_) {
    feed_ber(bytes);
    return;
  }
  Cursor in(bytes);
  while (!in.empty() && mode_ == Mode::der) {
    if (need_ == 0) {
      // The header, a byte at a time, until the cursor reads it whole.
      std::uint8_t b = 0;
      in.get_u8(b);
      if (buffer_.empty() && b != tag_sequence) {
        fail(ReadError::malformed);
        return;
      }
      buffer_.push(b);  // a header is far shorter than the buffer
      Cursor held(buffer_.bytes());
      Header header;
      if (!held.get_header(header, Rules::ber)) {
        // Wait for the rest of the header, unless it fails whatever the
        // rest: read with its missing bytes supplied as zeros.
        std::array<std::uint8_t, Cursor::max_header_size> padded{};
        std::copy_n(buffer_.data(), std::min(buffer_.size(), padded.size()),
                    padded.begin());
        if (Cursor(padded).get_header(header, Rules::ber)) continue;
        fail(ReadError::malformed);
        return;
      }
      if (header.indefinite) {
        // NSS writes PKCS #12 files in BER: say what the file is without
        // reading it.
        constexpr std::size_t version_size = 3;  // INTEGER 3
        if (held.size() < version_size) continue;
        Element version;
        if (held.get(tag_integer, version) && version.contents.size() == 1 &&
            version.contents[0] == 3) {
          fail(ReadError::pkcs12);
          return;
        }
        // Its .p7c files too: the file is kept whole, and read at its end.
        ber_file_ = true;
        feed_ber(in.rest());
        return;
      }
      if (header.length > buffer_.room()) {
        fail(ReadError::too_large);
        return;
      }
      need_ = buffer_.size() + header.length;
    } else {
      Bytes piece;
      in.take(std::min(need_ - buffer_.size(), in.size()), piece);
      buffer_.append(piece);  // no more than need_, checked to fit
    }
    if (buffer_.size() == need_) {
      object(buffer_.bytes(), false);
      buffer_.clear();
      need_ = 0;
    }
  }
}

void CertificateReader::feed_pem(std::uint8_t c) {
  if (c == '\n') {
    if (line_kind_ == Line::outside) {
      end_outside_line();
    } else if (line_kind_ == Line::end) {
      end_end_line();
    }
    line_.clear();
    line_long_ = false;
    line_start_ = true;
    if (!label_.empty() && mode_ == Mode::pem) {
      line_kind_ = Line::base64;
    } else {
      line_kind_ = Line::outside;
    }
    return;
  }
  if (line_kind_ == Line::base64) {
    if (line_start_ && c == '-') {
      line_kind_ = Line::end;
    } else {
      line_start_ = false;
      if (c != ' ' && c != '\t' && c != '\r') base64(c);
      return;
    }
  }
  line_start_ = false;
  if (!line_.push(static_cast<char>(c))) line_long_ = true;
}

namespace {

// trimmed returns |line| without a byte order mark and white space around it.
std::string_view trimmed(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

constexpr std::string_view known_labels[] = {
    "CERTIFICATE", "X509 CERTIFICATE",    "TRUSTED CERTIFICATE",
    "PKCS7",       "PKCS #7 SIGNED DATA", "CMS"};

}  // namespace

void CertificateReader::end_outside_line() {
  if (line_long_) return;
  std::string_view line = trimmed(line_.text());
  constexpr std::string_view begin = "-----BEGIN ";
  constexpr std::string_view dashes = "-----";
  if (!line.starts_with(begin) || !line.ends_with(dashes) ||
      line.size() < begin.size() + dashes.size()) {
    return;
  }
  line.remove_prefix(begin.size());
  line.remove_suffix(dashes.size());
  if (std::find(std::begin(known_labels), std::end(known_labels), line) ==
      std::end(known_labels)) {
    return;
  }
  label_.clear();
  label_.append(line);  // a known label, shorter than the line
  buffer_.clear();
  quad_ = 0;
  quad_size_ = 0;
  pad_ = 0;
  closed_ = false;
}

void CertificateReader::end_end_line() {
  std::string_view line = trimmed(line_.text());
  const std::string_view label = label_.text();
  if (line_long_ || !line.starts_with("-----END ") ||
      line.substr(9) != std::string(label) + "-----") {
    fail(ReadError::bad_base64);
    return;
  }
  if (quad_size_ != 0) {
    fail(ReadError::bad_base64);
    return;
  }
  label_.clear();
  const bool trusted = label == "TRUSTED CERTIFICATE";
  object(buffer_.bytes(), trusted);
  buffer_.clear();
}

void CertificateReader::base64(std::uint8_t c) {
  // The armour is strict: only the alphabet and '=' (blanks are passed over
  // before this).
  const std::uint8_t cls = util::base64_classes[c];
  if (cls >= 64 && cls != util::base64_class::pad) {
    fail(ReadError::bad_base64);
    return;
  }
  const int value = cls < 64 ? cls : -1;
  // '=' may only end a group of at least two characters, and nothing may
  // follow a group that it ended.
  if (closed_ || (value < 0 && quad_size_ < 2) || (value >= 0 && pad_ > 0)) {
    fail(ReadError::bad_base64);
    return;
  }
  quad_ = quad_ << 6 | static_cast<std::uint32_t>(value < 0 ? 0 : value);
  if (value < 0) ++pad_;
  if (++quad_size_ < 4) return;
  const std::size_t count = 3u - pad_;
  const std::uint8_t out[3] = {static_cast<std::uint8_t>(quad_ >> 16),
                               static_cast<std::uint8_t>(quad_ >> 8),
                               static_cast<std::uint8_t>(quad_)};
  if (!buffer_.append(out, count)) {
    fail(ReadError::too_large);
    return;
  }
  closed_ = pad_ > 0;
  quad_ = 0;
  quad_size_ = 0;
  pad_ = 0;
}

void CertificateReader::certificate(std::span<const std::uint8_t> der) {
  Certificate cert;
  const ReadError error = parse_certificate(der, text_, cert);
  if (error != ReadError::none) {
    fail(error);
    return;
  }
  listener_.certificate(cert);
}

void CertificateReader::object(std::span<const std::uint8_t> der,
                               bool trailing_allowed) {
  any_ = true;
  const ReadError error = walk_object(der, trailing_allowed);
  if (error != ReadError::none) fail(error);
}

namespace {

// carries_content tells whether the encapsulated content info |encapsulated|
// (its value) holds content bytes. NSS writes certificate-only PKCS #7 with an
// empty content octet string, which counts as none.
bool carries_content(std::span<const std::uint8_t> encapsulated) {
  Cursor fields(encapsulated);
  Element field;
  if (next_ber(fields, field) != ReadError::none || fields.empty())
    return false;
  if (next_ber(fields, field) != ReadError::none) return true;
  Cursor explicit_content(field.contents);
  Element octets;
  if (next_ber(explicit_content, octets) != ReadError::none) return true;
  if (octets.tag == tag_octet_string) return !octets.contents.empty();
  // A constructed octet string: content where any of its pieces has bytes.
  Cursor pieces(octets.contents);
  while (!pieces.empty()) {
    Element piece;
    if (next_ber(pieces, piece) != ReadError::none) return true;
    if (!piece.contents.empty()) return true;
  }
  return false;
}

}  // namespace

ReadError CertificateReader::walk_object(std::span<const std::uint8_t> der,
                                         bool trailing_allowed) {
  Cursor top(der);
  Element whole;
  Element first;
  RETURN_IF_ERROR(expect_ber(top, tag_sequence, whole));
  if (!top.empty() && !trailing_allowed) return ReadError::malformed;
  Cursor parts(whole.contents);
  RETURN_IF_ERROR(next_ber(parts, first));
  if (first.tag == tag_sequence) {  // a certificate's signed part
    certificate(whole.whole);
    return ReadError::none;
  }
  if (first.tag == tag_integer && first.contents.size() == 1 &&
      first.contents[0] == 3) {
    return ReadError::pkcs12;  // PFX: version 3, then the content
  }
  if (first.tag != tag_oid || !equal(first.contents, oid_signed_data)) {
    return ReadError::not_certificate;
  }
  // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
  // encapContentInfo, [0] IMPLICIT certificates OPTIONAL, ... } }.
  Element content;
  Element signed_data;
  Element field;
  RETURN_IF_ERROR(expect_ber(parts, context(0, true), content));
  if (!parts.empty()) return ReadError::malformed;
  Cursor outer(content.contents);
  RETURN_IF_ERROR(expect_ber(outer, tag_sequence, signed_data));
  if (!outer.empty()) return ReadError::malformed;
  Cursor fields(signed_data.contents);
  RETURN_IF_ERROR(expect_ber(fields, tag_integer, field));
  RETURN_IF_ERROR(expect_ber(fields, tag_set, field));
  RETURN_IF_ERROR(expect_ber(fields, tag_sequence, field));
  // Signed data that carries content is a signed message, whose certificates
  // are the signer's chain, not a bundle someone exported.
  if (carries_content(field.contents)) return ReadError::not_certificate;
  if (fields.empty() || fields.peek_tag() != context(0, true))
    return ReadError::none;
  RETURN_IF_ERROR(next_ber(fields, field));
  // So is one with signers, though its content is elsewhere: a mail's
  // detached signature (smime.p7s). The signer infos come last, after the
  // certificates and any CRLs.
  if (!fields.empty() && fields.peek_tag() == context(1, true)) {
    Element crls;
    RETURN_IF_ERROR(next_ber(fields, crls));
  }
  if (!fields.empty()) {
    Element signers;
    RETURN_IF_ERROR(expect_ber(fields, tag_set, signers));
    if (!signers.contents.empty()) return ReadError::not_certificate;
  }
  Cursor certificates(field.contents);
  while (!certificates.empty() && mode_ != Mode::failed) {
    Element choice;
    RETURN_IF_ERROR(next_ber(certificates, choice));
    // The other choices are attribute and other certificates: skipped.
    if (choice.tag == tag_sequence) certificate(choice.whole);
  }
  return ReadError::none;
}

ReadError CertificateReader::finish() {
  const ReadError error = end_of_file();
  buffer_.clear();
  need_ = 0;
  ber_file_ = false;
  mode_ = Mode::start;
  error_ = ReadError::none;
  any_ = false;
  line_.clear();
  line_long_ = false;
  line_kind_ = Line::outside;
  line_start_ = true;
  label_.clear();
  quad_ = 0;
  quad_size_ = 0;
  pad_ = 0;
  closed_ = false;
  return error;
}

void CertificateReader::read_ber_file() {
  Cursor objects(buffer_.bytes());
  while (!objects.empty() && mode_ != Mode::failed) {
    Element next;
    const ReadError error = objects.peek_tag() == tag_sequence
                                ? next_ber(objects, next)
                                : ReadError::malformed;
    if (error != ReadError::none) {
      fail(error);
      return;
    }
    object(next.whole, false);
  }
}

ReadError CertificateReader::end_of_file() {
  switch (mode_) {
    case Mode::failed:
      return error_;
    case Mode::start:
      return ReadError::empty;
    case Mode::der:
      if (ber_file_) read_ber_file();
      if (mode_ == Mode::failed) return error_;
      return !buffer_.empty() && !ber_file_ ? ReadError::unterminated
                                            : ReadError::none;
    case Mode::pem:
      if (!line_start_) feed_pem('\n');
      if (mode_ == Mode::failed) return error_;
      if (!label_.empty()) return ReadError::unterminated;
      return any_ ? ReadError::none : ReadError::no_certificate;
  }
  return error_;
}

ReadError read_certificates(std::span<const std::uint8_t> file,
                            CertificateListener& listener) {
  CertificateReader reader(listener);
  reader.feed(file);
  return reader.finish();
}

}  // namespace recipscan::certs
