// SPDX-License-Identifier: MIT
// The certificate reader: what it finds in each fixture certificate (made by
// tests/data/make-fixtures.sh, whose choices of names and serials the tables
// repeat), the files it reads whole or in any blocks, certificates altered in
// place to reach the decoder's corners, and malformed files, each an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "certs/cert_matcher.h"
#include "certs/certificate.h"
#include "der/cursor.h"
#include "der/record_rule.h"

namespace {

using recipscan::certs::Certificate;
using recipscan::certs::CertificateListener;
using recipscan::certs::CertificateReader;
using recipscan::certs::CertificateText;
using recipscan::certs::ReadError;
using recipscan::certs::StringType;

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(RECIPSCAN_TEST_DATA) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string hex(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// case_name makes a test's name of |what|.
std::string case_name(const char* what) {
  std::string name;
  for (const char* p = what; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

// Found records each certificate as its report line, or, for one no report
// can name, "no: CN: reason".
struct Found final : CertificateListener {
  std::vector<std::string> items;
  void certificate(const Certificate& cert) override {
    if (cert.reportable()) {
      items.push_back(recipscan::certs::report_line(cert));
    } else {
      items.push_back("no: " + std::string(cert.subject_cn) + ": " +
                      cert.unreportable_reason());
    }
  }
};

// read reads |file| in blocks of |block| bytes (0: whole).
ReadError read(const std::vector<std::uint8_t>& file, std::size_t block,
               Found& found) {
  CertificateReader reader(found);
  if (block == 0) {
    reader.feed(file);
  } else {
    for (std::size_t at = 0; at < file.size(); at += block) {
      reader.feed(
          std::span(file).subspan(at, std::min(block, file.size() - at)));
    }
  }
  return reader.finish();
}

// ---------------------------------------------------------------------------
// The fixture certificates, each in PEM and DER.

struct FixtureCase {
  const char* name;
  const char* line;    // the report line, or "" when none
  const char* serial;  // hex, as stored
  const char* subject;
  const char* cn;
  const char* email;
  StringType issuer_type;
  bool encryption;
  const char* reason;
};

const char* const pca = "\"Fixture Printable CA\"   ";

const FixtureCase fixture_cases[] = {
    {"printable-ca", "\"Fixture Printable CA\"   01 ", "01",
     "C=US, O=recipscan fixtures, CN=Fixture Printable CA",
     "Fixture Printable CA", "", StringType::printable, false, ""},
    {"utf8-ca", "", "01", "C=US, O=recipscan fixtures, CN=Fixture UTF8 CA",
     "Fixture UTF8 CA", "", StringType::utf8, false,
     "its issuer's name ends in a UTF8String"},
    {"bmp-ca", "", "01", "C=US, O=recipscan fixtures, CN=Fixture BMP CA",
     "Fixture BMP CA", "", StringType::bmp, false,
     "its issuer's name ends in a BMPString"},
    {"alice", "\"Fixture Printable CA\"   05 ", "05",
     "C=US, O=recipscan fixtures, CN=alice", "alice", "", StringType::printable,
     true, ""},
    {"bob", "\"Fixture Printable CA\"   00 C8 ", "00C8",
     "C=US, O=recipscan fixtures, CN=bob", "bob", "", StringType::printable,
     true, ""},
    {"carol",
     "\"Fixture Printable CA\"   3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E "
     "0F 10 11 12 13 ",
     "3A0102030405060708090A0B0C0D0E0F10111213",
     "C=US, O=recipscan fixtures, CN=carol", "carol", "", StringType::printable,
     true, ""},
    {"dave", "", "07", "C=US, O=recipscan fixtures, CN=dave", "dave", "",
     StringType::utf8, true, "its issuer's name ends in a UTF8String"},
    {"frank",
     "\"Fixture Printable CA\"   00 8F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D "
     "0E 0F 10 11 12 ",
     "008F0102030405060708090A0B0C0D0E0F101112",
     "C=US, O=recipscan fixtures, CN=frank", "frank", "frank@example.org",
     StringType::printable, true, ""},
    {"grace", "", "00C102030405060708090A0B0C0D0E0F1011121314",
     "C=US, O=recipscan fixtures, CN=grace", "grace", "", StringType::printable,
     true, "its serial is 21 bytes long, not 1 to 20"},
    {"heidi", "", "0B", "C=US, O=recipscan fixtures, CN=Heidi \u00DCnal",
     "Heidi \u00DCnal", "", StringType::bmp, true,
     "its issuer's name ends in a BMPString"},
    {"ivan", "", "0102030405060708",
     "C=DE, O=recipscan fixtures, CN=J\u00FCrgen M\u00FCller \U0001F511, "
     "emailAddress=juergen@example.org",
     "J\u00FCrgen M\u00FCller \U0001F511", "juergen@example.org",
     StringType::utf8, false, "its issuer's name ends in a UTF8String"},
};

class FixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ReadsWhatTheScriptChose) {
  const FixtureCase& c = GetParam();
  for (const char* form : {".der", ".pem"}) {
    SCOPED_TRACE(form);
    const std::vector<std::uint8_t> file =
        read_fixture(std::string("certs/") + c.name + form);
    struct One final : CertificateListener {
      int count = 0;
      std::string line, serial, subject, cn, email, reason;
      StringType type = StringType::other;
      bool encryption = false;
      std::int64_t before = 0, after = 0;
      std::size_t der_size = 0;
      void certificate(const Certificate& cert) override {
        ++count;
        line = recipscan::certs::report_line(cert);
        serial = hex(cert.serial);
        subject = cert.subject;
        cn = cert.subject_cn;
        email = cert.subject_email;
        reason = cert.unreportable_reason();
        type = cert.issuer_last_type;
        encryption = cert.encryption_allowed;
        before = cert.not_before;
        after = cert.not_after;
        der_size = cert.der.size();
      }
    } one;
    CertificateReader reader(one);
    reader.feed(file);
    ASSERT_EQ(reader.finish(), ReadError::none);
    ASSERT_EQ(one.count, 1);
    EXPECT_EQ(one.line, c.line);
    EXPECT_EQ(one.type, c.issuer_type);
    EXPECT_EQ(one.serial, c.serial);
    EXPECT_EQ(one.subject, c.subject);
    EXPECT_EQ(one.cn, c.cn);
    EXPECT_EQ(one.email, c.email);
    EXPECT_EQ(one.encryption, c.encryption);
    EXPECT_EQ(one.reason, c.reason);
    // Made with -days 36500: from a UTCTime this century to a GeneralizedTime
    // in the next.
    EXPECT_GT(one.before, 1767225600);  // 2026-01-01
    EXPECT_EQ(one.after - one.before, std::int64_t{36500} * 86400);
    if (std::string(form) == ".der") {
      EXPECT_EQ(one.der_size, file.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Certs, FixtureTest, testing::ValuesIn(fixture_cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// Whole files, read whole, a byte at a time and in odd blocks.

struct FileCase {
  const char* file;
  std::vector<std::string> found;
  ReadError error;
};

const char* const utf8_end = "its issuer's name ends in a UTF8String";

const FileCase file_cases[] = {
    {"certs/bundle.pem",
     {std::string(pca) + "01 ",
      "no: Fixture UTF8 CA: its issuer's name ends in a UTF8String",
      "no: Fixture BMP CA: its issuer's name ends in a BMPString",
      std::string(pca) + "05 ", std::string(pca) + "00 C8 ",
      std::string(pca) +
          "3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 ",
      "no: dave: its issuer's name ends in a UTF8String",
      std::string(pca) + "09 ",
      std::string(pca) +
          "00 8F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 ",
      "no: grace: its serial is 21 bytes long, not 1 to 20",
      "no: Heidi \u00DCnal: its issuer's name ends in a BMPString",
      std::string("no: J\u00FCrgen M\u00FCller \U0001F511: ") + utf8_end},
     ReadError::none},
    {"certs/chain.p7b",
     {std::string(pca) + "05 ", std::string(pca) + "01 ",
      "no: dave: its issuer's name ends in a UTF8String"},
     ReadError::none},
    {"certs/chain-p7b.pem",
     {std::string(pca) + "05 ", std::string(pca) + "01 ",
      "no: dave: its issuer's name ends in a UTF8String"},
     ReadError::none},
    // NSS's certificate-only PKCS #7: BER, with indefinite lengths.
    {"certs/nss-bob.p7c", {std::string(pca) + "00 C8 "}, ReadError::none},
    // A certificate, then PKCS #7 armour around an encrypted message.
    {"bundle.pem", {std::string(pca) + "05 "}, ReadError::not_certificate},
    {"certs/certs.p12", {}, ReadError::pkcs12},
    {"certs/openssl-default.p12", {}, ReadError::pkcs12},
    {"certs/openssl-legacy.p12", {}, ReadError::pkcs12},
    {"certs/openssl-3des.p12", {}, ReadError::pkcs12},
    {"certs/nss.p12", {}, ReadError::pkcs12},  // BER
    {"several-recipients.p7m", {}, ReadError::not_certificate},
    // Signed messages carry the signer's certificates, but are messages.
    {"signed.p7m", {}, ReadError::not_certificate},
    {"encrypt-then-sign.p7m", {}, ReadError::not_certificate},
    {"triple-wrapped.p7m", {}, ReadError::not_certificate},
    // So does a mail's detached signature, though it carries no content.
    {"signed-forward-signature.p7m", {}, ReadError::not_certificate},
    {"several-recipients.pem", {}, ReadError::not_certificate},
    {"several-recipients.eml", {}, ReadError::no_certificate},
};

class FileTest : public testing::TestWithParam<FileCase> {};

TEST_P(FileTest, SameInAnyBlocks) {
  const FileCase& c = GetParam();
  const std::vector<std::uint8_t> file = read_fixture(c.file);
  for (std::size_t block : {0, 1, 7, 64, 1000}) {
    SCOPED_TRACE(block);
    Found found;
    EXPECT_EQ(read(file, block, found), c.error);
    EXPECT_EQ(found.items, c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(Certs, FileTest, testing::ValuesIn(file_cases),
                         [](const auto& info) {
                           return case_name(info.param.file);
                         });

// ---------------------------------------------------------------------------
// Malformed and odd files.

struct BadCase {
  // cppcheck-suppress unusedStructMember ; the test's name
  const char* what;
  std::vector<std::uint8_t> file;
  ReadError error;
  std::size_t found = 0;
};

std::vector<std::uint8_t> without_last(std::vector<std::uint8_t> v) {
  v.pop_back();
  return v;
}
std::vector<std::uint8_t> plus(std::vector<std::uint8_t> v,
                               std::string_view more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}
std::string as_string(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

// nested_indefinite: |depth| SEQUENCEs of indefinite length, one in the
// other, around an INTEGER.
std::vector<std::uint8_t> nested_indefinite(std::size_t depth) {
  // Built as a string: GCC 12 for s390x warns wrongly of an overflow in
  // vector::insert here.
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "\x30\x80";
  s += "\x02\x01\x01";
  s.append(2 * depth, '\0');
  return {s.begin(), s.end()};
}

const std::string alice_pem = as_string(read_fixture("certs/alice.pem"));
const std::vector<std::uint8_t> alice_der = read_fixture("certs/alice.der");

// alice_pem_with: alice.pem with its first |from| replaced by |to|.
std::vector<std::uint8_t> alice_pem_with(std::string_view from,
                                         std::string_view to) {
  std::string s = alice_pem;
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return bytes(s);
}

std::string crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const BadCase bad_cases[] = {
    {"empty", {}, ReadError::empty},
    {"text", bytes("hello\n"), ReadError::no_certificate},
    {"a key only",
     bytes("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE "
           "KEY-----\n"),
     ReadError::no_certificate},
    {"no END line", alice_pem_with("-----END CERTIFICATE-----\n", ""),
     ReadError::unterminated},
    {"END of another label",
     alice_pem_with("-----END CERTIFICATE-----", "-----END PKCS7-----"),
     ReadError::bad_base64},
    {"not base64", alice_pem_with("\n", "\n!"), ReadError::bad_base64},
    {"a group cut short", alice_pem_with("\n", "\nA"), ReadError::bad_base64},
    {"text after padding",
     bytes(
         "-----BEGIN CERTIFICATE-----\nMA==MA==\n-----END CERTIFICATE-----\n"),
     ReadError::bad_base64},
    {"padding too early",
     bytes("-----BEGIN CERTIFICATE-----\nM===\n-----END CERTIFICATE-----\n"),
     ReadError::bad_base64},
    {"empty armour",
     bytes("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"),
     ReadError::malformed},
    {"armour around a SEQUENCE that is not one",
     bytes(
         "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"),
     ReadError::not_certificate},
    {"without a last line end", without_last(bytes(alice_pem)), ReadError::none,
     1},
    {"CR LF, blanks and a byte order mark",
     bytes("\xEF\xBB\xBF  " + crlf(alice_pem)), ReadError::none, 1},
    {"DER cut short", without_last(alice_der), ReadError::unterminated},
    {"DER and a stray byte", plus(alice_der, "\n"), ReadError::malformed, 1},
    {"DER twice", plus(alice_der, as_string(alice_der)), ReadError::none, 2},
    {"indefinite length cut short",
     {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86},
     ReadError::malformed},
    {"indefinite length in a certificate",
     {0x30, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00},
     ReadError::indefinite},
    {"a primitive of indefinite length",
     {0x30, 0x80, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00},
     ReadError::malformed},
    // As deep as the cursor follows, the innermost is taken for a
    // certificate (which DER refuses); one deeper, nothing is read.
    {"indefinite lengths as deep as followed",
     nested_indefinite(recipscan::der::Cursor::max_ber_depth),
     ReadError::indefinite},
    {"indefinite lengths one deeper",
     nested_indefinite(recipscan::der::Cursor::max_ber_depth + 1),
     ReadError::malformed},
    {"longer than the reader holds",
     {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF},
     ReadError::too_large},
    {"a length of five bytes",
     {0x30, 0x85, 0, 0, 0, 0, 1, 0},
     ReadError::malformed},
    {"a SEQUENCE of nothing", {0x30, 0x00}, ReadError::malformed},
    {"a high tag number",
     {0x30, 0x04, 0x3F, 0x81, 0x01, 0x00},
     ReadError::malformed},
    {"data, not signed data",
     {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07,
      0x01, 0xA0, 0x00},
     ReadError::not_certificate},
    {"signed data without certificates",
     {0x30, 0x18, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
      0x0D, 0x01, 0x07, 0x02, 0xA0, 0x0B, 0x30, 0x09, 0x02,
      0x01, 0x01, 0x31, 0x00, 0x30, 0x00, 0x31, 0x00},
     ReadError::none},
};

class BadTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadTest, SaysWhatIsWrong) {
  const BadCase& c = GetParam();
  for (std::size_t block : {0, 1}) {
    Found found;
    EXPECT_EQ(read(c.file, block, found), c.error) << block;
    EXPECT_EQ(found.items.size(), c.found) << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Certs, BadTest, testing::ValuesIn(bad_cases),
                         [](const auto& info) {
                           return case_name(info.param.what);
                         });

// One reader, file after file: whatever the last file left, the next one is
// read afresh.
TEST(Certs, ReaderReadsFileAfterFile) {
  Found found;
  CertificateReader reader(found);
  const std::vector<std::uint8_t> files[] = {without_last(alice_der),
                                             alice_pem_with("\n", "\n!"),
                                             {0x30, 0x80},
                                             bytes(alice_pem.substr(0, 100))};
  for (const auto& bad : files) {
    reader.feed(bad);
    EXPECT_NE(reader.finish(), ReadError::none);
    reader.feed(alice_der);
    EXPECT_EQ(reader.finish(), ReadError::none);
    reader.feed(bytes(alice_pem));
    EXPECT_EQ(reader.finish(), ReadError::none);
  }
  EXPECT_EQ(found.items.size(), 8u);
}

// Every cut of a certificate, and every byte of it changed, is read without
// fault; a cut one is always an error.
TEST(Certs, EveryCutAndChangeOfACertificate) {
  CertificateText text;
  Certificate cert;
  for (std::size_t size = 0; size < alice_der.size(); ++size) {
    EXPECT_NE(recipscan::certs::parse_certificate(
                  std::span(alice_der).first(size), text, cert),
              ReadError::none)
        << size;
  }
  std::vector<std::uint8_t> changed = alice_der;
  for (std::size_t at = 0; at < changed.size(); ++at) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      changed[at] ^= flip;
      recipscan::certs::parse_certificate(changed, text, cert);
      changed[at] ^= flip;
    }
  }
}

// ---------------------------------------------------------------------------
// alice's certificate with bytes changed in place, the lengths kept, to reach
// the decoder's corners. Signatures are not checked, so it still reads.

struct PatchCase {
  // cppcheck-suppress unusedStructMember ; the test's name
  const char* what;
  std::string from, to;  // the first occurrence in alice.der
  ReadError error;
  const char* cn;
  const char* line;
};

const PatchCase patch_cases[] = {
    {"control character",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x13\x05"
                 "al\x01"
                 "ce"),
     ReadError::none, "al\uFFFDce", nullptr},
    {"UTF-8",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x0C\x05"
                 "\xC3\xA9"
                 "lan"),
     ReadError::none, "\u00E9lan", nullptr},
    {"invalid UTF-8",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x0C\x05"
                 "\xC3(abc"),
     ReadError::none, "\uFFFD(abc", nullptr},
    {"overlong UTF-8",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x0C\x05"
                 "\xE0\x80\xAF"
                 "ab"),
     ReadError::none, "\uFFFD\uFFFD\uFFFDab", nullptr},
    {"BMPString of odd length",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x1E\x05"
                 "\0a\0b\0",
                 7),
     ReadError::none, "ab\uFFFD", nullptr},
    {"BMPString surrogate pair",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x1E\x05"
                 "\xD8\x3D\xDD\x11"
                 "x"),
     ReadError::none, "\U0001F511\uFFFD", nullptr},
    {"TeletexString as Latin-1",
     std::string("\x13\x05"
                 "alice"),
     std::string("\x14\x05"
                 "J\xFCrgn"),
     ReadError::none, "J\u00FCrgn", nullptr},
    {"issuer ending in an IA5String",
     std::string("\x13\x14"
                 "Fixture Printable CA"),
     std::string("\x16\x14"
                 "Fixture Printable CA"),
     ReadError::none, "alice", ""},
    {"issuer value with a byte past 7E",
     std::string("\x13\x14"
                 "Fixture Printable CA"),
     std::string("\x13\x14"
                 "Fixture Printable C\x7F"),
     ReadError::none, "alice", ""},
};

std::vector<std::uint8_t> patched(std::string_view from, std::string_view to) {
  std::string s = as_string(alice_der);
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return bytes(s);
}

class PatchTest : public testing::TestWithParam<PatchCase> {};

TEST_P(PatchTest, Decodes) {
  const PatchCase& c = GetParam();
  const std::vector<std::uint8_t> der = patched(c.from, c.to);
  CertificateText text;
  Certificate cert;
  ASSERT_EQ(recipscan::certs::parse_certificate(der, text, cert), c.error);
  if (c.error != ReadError::none) return;
  EXPECT_EQ(cert.subject_cn, c.cn);
  if (c.line != nullptr) {
    EXPECT_EQ(recipscan::certs::report_line(cert), c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(Certs, PatchTest, testing::ValuesIn(patch_cases),
                         [](const auto& info) {
                           return case_name(info.param.what);
                         });

// Validity dates, written over alice's notBefore (a UTCTime).
TEST(Certs, Times) {
  const std::string from = as_string(alice_der);
  const std::size_t at = from.find("\x17\x0D");
  ASSERT_NE(at, std::string::npos);
  struct {
    const char* time;
    std::int64_t seconds;  // -1: malformed
  } const cases[] = {
      {"700101000000Z", 0},
      {"491231235959Z", 2524607999},  // 2049: UTCTime's last year
      {"500101000000Z", -631152000},  // 1950: its first
      {"000229120000Z", 951825600},   // 2000 was a leap year
      {"010229120000Z", -1},
      {"261301000000Z", -1},
      {"260132000000Z", -1},
      {"260101240000Z", -1},
      {"260101006000Z", -1},
      {"260101000060Z", -1},
      {"2601010000001", -1},  // no Z
      {"26010100000+Z", -1},
  };
  for (const auto& c : cases) {
    std::string s = from;
    s.replace(at + 2, 13, c.time);
    const std::vector<std::uint8_t> der = bytes(s);
    CertificateText text;
    Certificate cert;
    const ReadError error =
        recipscan::certs::parse_certificate(der, text, cert);
    if (c.seconds == -1) {
      EXPECT_EQ(error, ReadError::malformed) << c.time;
    } else {
      ASSERT_EQ(error, ReadError::none) << c.time;
      EXPECT_EQ(cert.not_before, c.seconds) << c.time;
    }
  }
}

// ---------------------------------------------------------------------------
// What a report can name, on records made by hand.

TEST(Certs, Reportable) {
  const std::vector<std::uint8_t> name79(79, 'x');
  const std::vector<std::uint8_t> name80(80, 'x');
  const std::vector<std::uint8_t> serial20(20, 0x11);
  const std::vector<std::uint8_t> serial21(21, 0x11);
  const std::vector<std::uint8_t> ca = bytes("CA");
  const std::vector<std::uint8_t> tilde = bytes(" ~");
  const std::vector<std::uint8_t> del = bytes("\x7F");
  const std::vector<std::uint8_t> one = {0x00};
  const std::vector<std::uint8_t> none;
  struct {
    std::span<const std::uint8_t> name;
    StringType type;
    std::span<const std::uint8_t> serial;
    std::string line;
  } const cases[] = {
      {ca, StringType::printable, one, "\"CA\"   00 "},
      {tilde, StringType::printable, serial20,
       "\" ~\"   11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "},
      {name79, StringType::printable, one,
       "\"" + std::string(79, 'x') + "\"   00 "},
      {name80, StringType::printable, one, ""},
      {none, StringType::printable, one, ""},
      {del, StringType::printable, one, ""},
      {ca, StringType::utf8, one, ""},
      {ca, StringType::printable, serial21, ""},
      {ca, StringType::printable, none, ""},
  };
  for (const auto& c : cases) {
    Certificate cert;
    cert.issuer_last = c.name;
    cert.issuer_last_type = c.type;
    cert.serial = c.serial;
    EXPECT_EQ(recipscan::certs::report_line(cert), c.line);
    EXPECT_EQ(cert.reportable(), !c.line.empty());
    EXPECT_EQ(cert.unreportable_reason().empty(), !c.line.empty());
  }
}

// ---------------------------------------------------------------------------
// The matcher: records, other recipients and what the input cut short.

// A Name of one attribute, CN, whose value has tag |tag|.
std::vector<std::uint8_t> name_der(std::uint8_t tag, std::string_view value) {
  std::vector<std::uint8_t> atv = {0x06,
                                   0x03,
                                   0x55,
                                   0x04,
                                   0x03,
                                   tag,
                                   static_cast<std::uint8_t>(value.size())};
  atv.insert(atv.end(), value.begin(), value.end());
  std::vector<std::uint8_t> name = {
      0x30, static_cast<std::uint8_t>(atv.size() + 4),
      0x31, static_cast<std::uint8_t>(atv.size() + 2),
      0x30, static_cast<std::uint8_t>(atv.size())};
  name.insert(name.end(), atv.begin(), atv.end());
  return name;
}

TEST(CertMatcher, Table) {
  using recipscan::certs::CertMatcher;
  using recipscan::certs::Mine;
  const std::vector<std::uint8_t> printable = name_der(0x13, "Mine CA");
  const std::vector<std::uint8_t> utf8 = name_der(0x0C, "Mine CA");
  const std::vector<std::uint8_t> serial = {0x3A, 0x01, 0x02};
  const std::vector<std::uint8_t> serial21(21, 0x11);
  const std::vector<std::uint8_t> key_id = {0x61, 0x8A, 0x3F};
  CertMatcher matcher;
  EXPECT_TRUE(matcher.empty());
  EXPECT_EQ(matcher.add(printable, serial, key_id), 0U);
  EXPECT_EQ(matcher.add(utf8, serial, {}), 1U);
  EXPECT_EQ(matcher.add(printable, serial21, {}), 2U);
  EXPECT_EQ(matcher.add_record("Line CA", "05"), 3U);
  EXPECT_EQ(matcher.size(), 4U);

  const auto span = [](const std::vector<std::uint8_t>& v) {
    return std::span<const std::uint8_t>(v);
  };
  const std::vector<std::uint8_t> two(serial.begin(), serial.begin() + 2);
  const std::vector<std::uint8_t> wrong = {0x3A, 0x02};
  // The PrintableString issuer as a BER message may write it: each
  // SEQUENCE and SET of indefinite length.
  std::vector<std::uint8_t> ber = {0x30, 0x80, 0x31, 0x80, 0x30, 0x80};
  ber.insert(ber.end(), printable.begin() + 6, printable.end());
  ber.insert(ber.end(), 6, 0x00);
  struct Case {
    const char* what;
    recipscan::certs::Match got;
    Mine mine;
    std::size_t index;
  };
  const Case cases[] = {
      {"a record, whole", matcher.record("Mine CA", "3A 01 02", false),
       Mine::yes, 0},
      {"a record cut inside the user's serial: may be the user's",
       matcher.record("Mine CA", "3A 01", true), Mine::cut, 0},
      {"a record cut right after its length",
       matcher.record("Mine CA", "", true), Mine::cut, 0},
      {"a record cut, not the user's serial",
       matcher.record("Mine CA", "3A 02", true), Mine::no, 0},
      {"a shorter serial, not cut, is another",
       matcher.record("Mine CA", "3A 01", false), Mine::no, 0},
      {"another name", matcher.record("Mine C", "3A 01 02", false), Mine::no,
       0},
      {"a report line", matcher.record("Line CA", "05", false), Mine::yes, 3},
      {"a 21-byte serial makes no record",
       matcher.record("Mine CA", std::string(3 * 21 - 1, '1'), false), Mine::no,
       0},
      {"issuer and serial", matcher.issuer_serial(printable, serial, false),
       Mine::yes, 0},
      {"a UTF8String issuer, by its whole name",
       matcher.issuer_serial(utf8, serial, false), Mine::yes, 1},
      {"issuer and serial cut", matcher.issuer_serial(utf8, two, true),
       Mine::cut, 1},
      {"issuer and serial cut, not the user's",
       matcher.issuer_serial(utf8, wrong, true), Mine::no, 0},
      {"an issuer in indefinite lengths is the same issuer",
       matcher.issuer_serial(ber, serial, false), Mine::yes, 0},
      {"the same issuer in BER, another serial",
       matcher.issuer_serial(ber, wrong, false), Mine::no, 0},
      {"a 21-byte serial, by issuer and serial",
       matcher.issuer_serial(printable, serial21, false), Mine::yes, 2},
      {"a key identifier", matcher.key_id(key_id, false), Mine::yes, 0},
      {"a key identifier cut", matcher.key_id(span(key_id).first(1), true),
       Mine::cut, 0},
      {"an empty key identifier is none", matcher.key_id({}, true), Mine::no,
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.mine, c.mine) << c.what;
    if (c.mine != Mine::no) {
      EXPECT_EQ(c.got.index, c.index) << c.what;
    }
  }
  EXPECT_EQ(recipscan::certs::mine_text(Mine::cut), "may be yours: cut");
  matcher.clear();
  EXPECT_EQ(matcher.record("Line CA", "05", false).mine, Mine::no);
}

// The record rule, and why a name and serial are no record.
TEST(RecordRule, Table) {
  using recipscan::der::RecordFault;
  // A Name whose one value's element (tag, length, contents) is |value|.
  const auto name = [](const std::string& value) {
    const std::string atv = "\x06\x03\x55\x04\x03" + value;
    const std::string n = {0x30, static_cast<char>(atv.size() + 4),
                           0x31, static_cast<char>(atv.size() + 2),
                           0x30, static_cast<char>(atv.size())};
    return bytes(n + atv);
  };
  const std::string long80 = "\x13\x50" + std::string(80, 'L');
  const struct {
    const char* what;
    std::vector<std::uint8_t> name;
    std::vector<std::uint8_t> serial;
    RecordFault fault;
  } cases[] = {
      {"a record", name("\x13\x07Mine CA"), {0x05}, RecordFault::none},
      {"79 bytes, 20 serial bytes", name("\x13\x4F" + std::string(79, '~')),
       std::vector<std::uint8_t>(20, 0x11), RecordFault::none},
      {"a UTF8String", name("\x0C\x07Mine CA"), {0x05}, RecordFault::name_type},
      {"80 bytes", name(long80), {0x05}, RecordFault::name_length},
      {"a control character",
       name(std::string("\x13\x02\x41\x01", 4)),
       {0x05},
       RecordFault::name_bytes},
      {"a 21-byte serial", name("\x13\x07Mine CA"),
       std::vector<std::uint8_t>(21, 0x11), RecordFault::serial_length},
      {"no serial", name("\x13\x07Mine CA"), {}, RecordFault::serial_length},
      {"a length in two bytes (BER)",
       name("\x13\x81\x07Mine CA"),
       {0x05},
       RecordFault::name_encoding},
      {"an empty name",
       bytes(std::string("\x30\x00", 2)),
       {0x05},
       RecordFault::no_name},
  };
  for (const auto& c : cases) {
    const RecordFault fault = recipscan::der::record_fault_of(c.name, c.serial);
    EXPECT_EQ(fault, c.fault) << c.what;
    EXPECT_EQ(recipscan::der::record_fault_text(fault).empty(),
              c.fault == RecordFault::none)
        << c.what;
  }
}

}  // namespace
