// SPDX-License-Identifier: MIT
// The certificate reader. Every structure is walked by a fixed schema, one
// level at a time, with no recursion; each length is checked against what
// encloses it before anything is read.
#include "certs/certificate.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "certs/der.h"
#include "der/oids.h"
#include "util/civil_date.h"
#include "util/utf8.h"

namespace recipscan::certs {
namespace {

using namespace der;

// The other DER tags used here.
constexpr std::uint8_t tag_boolean = 0x01;
constexpr std::uint8_t tag_bit_string = 0x03;
constexpr std::uint8_t tag_utf8 = 0x0C;
constexpr std::uint8_t tag_printable = 0x13;
constexpr std::uint8_t tag_teletex = 0x14;
constexpr std::uint8_t tag_ia5 = 0x16;
constexpr std::uint8_t tag_utc_time = 0x17;
constexpr std::uint8_t tag_generalized_time = 0x18;
constexpr std::uint8_t tag_universal = 0x1C;
constexpr std::uint8_t tag_bmp = 0x1E;
constexpr std::uint8_t tag_context0 = 0xA0;  // [0], constructed
constexpr std::uint8_t tag_context3 = 0xA3;
constexpr std::uint8_t tag_issuer_uid = 0x81;  // [1] IMPLICIT BIT STRING
constexpr std::uint8_t tag_subject_uid = 0x82;
constexpr std::uint8_t tag_rfc822_name = 0x81;  // in GeneralName

// Object identifiers, their contents bytes.
using recipscan::der::oid_signed_data;
constexpr std::uint8_t oid_email[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                      0x0D, 0x01, 0x09, 0x01};
constexpr std::uint8_t oid_key_usage[] = {0x55, 0x1D, 0x0F};
constexpr std::uint8_t oid_subject_alt_name[] = {0x55, 0x1D, 0x11};
constexpr std::uint8_t oid_subject_key_id[] = {0x55, 0x1D, 0x0E};
constexpr std::uint8_t oid_common_name[] = {0x55, 0x04, 0x03};

struct Tlv {
  std::uint8_t tag = 0;
  Bytes value;  // the contents
  Bytes whole;  // tag, length and contents
};

// Der reads the TLVs of one level, in order: single-byte tags, definite
// lengths of at most four bytes, each inside what is left.
class Der {
 public:
  // With |ber|, a constructed value may have an indefinite length, as NSS
  // writes PKCS #7 containers; never inside a certificate, which is DER.
  explicit Der(Bytes bytes, bool ber = false) : rest_(bytes), ber_(ber) {}
  bool empty() const { return rest_.empty(); }
  std::uint8_t peek() const { return rest_[0]; }

  // next reads the next TLV into |tlv|; see the class comment.
  ReadError next(Tlv& tlv) {
    if (rest_.size() < 2) return ReadError::malformed;
    const std::uint8_t tag = rest_[0];
    if ((tag & 0x1F) == 0x1F) return ReadError::malformed;
    std::size_t header = 2;
    std::uint64_t length = rest_[1];
    if (length == 0x80) {
      if (!ber_ || (tag & 0x20) == 0) return ReadError::indefinite;
      const std::size_t end = indefinite_end();
      if (end == 0) return ReadError::malformed;
      tlv.tag = tag;
      tlv.whole = rest_.first(end);
      tlv.value = rest_.subspan(2, end - 4);
      rest_ = rest_.subspan(end);
      return ReadError::none;
    }
    if (length > 0x80) {
      const std::size_t count = length & 0x7F;
      if (count > 4 || rest_.size() < 2 + count) return ReadError::malformed;
      length = 0;
      for (std::size_t i = 0; i < count; ++i)
        length = length << 8 | rest_[2 + i];
      header += count;
    }
    if (length > rest_.size() - header) return ReadError::malformed;
    tlv.tag = tag;
    tlv.whole = rest_.first(header + static_cast<std::size_t>(length));
    tlv.value = rest_.subspan(header, static_cast<std::size_t>(length));
    rest_ = rest_.subspan(header + static_cast<std::size_t>(length));
    return ReadError::none;
  }

  // expect reads the next TLV into |tlv| and requires its tag to be |tag|.
  ReadError expect(std::uint8_t tag, Tlv& tlv) {
    const ReadError error = next(tlv);
    if (error != ReadError::none) return error;
    return tlv.tag == tag ? ReadError::none : ReadError::malformed;
  }

 private:
  // The deepest nesting of indefinite lengths read.
  static constexpr std::size_t max_depth = 16;

  // indefinite_end returns the size of the value of indefinite length at the
  // start of what is left, through the end-of-contents octets that close it,
  // or 0 if they are missing. One pass, without recursion: only the depth of
  // indefinite lengths is counted, since a definite one is skipped whole.
  std::size_t indefinite_end() const {
    std::size_t at = 2;
    std::size_t depth = 1;
    while (rest_.size() - at >= 2) {
      const std::uint8_t tag = rest_[at];
      std::uint64_t length = rest_[at + 1];
      at += 2;
      if (tag == 0 && length == 0) {
        if (--depth == 0) return at;
        continue;
      }
      if ((tag & 0x1F) == 0x1F) return 0;
      if (length == 0x80) {
        if ((tag & 0x20) == 0 || ++depth > max_depth) return 0;
        continue;
      }
      if (length > 0x80) {
        const std::size_t count = length & 0x7F;
        if (count > 4 || rest_.size() - at < count) return 0;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
          length = length << 8 | rest_[at + i];
        }
        at += count;
      }
      if (length > rest_.size() - at) return 0;
      at += static_cast<std::size_t>(length);
    }
    return 0;
  }

  Bytes rest_;
  bool ber_;
};

#define RETURN_IF_ERROR(expr)                     \
  do {                                            \
    const ReadError error_ = (expr);              \
    if (error_ != ReadError::none) return error_; \
  } while (false)

StringType string_type(std::uint8_t tag) {
  switch (tag) {
    case tag_printable:
      return StringType::printable;
    case tag_utf8:
      return StringType::utf8;
    case tag_bmp:
      return StringType::bmp;
    case tag_teletex:
      return StringType::teletex;
    case tag_ia5:
      return StringType::ia5;
    case tag_universal:
      return StringType::universal;
    default:
      return StringType::other;
  }
}

// TextOut writes UTF-8 into a fixed buffer, cutting at a character boundary
// and ending in "..." when the text does not fit.
class TextOut {
 public:
  TextOut(char* data, std::size_t capacity)
      : data_(data), capacity_(capacity) {}

  // put appends the code point |c|, or U+FFFD for a control character, a
  // surrogate or a value past U+10FFFF.
  void put(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) ||
        c > 0x10FFFF) {
      c = 0xFFFD;
    }
    char bytes[util::utf8_max_bytes];
    append(bytes, util::encode_utf8(c, bytes));
  }

  void put(std::string_view ascii) {
    for (char c : ascii)
      put(static_cast<char32_t>(static_cast<unsigned char>(c)));
  }

  // put_value appends a name value of type |tag|, decoded.
  void put_value(std::uint8_t tag, Bytes value) {
    switch (tag) {
      case tag_utf8:
        put_utf8(value);
        return;
      case tag_bmp:
      case tag_universal:
        put_wide(value, tag == tag_bmp ? 2 : 4);
        return;
      case tag_teletex:  // Latin-1, as T.61 strings are written in practice
        for (std::uint8_t b : value) put(b);
        return;
      default:
        for (std::uint8_t b : value)
          put(b < 0x80 ? char32_t{b} : char32_t{0xFFFD});
        return;
    }
  }

  std::string_view view() const { return {data_, size_}; }

 private:
  void append(const char* bytes, std::size_t n) {
    if (cut_) return;
    if (size_ + n > capacity_ - 3) {
      cut_ = true;
      std::memcpy(data_ + size_, "...", 3);
      size_ += 3;
      return;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
  }

  void put_utf8(Bytes value) {
    std::size_t i = 0;
    while (i < value.size()) {
      const std::uint8_t b = value[i];
      std::size_t n = 0;
      char32_t c = 0;
      if (b < 0x80) {
        n = 1, c = b;
      } else if (b >= 0xC2 && b < 0xE0) {
        n = 2, c = b & 0x1Fu;
      } else if (b >= 0xE0 && b < 0xF0) {
        n = 3, c = b & 0x0Fu;
      } else if (b >= 0xF0 && b < 0xF5) {
        n = 4, c = b & 0x07u;
      }
      bool ok = n != 0 && i + n <= value.size();
      for (std::size_t k = 1; ok && k < n; ++k) {
        ok = (value[i + k] & 0xC0) == 0x80;
        c = c << 6 | (value[i + k] & 0x3Fu);
      }
      // Overlong forms decode below their length's first value.
      if (ok && ((n == 3 && c < 0x800) || (n == 4 && c < 0x10000))) ok = false;
      if (!ok) {
        put(0xFFFD);
        ++i;
        continue;
      }
      put(c);
      i += n;
    }
  }

  void put_wide(Bytes value, std::size_t unit) {
    const std::size_t n = value.size() / unit;
    for (std::size_t i = 0; i < n; ++i) {
      char32_t c = 0;
      for (std::size_t k = 0; k < unit; ++k) c = c << 8 | value[i * unit + k];
      if (unit == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
        const auto low =
            static_cast<char32_t>(value[i * 2 + 2] << 8 | value[i * 2 + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      put(c);
    }
    if (value.size() % unit != 0) put(0xFFFD);
  }

  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// attribute_name returns the short name of the attribute type |oid|, or ""
// for one without a common short name.
std::string_view attribute_name(Bytes oid) {
  if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
    switch (oid[2]) {
      case 3:
        return "CN";
      case 4:
        return "SN";
      case 5:
        return "serialNumber";
      case 6:
        return "C";
      case 7:
        return "L";
      case 8:
        return "ST";
      case 9:
        return "street";
      case 10:
        return "O";
      case 11:
        return "OU";
      case 12:
        return "title";
      case 42:
        return "GN";
      case 43:
        return "initials";
      case 46:
        return "dnQualifier";
      case 65:
        return "pseudonym";
      default:
        return "";
    }
  }
  if (equal(oid, oid_email)) return "emailAddress";
  constexpr std::uint8_t pilot[] = {0x09, 0x92, 0x26, 0x89, 0x93,
                                    0xF2, 0x2C, 0x64, 0x01};
  if (oid.size() == 10 && equal(oid.first(9), pilot)) {
    if (oid[9] == 25) return "DC";
    if (oid[9] == 1) return "UID";
  }
  return "";
}

// put_oid appends |oid| in dotted form.
void put_oid(TextOut& out, Bytes oid) {
  std::uint64_t value = 0;
  bool first = true;
  for (std::uint8_t b : oid) {
    if (value > (std::uint64_t{1} << 56))
      value = 0;  // shown wrong, not read out of bounds
    value = value << 7 | (b & 0x7Fu);
    if ((b & 0x80) != 0) continue;
    if (first) {
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out.put(std::to_string(top));
      value -= top * 40;
      first = false;
    }
    out.put(".");
    out.put(std::to_string(value));
    value = 0;
  }
}

// read_name walks a Name (SEQUENCE OF SET OF SEQUENCE {type, value}). It
// returns the last value and its tag in |last| and, when |text| is given,
// writes the name as one line to it, the last common name's value and tag to
// |cn_value| and |cn_tag| and the first e-mail address to |email|.
ReadError read_name(Bytes name, Tlv& last, TextOut* text, Bytes* cn_value,
                    std::uint8_t* cn_tag, Tlv* email) {
  Der rdns(name);
  bool first_rdn = true;
  while (!rdns.empty()) {
    Tlv rdn;
    RETURN_IF_ERROR(rdns.expect(tag_set, rdn));
    Der avas(rdn.value);
    if (avas.empty()) return ReadError::malformed;
    bool first_ava = true;
    while (!avas.empty()) {
      Tlv ava;
      Tlv type;
      Tlv value;
      RETURN_IF_ERROR(avas.expect(tag_sequence, ava));
      Der parts(ava.value);
      RETURN_IF_ERROR(parts.expect(tag_oid, type));
      RETURN_IF_ERROR(parts.next(value));
      if (!parts.empty() || type.value.empty()) return ReadError::malformed;
      last = value;
      if (text == nullptr) continue;
      if (!first_rdn || !first_ava) text->put(first_ava ? ", " : " + ");
      first_rdn = false;
      first_ava = false;
      const std::string_view short_name = attribute_name(type.value);
      if (short_name.empty()) {
        put_oid(*text, type.value);
      } else {
        text->put(short_name);
      }
      text->put("=");
      text->put_value(value.tag, value.value);
      if (equal(type.value, oid_common_name)) {
        *cn_value = value.value;
        *cn_tag = value.tag;
      } else if (equal(type.value, oid_email) && email->value.empty()) {
        *email = value;
      }
    }
  }
  return ReadError::none;
}

// digits reads |n| decimal digits at |p|, or returns -1.
int digits(const std::uint8_t* p, std::size_t n) {
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

// read_time returns the seconds since 1970 of a UTCTime (YYMMDDHHMM[SS]Z) or
// GeneralizedTime (YYYYMMDDHHMMSSZ) in UTC, or nothing if it is malformed.
std::optional<std::int64_t> read_time(const Tlv& tlv) {
  const Bytes v = tlv.value;
  int year = 0;
  std::size_t at = 0;
  if (tlv.tag == tag_utc_time && (v.size() == 13 || v.size() == 11)) {
    year = digits(v.data(), 2);
    if (year < 0) return std::nullopt;
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else if (tlv.tag == tag_generalized_time && v.size() == 15) {
    year = digits(v.data(), 4);
    at = 4;
  } else {
    return std::nullopt;
  }
  if (v.back() != 'Z' || year < 0) return std::nullopt;
  const bool has_seconds = v.size() - at == 11;
  const int month = digits(v.data() + at, 2);
  const int day = digits(v.data() + at + 2, 2);
  const int hour = digits(v.data() + at + 4, 2);
  const int minute = digits(v.data() + at + 6, 2);
  const int second = has_seconds ? digits(v.data() + at + 8, 2) : 0;
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return util::days_from_civil(year, month, day) * 86400 +
         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// read_extensions reads the extensions' key usage and the first e-mail
// address in the subject's alternative names.
ReadError read_extensions(Bytes extensions, Certificate& cert,
                          Bytes& alt_email) {
  Der list(extensions);
  Tlv sequence;
  RETURN_IF_ERROR(list.expect(tag_sequence, sequence));
  if (!list.empty()) return ReadError::malformed;
  Der items(sequence.value);
  while (!items.empty()) {
    Tlv extension;
    Tlv id;
    Tlv value;
    RETURN_IF_ERROR(items.expect(tag_sequence, extension));
    Der parts(extension.value);
    RETURN_IF_ERROR(parts.expect(tag_oid, id));
    if (!parts.empty() && parts.peek() == tag_boolean) {
      Tlv critical;
      RETURN_IF_ERROR(parts.next(critical));
    }
    RETURN_IF_ERROR(parts.expect(tag_octet_string, value));
    if (!parts.empty()) return ReadError::malformed;
    if (equal(id.value, oid_key_usage)) {
      Der inner(value.value);
      Tlv bits;
      RETURN_IF_ERROR(inner.expect(tag_bit_string, bits));
      if (!inner.empty() || bits.value.empty() || bits.value[0] > 7) {
        return ReadError::malformed;
      }
      // keyEncipherment is bit 2 and keyAgreement bit 4, both in the first
      // byte after the count of unused bits.
      cert.encryption_allowed =
          bits.value.size() > 1 && (bits.value[1] & (0x20 | 0x08)) != 0;
    } else if (equal(id.value, oid_subject_key_id)) {
      Der inner(value.value);
      Tlv key_id;
      RETURN_IF_ERROR(inner.expect(tag_octet_string, key_id));
      if (!inner.empty()) return ReadError::malformed;
      cert.subject_key_id = key_id.value;
    } else if (equal(id.value, oid_subject_alt_name)) {
      Der inner(value.value);
      Tlv names;
      RETURN_IF_ERROR(inner.expect(tag_sequence, names));
      Der each(names.value);
      while (!each.empty()) {
        Tlv name;
        RETURN_IF_ERROR(each.next(name));
        if (name.tag == tag_rfc822_name && alt_email.empty())
          alt_email = name.value;
      }
    }
  }
  return ReadError::none;
}

}  // namespace

std::string_view string_type_name(StringType type) {
  switch (type) {
    case StringType::printable:
      return "PrintableString";
    case StringType::utf8:
      return "UTF8String";
    case StringType::bmp:
      return "BMPString";
    case StringType::teletex:
      return "TeletexString";
    case StringType::ia5:
      return "IA5String";
    case StringType::universal:
      return "UniversalString";
    case StringType::other:
      break;
  }
  return "other string type";
}

bool Certificate::reportable() const { return unreportable_reason().empty(); }

std::string Certificate::unreportable_reason() const {
  if (issuer_last.empty() && issuer_last_type == StringType::other) {
    return "its issuer's name is empty";
  }
  if (issuer_last_type != StringType::printable) {
    return "its issuer's name ends in " +
           std::string(issuer_last_type == StringType::other
                           ? std::string_view("a value of another type")
                       : issuer_last_type == StringType::ia5 ||
                               issuer_last_type == StringType::universal
                           ? std::string_view("an ")
                           : std::string_view("a ")) +
           std::string(issuer_last_type == StringType::other
                           ? std::string_view()
                           : string_type_name(issuer_last_type));
  }
  if (issuer_last.empty() || issuer_last.size() > 79) {
    return "its issuer's last name value is " +
           std::to_string(issuer_last.size()) + " bytes long, not 1 to 79";
  }
  for (std::uint8_t b : issuer_last) {
    if (b < 0x20 || b > 0x7E) {
      return "its issuer's last name value holds a byte other than 20 to 7E";
    }
  }
  if (serial.empty() || serial.size() > 20) {
    return "its serial is " + std::to_string(serial.size()) +
           " bytes long, not 1 to 20";
  }
  return "";
}

std::string report_line(const Certificate& cert) {
  if (!cert.reportable()) return "";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(report_line_capacity);
  line.push_back('"');
  line.append(cert.issuer_last.begin(), cert.issuer_last.end());
  line.append("\"   ");
  for (std::uint8_t b : cert.serial) {
    line.push_back(hex[b >> 4]);
    line.push_back(hex[b & 0x0F]);
    line.push_back(' ');
  }
  return line;
}

bool matches(const Certificate& cert, std::span<const std::uint8_t> name,
             std::span<const std::uint8_t> serial) {
  return cert.issuer_last_type == StringType::printable &&
         equal(cert.issuer_last, name) && equal(cert.serial, serial);
}

std::string_view describe(ReadError error) {
  switch (error) {
    case ReadError::none:
      return "was read";
    case ReadError::empty:
      return "is empty";
    case ReadError::no_certificate:
      return "holds no certificate";
    case ReadError::pkcs12:
      return "is a PKCS #12 file, whose certificates are encrypted: export "
             "them first, with its password";
    case ReadError::not_certificate:
      return "is neither a certificate nor PKCS #7 certificates";
    case ReadError::malformed:
      return "holds a malformed certificate";
    case ReadError::bad_base64:
      return "holds PEM text that is not base64";
    case ReadError::unterminated:
      return "ends in the middle of a certificate";
    case ReadError::too_large:
      return "holds an object too large for a certificate";
    case ReadError::indefinite:
      return "holds an indefinite length, which DER does not allow";
  }
  return "cannot be read";
}

ReadError parse_certificate(std::span<const std::uint8_t> der,
                            CertificateText& text, Certificate& cert) {
  cert = Certificate{};
  Der top(der);
  Tlv whole;
  Tlv tbs;
  Tlv algorithm;
  Tlv signature;
  RETURN_IF_ERROR(top.expect(tag_sequence, whole));
  if (!top.empty()) return ReadError::malformed;
  Der parts(whole.value);
  RETURN_IF_ERROR(parts.expect(tag_sequence, tbs));
  RETURN_IF_ERROR(parts.expect(tag_sequence, algorithm));
  RETURN_IF_ERROR(parts.expect(tag_bit_string, signature));
  if (!parts.empty()) return ReadError::malformed;
  cert.der = der;

  Der fields(tbs.value);
  Tlv field;
  RETURN_IF_ERROR(fields.next(field));
  if (field.tag == tag_context0) {  // the version
    Der version(field.value);
    Tlv number;
    RETURN_IF_ERROR(version.expect(tag_integer, number));
    if (!version.empty() || number.value.size() != 1 || number.value[0] > 2) {
      return ReadError::malformed;
    }
    RETURN_IF_ERROR(fields.next(field));
  }
  if (field.tag != tag_integer || field.value.empty())
    return ReadError::malformed;
  cert.serial = field.value;
  RETURN_IF_ERROR(
      fields.expect(tag_sequence, field));  // the signature algorithm

  Tlv issuer;
  Tlv last;
  RETURN_IF_ERROR(fields.expect(tag_sequence, issuer));
  cert.issuer = issuer.whole;
  RETURN_IF_ERROR(
      read_name(issuer.value, last, nullptr, nullptr, nullptr, nullptr));
  if (!issuer.value.empty()) {
    cert.issuer_last = last.value;
    cert.issuer_last_type = string_type(last.tag);
  }

  Tlv validity;
  Tlv time;
  RETURN_IF_ERROR(fields.expect(tag_sequence, validity));
  Der times(validity.value);
  RETURN_IF_ERROR(times.next(time));
  const std::optional<std::int64_t> not_before = read_time(time);
  RETURN_IF_ERROR(times.next(time));
  const std::optional<std::int64_t> not_after = read_time(time);
  if (!not_before || !not_after || !times.empty()) return ReadError::malformed;
  cert.not_before = *not_before;
  cert.not_after = *not_after;

  Tlv subject;
  RETURN_IF_ERROR(fields.expect(tag_sequence, subject));
  TextOut line(text.subject.data(), text.subject.size());
  TextOut cn(text.cn.data(), text.cn.size());
  TextOut email(text.email.data(), text.email.size());
  Bytes cn_value;
  std::uint8_t cn_tag = 0;
  Tlv email_value;
  RETURN_IF_ERROR(
      read_name(subject.value, last, &line, &cn_value, &cn_tag, &email_value));
  Tlv key;
  RETURN_IF_ERROR(fields.expect(tag_sequence, key));

  Bytes alt_email;
  std::uint8_t after = tag_issuer_uid;  // the optional fields, in order
  while (!fields.empty()) {
    RETURN_IF_ERROR(fields.next(field));
    if (field.tag < after ||
        (field.tag != tag_issuer_uid && field.tag != tag_subject_uid &&
         field.tag != tag_context3)) {
      return ReadError::malformed;
    }
    after = static_cast<std::uint8_t>(field.tag + 1);
    if (field.tag == tag_context3) {
      RETURN_IF_ERROR(read_extensions(field.value, cert, alt_email));
    }
  }

  if (!cn_value.empty()) cn.put_value(cn_tag, cn_value);
  if (!email_value.value.empty()) {
    email.put_value(email_value.tag, email_value.value);
  } else if (!alt_email.empty()) {
    email.put_value(tag_ia5, alt_email);
  }
  cert.subject = line.view();
  cert.subject_cn = cn.view();
  cert.subject_email = email.view();
  return ReadError::none;
}

// The reader.

CertificateReader::CertificateReader(CertificateListener& listener)
    : listener_(listener), buffer_(new std::uint8_t[object_capacity]) {}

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
  if (bytes.size() > object_capacity - used_) {
    fail(ReadError::too_large);
    return;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void CertificateReader::feed_der(std::span<const std::uint8_t> bytes) {
  if (ber_file_) {
    feed_ber(bytes);
    return;
  }
  std::size_t i = 0;
  while (i < bytes.size() && mode_ == Mode::der) {
    if (need_ == 0) {
      // The header, a byte at a time, until its length is known.
      if (used_ == 0 && bytes[i] != tag_sequence) {
        fail(ReadError::malformed);
        return;
      }
      buffer_[used_++] = bytes[i++];
      if (used_ < 2) continue;
      const std::uint8_t first = buffer_[1];
      std::uint64_t size = 0;
      if (first < 0x80) {
        size = 2 + std::uint64_t{first};
      } else if (first == 0x80) {
        // NSS writes PKCS #12 files in BER: say what the file is without
        // reading it.
        if (used_ < 5) continue;
        if (buffer_[2] == tag_integer && buffer_[3] == 1 && buffer_[4] == 3) {
          fail(ReadError::pkcs12);
          return;
        }
        // Its .p7c files too: the file is kept whole, and read at its end.
        ber_file_ = true;
        feed_ber(bytes.subspan(i));
        return;
      } else if (first > 0x84) {
        fail(ReadError::malformed);
        return;
      } else {
        const std::size_t count = first & 0x7Fu;
        if (used_ < 2 + count) continue;
        for (std::size_t k = 0; k < count; ++k)
          size = size << 8 | buffer_[2 + k];
        size += 2 + count;
      }
      if (size > object_capacity) {
        fail(ReadError::too_large);
        return;
      }
      need_ = static_cast<std::size_t>(size);
    } else {
      const std::size_t take = std::min(need_ - used_, bytes.size() - i);
      std::memcpy(buffer_.get() + used_, bytes.data() + i, take);
      used_ += take;
      i += take;
    }
    if (need_ != 0 && used_ == need_) {
      object({buffer_.get(), need_}, false);
      used_ = 0;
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
    line_size_ = 0;
    line_long_ = false;
    line_start_ = true;
    if (label_size_ != 0 && mode_ == Mode::pem) {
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
  if (line_size_ < line_capacity) {
    line_[line_size_++] = static_cast<char>(c);
  } else {
    line_long_ = true;
  }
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
  std::string_view line = trimmed({line_.data(), line_size_});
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
  std::memcpy(label_.data(), line.data(), line.size());
  label_size_ = line.size();
  used_ = 0;
  quad_ = 0;
  quad_size_ = 0;
  pad_ = 0;
  closed_ = false;
}

void CertificateReader::end_end_line() {
  std::string_view line = trimmed({line_.data(), line_size_});
  const std::string_view label(label_.data(), label_size_);
  if (line_long_ || !line.starts_with("-----END ") ||
      line.substr(9) != std::string(label) + "-----") {
    fail(ReadError::bad_base64);
    return;
  }
  if (quad_size_ != 0) {
    fail(ReadError::bad_base64);
    return;
  }
  label_size_ = 0;
  const bool trusted = label == "TRUSTED CERTIFICATE";
  object({buffer_.get(), used_}, trusted);
  used_ = 0;
}

void CertificateReader::base64(std::uint8_t c) {
  int value = -1;
  if (c >= 'A' && c <= 'Z') {
    value = c - 'A';
  } else if (c >= 'a' && c <= 'z') {
    value = c - 'a' + 26;
  } else if (c >= '0' && c <= '9') {
    value = c - '0' + 52;
  } else if (c == '+') {
    value = 62;
  } else if (c == '/') {
    value = 63;
  } else if (c != '=') {
    fail(ReadError::bad_base64);
    return;
  }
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
  if (used_ + count > object_capacity) {
    fail(ReadError::too_large);
    return;
  }
  const std::uint8_t out[3] = {static_cast<std::uint8_t>(quad_ >> 16),
                               static_cast<std::uint8_t>(quad_ >> 8),
                               static_cast<std::uint8_t>(quad_)};
  std::memcpy(buffer_.get() + used_, out, count);
  used_ += count;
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
  Der fields(encapsulated, true);
  Tlv field;
  if (fields.next(field) != ReadError::none || fields.empty()) return false;
  if (fields.next(field) != ReadError::none) return true;
  Der explicit_content(field.value, true);
  Tlv octets;
  if (explicit_content.next(octets) != ReadError::none) return true;
  if (octets.tag == tag_octet_string) return !octets.value.empty();
  // A constructed octet string: content where any of its pieces has bytes.
  Der pieces(octets.value, true);
  while (!pieces.empty()) {
    Tlv piece;
    if (pieces.next(piece) != ReadError::none) return true;
    if (!piece.value.empty()) return true;
  }
  return false;
}

}  // namespace

ReadError CertificateReader::walk_object(std::span<const std::uint8_t> der,
                                         bool trailing_allowed) {
  Der top(der, true);
  Tlv whole;
  Tlv first;
  RETURN_IF_ERROR(top.expect(tag_sequence, whole));
  if (!top.empty() && !trailing_allowed) return ReadError::malformed;
  Der parts(whole.value, true);
  RETURN_IF_ERROR(parts.next(first));
  if (first.tag == tag_sequence) {  // a certificate's signed part
    certificate(whole.whole);
    return ReadError::none;
  }
  if (first.tag == tag_integer && first.value.size() == 1 &&
      first.value[0] == 3) {
    return ReadError::pkcs12;  // PFX: version 3, then the content
  }
  if (first.tag != tag_oid || !equal(first.value, oid_signed_data)) {
    return ReadError::not_certificate;
  }
  // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
  // encapContentInfo, [0] IMPLICIT certificates OPTIONAL, ... } }.
  Tlv content;
  Tlv signed_data;
  Tlv field;
  RETURN_IF_ERROR(parts.expect(tag_context0, content));
  if (!parts.empty()) return ReadError::malformed;
  Der outer(content.value, true);
  RETURN_IF_ERROR(outer.expect(tag_sequence, signed_data));
  if (!outer.empty()) return ReadError::malformed;
  Der fields(signed_data.value, true);
  RETURN_IF_ERROR(fields.expect(tag_integer, field));
  RETURN_IF_ERROR(fields.expect(tag_set, field));
  RETURN_IF_ERROR(fields.expect(tag_sequence, field));
  // Signed data that carries content is a signed message, whose certificates
  // are the signer's chain, not a bundle someone exported.
  if (carries_content(field.value)) return ReadError::not_certificate;
  if (fields.empty() || fields.peek() != tag_context0) return ReadError::none;
  RETURN_IF_ERROR(fields.next(field));
  Der certificates(field.value, true);
  while (!certificates.empty() && mode_ != Mode::failed) {
    Tlv choice;
    RETURN_IF_ERROR(certificates.next(choice));
    // The other choices are attribute and other certificates: skipped.
    if (choice.tag == tag_sequence) certificate(choice.whole);
  }
  return ReadError::none;
}

ReadError CertificateReader::finish() {
  const ReadError error = end_of_file();
  used_ = 0;
  need_ = 0;
  ber_file_ = false;
  mode_ = Mode::start;
  error_ = ReadError::none;
  any_ = false;
  line_size_ = 0;
  line_long_ = false;
  line_kind_ = Line::outside;
  line_start_ = true;
  label_size_ = 0;
  quad_ = 0;
  quad_size_ = 0;
  pad_ = 0;
  closed_ = false;
  return error;
}

void CertificateReader::read_ber_file() {
  Der objects({buffer_.get(), used_}, true);
  while (!objects.empty() && mode_ != Mode::failed) {
    Tlv next;
    const ReadError error = objects.peek() == tag_sequence
                                ? objects.next(next)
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
      return used_ != 0 && !ber_file_ ? ReadError::unterminated
                                      : ReadError::none;
    case Mode::pem:
      if (!line_start_) feed_pem('\n');
      if (mode_ == Mode::failed) return error_;
      if (label_size_ != 0) return ReadError::unterminated;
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
