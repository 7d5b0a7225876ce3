// SPDX-License-Identifier: MIT
// The certificate parser. Every structure is walked by a fixed schema, one
// level at a time, with no recursion, through the DER cursor: each element is
// read whole, inside what encloses it, before anything in it is looked at.
#include "certs/x509.h"

#include <optional>

#include "certs/name_text.h"
#include "der/cursor.h"
#include "der/name_text.h"
#include "der/record_rule.h"
#include "util/civil_date.h"

namespace recipscan::certs {
namespace {

using namespace recipscan::der;

// The tags of a certificate's fields.
constexpr std::uint8_t tag_version = context(0, true);      // [0]
// The unique identifiers are primitive (0x81, 0x82) and the extensions constructed (0xA3), so
// their tag bytes rise in the order the fields must come; the order check in parse_certificate
// relies on this.
constexpr std::uint8_t tag_issuer_uid = context(1, false);  // [1] IMPLICIT
constexpr std::uint8_t tag_subject_uid = context(2, false);
constexpr std::uint8_t tag_extensions = context(3, true);
// Shares its byte with tag_issuer_uid; it is read only inside a subject alternative name, where an
// IMPLICIT IA5String makes it primitive.
constexpr std::uint8_t tag_rfc822_name = context(1, false);  // GeneralName

// Object identifiers of the extensions read, their contents bytes.
constexpr std::uint8_t oid_key_usage[] = {0x55, 0x1D, 0x0F};
// Each is compared with an OID element's contents alone; the tag and length are checked by
// expect_der first.
constexpr std::uint8_t oid_subject_alt_name[] = {0x55, 0x1D, 0x11};
constexpr std::uint8_t oid_subject_key_id[] = {0x55, 0x1D, 0x0E};

// Evaluates |expr| once and returns its error unless it is none; the do/while makes it one
// statement, so it works after an unbraced if.
#define RETURN_IF_ERROR(expr)                     \
  do {                                            \
    const ReadError error_ = (expr);              \
    if (error_ != ReadError::none) return error_; \
  } while (false)

// next_der reads the next element of |in|, in DER, into |out|, and says why
// it could not.
ReadError next_der(Cursor& in, Element& out) {
  // next leaves |in| unmoved when it fails, so read_error can peek at the same header to tell an
  // indefinite length from other faults.
  return in.next(out, Rules::der) ? ReadError::none
                                  : read_error(in, Rules::der);
}

// expect_der reads the next element of |in|, in DER, into |out|; its tag
// must be |tag|.
ReadError expect_der(Cursor& in, std::uint8_t tag, Element& out) {
  // On a wrong tag the element has already been read and |in| moved on; every caller returns the
  // error, so that does not matter.
  RETURN_IF_ERROR(next_der(in, out));
  return out.tag == tag ? ReadError::none : ReadError::malformed;
}

// read_name walks a Name (SEQUENCE OF SET OF SEQUENCE {type, value}). It
// returns the last value in |last| and, when |text| is given,
// writes the name as one line to it, the last common name's value and tag to
// |cn_value| and |cn_tag| and the first e-mail address to |email|.
ReadError read_name(Bytes name, Element& last, TextOut* text, Bytes* cn_value,
                    std::uint8_t* cn_tag, Element* email) {
  // Each RDN must be a non-empty SET, and each AVA exactly an OID and one value. In the text,
  // separators come from the two flags: C=US then O=Example gives "C=US, O=Example", and two AVAs
  // in one SET are joined with " + ".
  Cursor rdns(name);
  bool first_rdn = true;
  while (!rdns.empty()) {
    Element rdn;
    RETURN_IF_ERROR(expect_der(rdns, tag_set, rdn));
    Cursor avas(rdn.contents);
    if (avas.empty()) return ReadError::malformed;
    bool first_ava = true;
    while (!avas.empty()) {
      Element ava;
      Element type;
      Element value;
      RETURN_IF_ERROR(expect_der(avas, tag_sequence, ava));
      Cursor parts(ava.contents);
      RETURN_IF_ERROR(expect_der(parts, tag_oid, type));
      RETURN_IF_ERROR(next_der(parts, value));
      if (!parts.empty() || type.contents.empty()) return ReadError::malformed;
      // Overwritten for every AVA, so after the loop it holds the final RDN's final value; an
      // empty name leaves it as the caller passed it.
      last = value;
      // With no |text|, the three other pointers are never touched, which is why the issuer read
      // passes them all as null.
      if (text == nullptr) continue;
      if (!first_rdn || !first_ava) text->put(first_ava ? ", " : " + ");
      first_rdn = false;
      first_ava = false;
      // An empty short name means the type is not known to attribute_name, so the OID is written
      // from its contents instead.
      const std::string_view short_name = der::attribute_name(type.contents);
      if (short_name.empty()) {
        put_oid(*text, type.contents);
      } else {
        text->put(short_name);
      }
      text->put("=");
      // A value whose type is not treated as text is written from its whole element, header
      // included.
      if (der::value_is_text(type.contents, value.tag)) {
        text->put_value(value.tag, value.contents);
      } else {
        put_encoded(*text, value.whole);
      }
      // Each common name overwrites the last, so the final one wins; only the first non-empty
      // e-mail address is kept.
      if (equal(type.contents, oid_common_name)) {
        *cn_value = value.contents;
        *cn_tag = value.tag;
      } else if (equal(type.contents, oid_email_address) &&
                 email->contents.empty()) {
        *email = value;
      }
    }
  }
  return ReadError::none;
}

// get_digits reads |n| decimal digits from |in| as a number, or returns -1.
int get_digits(Cursor& in, std::size_t n) {
  // Callers ask for at most four digits, so the value stays below 10000 and cannot overflow; a
  // short read or a non-digit gives -1.
  Bytes digits;
  if (!in.take(n, digits)) return -1;
  int value = 0;
  for (const std::uint8_t d : digits) {
    if (d < '0' || d > '9') return -1;
    value = value * 10 + (d - '0');
  }
  return value;
}

// read_time returns the seconds since 1970 of a UTCTime (YYMMDDHHMM[SS]Z) or
// GeneralizedTime (YYYYMMDDHHMMSSZ) in UTC, or nothing if it is malformed.
std::optional<std::int64_t> read_time(const Element& time) {
  const std::size_t size = time.contents.size();
  Cursor in(time.contents);
  int year = 0;
  bool has_seconds = true;
  // UTCTime is 13 bytes with seconds or 11 without; GeneralizedTime must be exactly 15, so
  // fractions and offsets are refused. Two-digit years pivot at 50: "49" is 2049 and "50" is 1950.
  if (time.tag == tag_utc_time && (size == 13 || size == 11)) {
    year = get_digits(in, 2);
    if (year < 0) return std::nullopt;
    year += year < 50 ? 2000 : 1900;
    has_seconds = size == 13;
  } else if (time.tag == tag_generalized_time && size == 15) {
    year = get_digits(in, 4);
  } else {
    return std::nullopt;
  }
  // A -1 from any of these fails the range checks below; the year is checked just after.
  const int month = get_digits(in, 2);
  const int day = get_digits(in, 2);
  const int hour = get_digits(in, 2);
  const int minute = get_digits(in, 2);
  const int second = has_seconds ? get_digits(in, 2) : 0;
  std::uint8_t zone = 0;
  // The time must end in exactly one 'Z' with nothing after it.
  if (year < 0 || !in.get_u8(zone) || zone != 'Z' || !in.empty()) {
    return std::nullopt;
  }
  // February allows 29 here, and the leap rule below narrows it: 2000-02-29 passes, but 2100-02-29
  // fails, since 2100 divides by 100 but not 400.
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // The hour is widened to 64 bits before multiplying.
  return util::days_from_civil(year, month, day) * 86400 +
         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// read_extensions reads the extensions' key usage and the first e-mail
// address in the subject's alternative names.
ReadError read_extensions(Bytes extensions, Certificate& cert,
                          Bytes& alt_email) {
  // The [3] field must hold exactly one SEQUENCE of extensions. Each is an OID, an optional
  // critical BOOLEAN that is read and dropped, and an OCTET STRING, with nothing after. Unknown
  // extensions are passed over, critical or not.
  Cursor list(extensions);
  Element sequence;
  RETURN_IF_ERROR(expect_der(list, tag_sequence, sequence));
  if (!list.empty()) return ReadError::malformed;
  Cursor items(sequence.contents);
  while (!items.empty()) {
    Element extension;
    Element id;
    Element value;
    RETURN_IF_ERROR(expect_der(items, tag_sequence, extension));
    Cursor parts(extension.contents);
    RETURN_IF_ERROR(expect_der(parts, tag_oid, id));
    if (!parts.empty() && parts.peek_tag() == tag_boolean) {
      Element critical;
      RETURN_IF_ERROR(next_der(parts, critical));
    }
    RETURN_IF_ERROR(expect_der(parts, tag_octet_string, value));
    if (!parts.empty()) return ReadError::malformed;
    // If key usage appears twice, the later one decides. Worked: a first byte of 0xA0 gives 0xA0 &
    // 0x28 = 0x20, so it is allowed; a BIT STRING holding only the unused-bit count leaves it
    // false.
    if (equal(id.contents, oid_key_usage)) {
      Cursor inner(value.contents);
      Element bits;
      RETURN_IF_ERROR(expect_der(inner, tag_bit_string, bits));
      if (!inner.empty() || bits.contents.empty() || bits.contents[0] > 7) {
        return ReadError::malformed;
      }
      // keyEncipherment is bit 2 and keyAgreement bit 4, both in the first
      // byte after the count of unused bits.
      cert.encryption_allowed =
          bits.contents.size() > 1 && (bits.contents[1] & (0x20 | 0x08)) != 0;
    } else if (equal(id.contents, oid_subject_key_id)) {
      Cursor inner(value.contents);
      Element key_id;
      RETURN_IF_ERROR(expect_der(inner, tag_octet_string, key_id));
      if (!inner.empty()) return ReadError::malformed;
      // This views the certificate's own bytes; it stays empty when the extension is absent.
      cert.subject_key_id = key_id.contents;
    } else if (equal(id.contents, oid_subject_alt_name)) {
      Cursor inner(value.contents);
      Element names;
      RETURN_IF_ERROR(expect_der(inner, tag_sequence, names));
      // Each GeneralName is read whatever its tag; only the first non-empty primitive [1] is kept.
      Cursor each(names.contents);
      while (!each.empty()) {
        Element name;
        RETURN_IF_ERROR(next_der(each, name));
        if (name.tag == tag_rfc822_name && alt_email.empty())
          alt_email = name.contents;
      }
    }
  }
  return ReadError::none;
}

}  // namespace

// Defined through unreportable_reason, so the two can never disagree.
bool Certificate::reportable() const { return unreportable_reason().empty(); }

std::string Certificate::unreportable_reason() const {
  // Holds when the issuer Name has no RDNs, since parse_certificate then leaves both fields at
  // their defaults.
  if (issuer_last.empty() && issuer_last_type == StringType::other) {
    return "its issuer's name is empty";
  }
  // The record rule is der/record_rule.h's; the words here say it of this
  // certificate, with its sizes.
  const std::uint8_t tag =
      issuer_last_type == StringType::printable ? der::record_name_tag : 0;
  // Every fault returns a sentence except these three, which fall through to the "" at the end.
  switch (der::record_fault(tag, issuer_last, serial)) {
    case der::RecordFault::none:
    case der::RecordFault::name_encoding:  // a certificate's is DER
    case der::RecordFault::no_name:        // told above
      break;
    case der::RecordFault::name_type:
      // Picks the article by type. A UTF8String value gives "its issuer's name ends in a
      // UTF8String"; StringType::other gives "a value of another type" with nothing appended.
      return "its issuer's name ends in " +
             std::string(issuer_last_type == StringType::other
                             ? std::string_view("a value of another type")
                         : issuer_last_type == StringType::ia5 ||
                                 issuer_last_type == StringType::universal
                             ? std::string_view("an ")
                             : std::string_view("a ")) +
             std::string(issuer_last_type == StringType::other
                             ? std::string_view()
                             : der::string_type_name(issuer_last_type));
    case der::RecordFault::name_length:
      // For a 90-byte value, this reads "its issuer's last name value is 90 bytes long, not 1 to "
      // followed by record_name_max.
      return "its issuer's last name value is " +
             std::to_string(issuer_last.size()) + " bytes long, not 1 to " +
             std::to_string(der::record_name_max);
    case der::RecordFault::name_bytes:
      return "its issuer's last name value holds a byte other than 20 to 7E";
    case der::RecordFault::serial_length:
      return "its serial is " + std::to_string(serial.size()) +
             " bytes long, not 1 to " + std::to_string(der::record_serial_max);
  }
  return "";
}

std::string report_line(const Certificate& cert) {
  // Reportable means the name is 1 to 79 bytes of 0x20 to 0x7E, so it is appended raw, and
  // reserving the capacity means the line never grows past it.
  if (!cert.reportable()) return "";
  std::string line;
  line.reserve(report_line_capacity);
  line.push_back('"');
  line.append(cert.issuer_last.begin(), cert.issuer_last.end());
  line.append("\"   ");
  // The one serial format, der::hex_text, and the report's trailing space.
  BoundedBuilder<3 * der::record_serial_max, char> serial;
  der::hex_text(cert.serial, serial);
  line.append(serial.text());
  line.push_back(' ');
  return line;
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
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "cannot be read";
}

ReadError read_error(const Cursor& in, Rules rules) {
  Header header;
  // A peeked 0x30 0x80 under DER, or 0x04 0x80 under either rules, gives indefinite. A constructed
  // indefinite element that fails under BER, say for lack of end-of-contents octets, gives
  // malformed, as does a header that cannot be read at all.
  const bool refused = in.peek_header(header) && header.indefinite &&
                       (rules == Rules::der || (header.tag & constructed) == 0);
  return refused ? ReadError::indefinite : ReadError::malformed;
}

ReadError parse_certificate(std::span<const std::uint8_t> der,
                            CertificateText& text, Certificate& cert) {
  // The reset gives every field not found below its default: an empty key identifier, an empty
  // issuer value and encryption_allowed true.
  cert = Certificate{};
  Cursor top(der);
  Element whole;
  Element tbs;
  Element algorithm;
  Element signature;
  // Exactly one SEQUENCE holding the TBS, the algorithm and the signature BIT STRING, and nothing
  // after either; the last two are checked only by their tags.
  RETURN_IF_ERROR(expect_der(top, tag_sequence, whole));
  if (!top.empty()) return ReadError::malformed;
  Cursor parts(whole.contents);
  RETURN_IF_ERROR(expect_der(parts, tag_sequence, tbs));
  RETURN_IF_ERROR(expect_der(parts, tag_sequence, algorithm));
  RETURN_IF_ERROR(expect_der(parts, tag_bit_string, signature));
  if (!parts.empty()) return ReadError::malformed;
  cert.der = der;

  Cursor fields(tbs.contents);
  Element field;
  RETURN_IF_ERROR(next_der(fields, field));
  // The optional [0] version must be a one-byte INTEGER of 0 to 2; without it, the first field is
  // already the serial.
  if (field.tag == tag_version) {  // the version
    Cursor version(field.contents);
    Element number;
    RETURN_IF_ERROR(expect_der(version, tag_integer, number));
    if (!version.empty() || number.contents.size() != 1 ||
        number.contents[0] > 2) {
      return ReadError::malformed;
    }
    RETURN_IF_ERROR(next_der(fields, field));
  }
  // The serial is kept byte for byte, leading 00 included; its sign is not checked.
  if (field.tag != tag_integer || field.contents.empty())
    return ReadError::malformed;
  cert.serial = field.contents;
  RETURN_IF_ERROR(
      expect_der(fields, tag_sequence, field));  // the signature algorithm

  Element issuer;
  Element last;
  RETURN_IF_ERROR(expect_der(fields, tag_sequence, issuer));
  cert.issuer = issuer.whole;
  // Read without text only to check the issuer's structure and find its last value.
  RETURN_IF_ERROR(
      read_name(issuer.contents, last, nullptr, nullptr, nullptr, nullptr));
  if (!issuer.contents.empty()) {
    cert.issuer_last = last.contents;
    cert.issuer_last_type = der::string_type(last.tag);
  }

  Element validity;
  Element time;
  RETURN_IF_ERROR(expect_der(fields, tag_sequence, validity));
  Cursor times(validity.contents);
  // Validity must be exactly two times. A bad time is caught by the joint check below; a bad
  // element is caught here.
  RETURN_IF_ERROR(next_der(times, time));
  const std::optional<std::int64_t> not_before = read_time(time);
  RETURN_IF_ERROR(next_der(times, time));
  const std::optional<std::int64_t> not_after = read_time(time);
  if (!not_before || !not_after || !times.empty()) return ReadError::malformed;
  cert.not_before = *not_before;
  cert.not_after = *not_after;

  Element subject;
  RETURN_IF_ERROR(expect_der(fields, tag_sequence, subject));
  cert.subject_der = subject.whole;
  // These write into the caller's fixed arrays; the views taken at the end point there.
  TextOut line(text.subject.data(), text.subject.size());
  TextOut cn(text.cn.data(), text.cn.size());
  TextOut email(text.email.data(), text.email.size());
  Bytes cn_value;
  std::uint8_t cn_tag = 0;
  Element email_value;
  RETURN_IF_ERROR(read_name(subject.contents, last, &line, &cn_value, &cn_tag,
                            &email_value));
  Element key;
  RETURN_IF_ERROR(expect_der(fields, tag_sequence, key));

  Bytes alt_email;
  // Each optional field must have a tag of at least |after|, which then moves past it. So 0xA3
  // followed by 0x81 fails (0x81 < 0xA4), and so does a repeated 0x82. The unique identifiers'
  // contents are not read.
  std::uint8_t after = tag_issuer_uid;  // the optional fields, in order
  while (!fields.empty()) {
    RETURN_IF_ERROR(next_der(fields, field));
    if (field.tag < after ||
        (field.tag != tag_issuer_uid && field.tag != tag_subject_uid &&
         field.tag != tag_extensions)) {
      return ReadError::malformed;
    }
    after = static_cast<std::uint8_t>(field.tag + 1);
    if (field.tag == tag_extensions) {
      RETURN_IF_ERROR(read_extensions(field.contents, cert, alt_email));
    }
  }

  // The subject's own emailAddress is preferred to the alternative names'; an rfc822Name is an
  // IMPLICIT IA5String, so it is written with that tag.
  if (!cn_value.empty()) cn.put_value(cn_tag, cn_value);
  if (!email_value.contents.empty()) {
    email.put_value(email_value.tag, email_value.contents);
  } else if (!alt_email.empty()) {
    email.put_value(tag_ia5_string, alt_email);
  }
  cert.subject = line.view();
  cert.subject_cn = cn.view();
  cert.subject_email = email.view();
  return ReadError::none;
}

}  // namespace recipscan::certs
