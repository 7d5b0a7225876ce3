// SPDX-License-Identifier: MIT
#include "unwrap/sniff.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "der/cursor.h"
#include "der/oids.h"
#include "unwrap/text.h"
#include "util/bounded_builder.h"

namespace recipscan::unwrap_detail {
namespace {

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

// A line of the window: [begin, begin + size), CR excluded; complete if its
// LF is in the window.
struct Line {
  const std::uint8_t* begin;
  std::size_t size;
  bool complete;
};

// next_line reads the line at |at| of the |size| bytes at |p| and moves |at|
// past it.
Line next_line(const std::uint8_t* p, std::size_t size, std::size_t& at) {
  const void* nl = std::memchr(p + at, '\n', size - at);
  const std::size_t end =
      nl != nullptr
          ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - p)
          : size;
  Line line{p + at, end - at, nl != nullptr};
  if (line.complete && line.size != 0 && line.begin[line.size - 1] == '\r') {
    --line.size;
  }
  at = end + 1;
  return line;
}

// looks_like_mail reports whether the window starts a mail header: a field
// line, then field lines and continuation lines up to a blank line or the end
// of the window.
bool looks_like_mail(const std::uint8_t* p, std::size_t size) {
  std::size_t at = 0;
  bool first = true;
  while (at < size) {
    const Line line = next_line(p, size, at);
    if (line.size == 0 && line.complete) return !first;
    // The window may end between the CR and the LF of the blank line.
    if (!line.complete && line.size == 1 && line.begin[0] == '\r') {
      return !first;
    }
    if (is_blank(line.begin[0])) {
      if (first) return false;
    } else if (!field_line(line.begin, line.size, line.complete, first)) {
      return false;
    }
    first = false;
  }
  return !first;
}

bool all_text(const std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!is_text(p[i])) return false;
  }
  return true;
}

// Each of these reports whether a window starts as a kind of DER file does.
// The start of a window is read as BER, headers only where the contents may
// lie past the window's end.

// certificate_start: a certificate, SEQUENCE { SEQUENCE (the TBS part) {
// [0] { INTEGER } or INTEGER (the serial) ...
bool certificate_start(const recipscan::der::Bytes window) {
  using namespace recipscan::der;
  Cursor in(window);
  Header header;
  Header first;
  if (in.get_header(header, Rules::ber) && header.tag == tag_sequence &&
      in.get_header(header, Rules::ber) && header.tag == tag_sequence &&
      in.get_header(first, Rules::ber)) {
    Header version;
    if (first.tag == context(0, true) && in.get_header(version) &&
        version.tag == tag_integer) {
      return true;
    }
    if (first.tag == tag_integer && first.length != 0 && first.length < 0x80 &&
        !in.empty()) {
      return true;
    }
  }
  return false;
}

// pfx_start: a PFX, SEQUENCE { INTEGER 3, SEQUENCE { OID data ...
bool pfx_start(const recipscan::der::Bytes window) {
  using namespace recipscan::der;
  Cursor in(window);
  Header header;
  Element version;
  Element type;
  return in.get_header(header, Rules::ber) && header.tag == tag_sequence &&
         in.get(tag_integer, version) && version.contents.size() == 1 &&
         version.contents[0] == 3 && in.get_header(header, Rules::ber) &&
         header.tag == tag_sequence && in.get(tag_oid, type) &&
         equal(type.contents, oid_data);
}

// certificates_only_start: certificates only, SEQUENCE { OID signed data,
// [0] { SEQUENCE { INTEGER version, SET {} (no digest algorithms: no
// signers), SEQUENCE { OID } (no content) ...
bool certificates_only_start(const recipscan::der::Bytes window) {
  using namespace recipscan::der;
  Cursor in(window);
  Header header;
  Element element;
  Header algorithms;
  Header encap;
  if (in.get_header(header, Rules::ber) && header.tag == tag_sequence &&
      in.get(tag_oid, element) && equal(element.contents, oid_signed_data) &&
      in.get_header(header, Rules::ber) && header.tag == context(0, true) &&
      in.get_header(header, Rules::ber) && header.tag == tag_sequence &&
      in.get(tag_integer, element) && in.get_header(algorithms, Rules::ber) &&
      algorithms.tag == tag_set && !algorithms.indefinite &&
      algorithms.length == 0 && in.get_header(encap, Rules::ber) &&
      encap.tag == tag_sequence) {
    const std::size_t before_type = in.size();
    if (in.get(tag_oid, element)) {
      Bytes end;
      const bool no_content =
          encap.indefinite ? in.take(2, end) && end[0] == 0 && end[1] == 0
                           : encap.length == before_type - in.size();
      if (no_content) return true;
    }
  }
  return false;
}

}  // namespace

InputKind der_kind(const std::uint8_t* der, std::size_t size) {
  const recipscan::der::Bytes window(der, size);
  if (certificate_start(window)) return InputKind::certificate;
  if (pfx_start(window)) return InputKind::pkcs12;
  if (certificates_only_start(window)) return InputKind::certificate;
  return InputKind::binary;
}

namespace {

// decode_pem_start decodes the start of the PEM block whose base64 lines
// begin at |at| in the |size| bytes at |p| into |out|, as much as fits.
// Armour header lines are passed over.
void decode_pem_start(const std::uint8_t* p, std::size_t size, std::size_t at,
                      BoundedSpan<std::uint8_t>& out) {
  std::uint32_t bits = 0;
  int count = 0;
  while (at < size && !out.full()) {
    const Line line = next_line(p, size, at);
    if (line.size != 0 && line.begin[0] == '-') break;
    if (std::memchr(line.begin, ':', line.size) != nullptr) continue;
    for (std::size_t i = 0; i < line.size && !out.full(); ++i) {
      const std::uint8_t v = base64_classes[line.begin[i]];
      if (v >= 64) continue;
      bits = bits << 6 | v;
      count += 6;
      if (count >= 8) {
        count -= 8;
        out.push(static_cast<std::uint8_t>(bits >> count));
      }
    }
  }
}

// What the PEM labels in the window say.
struct PemLabels {
  bool message = false;      // PKCS #7 or CMS, not certificates only
  bool certificate = false;  // a certificate or certificates only
  bool pgp = false;
  bool other = false;
};

// pem_labels reads the "-----BEGIN " lines of the window, with nothing but
// text before them.
PemLabels pem_labels(const std::uint8_t* p, std::size_t size) {
  PemLabels labels;
  std::size_t at = 0;
  while (at < size) {
    const Line line = next_line(p, size, at);
    if (!all_text(line.begin, line.size)) break;
    constexpr std::string_view begin = "-----BEGIN ";
    if (!starts_with(line.begin, line.size, begin)) continue;
    std::string_view label(reinterpret_cast<const char*>(line.begin),
                           line.size);
    label.remove_prefix(begin.size());
    const std::size_t dashes = label.find("-----");
    if (dashes == std::string_view::npos) {
      // Cut off by the window: what there is of it.
      if (line.complete) continue;
    } else {
      label = label.substr(0, dashes);
    }
    if (label == "PKCS7" || label == "CMS" || label.starts_with("PKCS7 ") ||
        label.starts_with("PKCS #7") || label.starts_with("CMS ")) {
      BoundedBuilder<128> der;
      decode_pem_start(p, size, line.complete ? at : size, der);
      // The label says what the block holds: a message, unless it is the
      // certificates-only signed data a .p7b holds, whatever its content's
      // start looks like.
      if (!der.empty() && certificates_only_start(der.bytes())) {
        labels.certificate = true;
      } else {
        labels.message = true;
      }
    } else if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" ||
               label == "TRUSTED CERTIFICATE") {
      labels.certificate = true;
    } else if (label.starts_with("PGP ")) {
      labels.pgp = true;
    } else {
      labels.other = true;
    }
  }
  return labels;
}

// looks_like_base64 reports whether the window is nothing but the base64
// alphabet, '=' and whitespace, with at least one whole quantum.
bool looks_like_base64(const std::uint8_t* p, std::size_t size) {
  std::size_t letters = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t v = base64_classes[p[i]];
    if (v < 64) {
      ++letters;
    } else if (v != base64_class::pad && p[i] != ' ' && p[i] != '\t' &&
               p[i] != '\r' && p[i] != '\n') {
      return false;
    }
  }
  return letters >= 4;
}

// looks_like_pasted_base64 reports whether the window, all text, holds a
// line that starts a block of base64 after text (a help-desk ticket with the
// message pasted in), by the block reader's own rule.
bool looks_like_pasted_base64(const std::uint8_t* p, std::size_t size) {
  if (!all_text(p, size)) return false;
  std::size_t at = 0;
  while (at < size) {
    const Line line = next_line(p, size, at);
    // A line longer than the reader's buffer is judged by its start.
    const std::size_t judged = line.size < Base64Lines::line_capacity
                                   ? line.size
                                   : Base64Lines::line_capacity;
    if (Base64Lines::can_start(Base64Lines::shape(line.begin, judged), true)) {
      return true;
    }
  }
  return false;
}

constexpr std::uint8_t compound_file[] = {0xD0, 0xCF, 0x11, 0xE0,
                                          0xA1, 0xB1, 0x1A, 0xE1};

bool has(const std::uint8_t* p, std::size_t size, const void* magic,
         std::size_t n, std::size_t at = 0) {
  return size >= at + n && std::memcmp(p + at, magic, n) == 0;
}

// zip_type tells an Office document from another ZIP archive by the folder
// its parts are in, whichever the |size| bytes at |p| name first.
FileType zip_type(const std::uint8_t* p, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(p), size);
  FileType type = FileType::zip;
  std::size_t first = std::string_view::npos;
  for (const auto& [folder, office] :
       {std::pair<std::string_view, FileType>{"word/", FileType::word},
        {"xl/", FileType::excel},
        {"ppt/", FileType::powerpoint}}) {
    const std::size_t at = text.find(folder);
    if (at < first) {
      first = at;
      type = office;
    }
  }
  return type;
}

// signature_type names a file by its signature, or returns unknown.
FileType signature_type(const std::uint8_t* p, std::size_t size) {
  if (has(p, size, "PK\x03\x04", 4) || has(p, size, "PK\x05\x06", 4)) {
    return zip_type(p, size);
  }
  if (has(p, size, "%PDF-", 5)) return FileType::pdf;
  if (has(p, size, "\x89PNG\r\n\x1A\n", 8) || has(p, size, "\xFF\xD8\xFF", 3) ||
      has(p, size, "GIF87a", 6) || has(p, size, "GIF89a", 6) ||
      (has(p, size, "RIFF", 4) && has(p, size, "WEBP", 4, 8)) ||
      // BMP: "BM", the file size, then four reserved zero bytes.
      (has(p, size, "BM", 2) && has(p, size, "\0\0\0\0", 4, 6))) {
    return FileType::image;
  }
  return FileType::unknown;
}

}  // namespace

Sniffed sniff(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {InputKind::other, FileType::empty};
  if (has(data, size, compound_file, sizeof compound_file)) {
    return {InputKind::msg};
  }
  const FileType signature = signature_type(data, size);
  if (signature != FileType::unknown) return {InputKind::other, signature};

  const std::size_t bom = starts_with(data, size, "\xEF\xBB\xBF") ? 3 : 0;
  const std::uint8_t* p = data + bom;
  const std::size_t n = size - bom;
  if (n == 0) return {InputKind::other, FileType::text};
  if (starts_with(p, n, "From ")) return {InputKind::mbox, {}, bom};
  if (looks_like_mail(p, n)) return {InputKind::mail, {}, bom};
  const PemLabels labels = pem_labels(p, n);
  if (labels.message) return {InputKind::pem, {}, bom};
  if (labels.certificate) return {InputKind::certificate};
  if (labels.pgp) return {InputKind::other, FileType::pgp};
  if (labels.other) return {InputKind::pem, {}, bom};
  if (looks_like_base64(p, n)) return {InputKind::base64, {}, bom};
  if (looks_like_pasted_base64(p, n)) {
    return {InputKind::base64, {}, bom, true};
  }
  // DER: a SEQUENCE. A message cut short is still a message.
  if (data[0] == 0x30) {
    const InputKind kind = der_kind(data, size);
    return {kind};
  }
  if (all_text(p, n)) return {InputKind::other, FileType::text};
  return {InputKind::other, FileType::unknown};
}

}  // namespace recipscan::unwrap_detail
