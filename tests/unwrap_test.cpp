// SPDX-License-Identifier: MIT
// The unwrapper, case by case: each input's kind, messages, headers and the
// exact bytes of its encrypted parts, the same whether the input comes whole,
// one byte at a time or split at any place, before the kind is decided and
// after.
#include "unwrap/unwrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_record.h"
#include "unwrap_recorder.h"
#include "unwrap_wrap.h"

namespace recipscan_test {
namespace {

using recipscan::Unwrapper;
using H = HeaderField;

// Payloads: the example record, and bytes that look like line ends,
// delimiters and mailbox lines.
const std::string rec = test_record;
const std::string tricky =
    test_record + std::string("\0\x80\xFF\r\n--\n-\r\r\n", 12) + test_record;

// ---------------------------------------------------------------------------
// Telling the kinds apart.

struct KindCase {
  const char* what;
  std::string input;
  InputKind kind;
  FileType type = FileType::unknown;
};

// der gives a TLV of |tag| around |contents|, its length definite.
std::string der(unsigned char tag, const std::string& contents) {
  std::string s(1, static_cast<char>(tag));
  const std::size_t n = contents.size();
  if (n < 0x80) {
    s += static_cast<char>(n);
  } else if (n < 0x100) {
    s += "\x81";
    s += static_cast<char>(n);
  } else {
    s += "\x82";
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(n & 0xFF);
  }
  return s + contents;
}

// ber gives a TLV of |tag| around |contents|, its length indefinite.
std::string ber(unsigned char tag, const std::string& contents) {
  return std::string(1, static_cast<char>(tag)) + '\x80' + contents +
         std::string(2, '\0');
}

const std::string oid_data = der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01");
const std::string oid_signed =
    der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02");
const std::string oid_enveloped =
    der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03");
const std::string sha256 =
    der(0x30, der(0x06, "\x60\x86\x48\x01\x65\x03\x04\x02\x01"));

// A certificate's start: TBS { [0] { version }, serial, algorithm ...
const std::string cert_v3 =
    der(0x30, der(0x30, der(0xA0, der(0x02, "\x02")) + der(0x02, "\x01\x23") +
                            sha256 + std::string(40, 'n')) +
                  sha256);
// A version 1 certificate has no [0].
const std::string cert_v1 =
    der(0x30, der(0x30, der(0x02, "\x05") + sha256) + sha256);

// signed_data is a signed-data ContentInfo with |algorithms| and |content|
// (eContent, empty for none) and |certificates|.
std::string signed_data(const std::string& algorithms,
                        const std::string& content,
                        const std::string& certificates) {
  return der(
      0x30,
      oid_signed +
          der(0xA0, der(0x30, der(0x02, "\x01") + der(0x31, algorithms) +
                                  der(0x30, oid_data + content) +
                                  der(0xA0, certificates) + der(0x31, ""))));
}

const std::string p7b = signed_data("", "", cert_v3 + cert_v1);
const std::string p7b_ber =
    ber(0x30, oid_signed +
                  ber(0xA0, ber(0x30, der(0x02, "\x01") + der(0x31, "") +
                                          ber(0x30, oid_data) +
                                          ber(0xA0, cert_v3) + der(0x31, ""))));
const std::string pfx = der(
    0x30, der(0x02, "\x03") +
              der(0x30, oid_data + der(0xA0, der(0x04, std::string(20, 'x')))));
// An enveloped message cut short after its first bytes.
const std::string enveloped_start =
    std::string("\x30\x80", 2) + oid_enveloped + std::string("\xA0\x80", 2);

const std::string long_header_line =
    "X-Long: " + std::string(Unwrapper::sniff_capacity - 11, 'a') + "\r\n";

const KindCase kind_cases[] = {
    {"empty", "", InputKind::other, FileType::empty},
    {"DER", "\x30\x82\x01\x0a\x06\x09", InputKind::binary},
    {"BER", std::string("\x30\x80\x06\x09\x2a\x86", 6), InputKind::binary},
    {"Thunderbird mailbox", "From - Thu Dec 10 10:00:00 2026\r\nX-Mozilla",
     InputKind::mbox},
    {"mutt mailbox", "From alice@example.org Thu Dec 10 10:00:00 2026\n",
     InputKind::mbox},
    {"mail starting with From:", "From: Alice <a@example.org>\n",
     InputKind::mail},
    {"mail starting with Return-Path",
     "Return-Path: <a@b>\r\nReceived: from x\r\n\tby y\r\n\r\nbody",
     InputKind::mail},
    {"mail saved by Thunderbird",
     "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\nFrom: a\n",
     InputKind::mail},
    {"mail with a byte order mark", "\xEF\xBB\xBFMIME-Version: 1.0\n",
     InputKind::mail},
    {"mail with blanks before the colon", "Subject : old style\n",
     InputKind::mail},
    {"mail whose body is binary",
     std::string("Content-Type: application/pkcs7-mime\n\n\x30\x80\0\x13", 42),
     InputKind::mail},
    {"mail whose header fills the window up to the blank line's CR",
     long_header_line.substr(0, long_header_line.size() - 2) + "\r\n\r\nbody",
     InputKind::mail},
    {"PEM", "-----BEGIN PKCS7-----\nMIIB\n", InputKind::pem},
    {"PEM after openssl's bag attributes",
     "Bag Attributes\n    localKeyID: 01 02\nsubject=/CN=x\n\n"
     "-----BEGIN CMS-----\n",
     InputKind::pem},
    {"PEM after a line that looks like a header field",
     "friendlyName: x\n-----BEGIN PKCS7-----\n", InputKind::pem},
    {"PEM with a label of no message", "-----BEGIN PRIVATE KEY-----\n",
     InputKind::pem},
    {"PEM after a byte order mark", "\xEF\xBB\xBF-----BEGIN PKCS7-----\n",
     InputKind::pem},
    {"base64", "MIIBGQYJKoZIhvcNAQcDoIIBCjCCAQYCAQAx\r\nMIIB\r\n",
     InputKind::base64},
    {"base64 on one line longer than the window",
     std::string(Unwrapper::sniff_capacity + 10, 'A'), InputKind::base64},
    {"text", "hello, world\n", InputKind::other, FileType::text},
    {"three base64 letters", "abc", InputKind::other, FileType::text},
    {"a byte order mark alone", "\xEF\xBB\xBF", InputKind::other,
     FileType::text},
    {"a BEGIN line after a window of text",
     [] {
       std::string s;
       while (s.size() < Unwrapper::sniff_capacity) s += "a note.\n";
       return s + "-----BEGIN PKCS7-----\n";
     }(),
     InputKind::other, FileType::text},
    {"a BEGIN line after a control byte", "\x01\n-----BEGIN PKCS7-----\n",
     InputKind::other},
    {"a header line without its colon in the window",
     "X-" + std::string(Unwrapper::sniff_capacity, 'a') + ": b\n",
     InputKind::other, FileType::text},
    // Files that are not messages, named so, and binary messages that must
    // stay binary however little of them there is.
    {"Outlook .msg",
     std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
         std::string(504, '\0'),
     InputKind::msg},
    {"certificate, DER", cert_v3, InputKind::certificate},
    {"certificate, DER, version 1", cert_v1, InputKind::certificate},
    {"certificate, DER, cut short", cert_v3.substr(0, 12),
     InputKind::certificate},
    {"certificate, PEM", "subject=CN=x\n" + pem("CERTIFICATE", cert_v3),
     InputKind::certificate},
    {"certificate, PEM, old label", pem("X509 CERTIFICATE", cert_v3),
     InputKind::certificate},
    {"certificate, PEM, trusted", pem("TRUSTED CERTIFICATE", cert_v3),
     InputKind::certificate},
    {"certificates only (.p7b), DER", p7b, InputKind::certificate},
    {"certificates only (.p7b), BER", p7b_ber, InputKind::certificate},
    {"certificates only (.p7b), PEM", pem("PKCS7", p7b),
     InputKind::certificate},
    {"a certificate and a message, PEM",
     pem("CERTIFICATE", cert_v3) + pem("PKCS7", enveloped_start),
     InputKind::pem},
    {"PKCS #12", pfx, InputKind::pkcs12},
    {"enveloped data cut short", enveloped_start, InputKind::binary},
    {"enveloped data, its first two bytes", "\x30\x80", InputKind::binary},
    {"signed data with signers (a detached signature)",
     signed_data(sha256, "", cert_v3), InputKind::binary},
    {"signed data with content, no signers",
     signed_data("", der(0xA0, der(0x04, "hello")), cert_v3),
     InputKind::binary},
    {"a SEQUENCE of anything", std::string("\x30\x03\x02\x01\x00", 5),
     InputKind::binary},
    {"PGP message", "-----BEGIN PGP MESSAGE-----\n\nhQEMA1234\n",
     InputKind::other, FileType::pgp},
    {"ZIP", std::string("PK\x03\x04\x14\x00\x00\x00", 8), InputKind::other,
     FileType::zip},
    {"Word document: its parts in word/",
     std::string("PK\x03\x04\x14\0\0\0", 8) +
         "[Content_Types].xml...PK\x03\x04word/document.xml...xl/",
     InputKind::other, FileType::word},
    {"Excel workbook",
     std::string("PK\x03\x04\x14\0\0\0", 8) + "xl/workbook.xml",
     InputKind::other, FileType::excel},
    {"PowerPoint presentation",
     std::string("PK\x03\x04\x14\0\0\0", 8) + "_rels/.rels ppt/slides/",
     InputKind::other, FileType::powerpoint},
    {"PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", InputKind::other, FileType::pdf},
    {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16),
     InputKind::other, FileType::image},
    {"JPEG", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), InputKind::other,
     FileType::image},
    {"GIF", std::string("GIF89a\x01\0\x01\0", 10), InputKind::other,
     FileType::image},
    {"WebP", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), InputKind::other,
     FileType::image},
    {"BMP", std::string("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0", 14), InputKind::other,
     FileType::image},
    {"binary that is nothing known", std::string("\x01\x02\xFF\0\x13", 5),
     InputKind::other},
    {"base64 pasted into a ticket",
     "Hello,\r\nplease see the message below.\r\n\r\n" +
         base64(std::string(90, 'x'), 64, "\r\n") + "Thanks, Bob\r\n",
     InputKind::base64},
    {"a ticket with no base64 line long enough",
     "Hello,\nplease see the message below.\nEwRUZXN0AgMBAgM=\n",
     InputKind::other, FileType::text},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, IsToldByContent) {
  const KindCase& c = GetParam();
  Recorder recorder;
  unwrap(c.input, {}, recorder);
  EXPECT_STREQ(kind_name(recorder.input_kind()), kind_name(c.kind));
  EXPECT_STREQ(file_type_name(recorder.file_type()), file_type_name(c.type));
  EXPECT_EQ(recorder.faults(), "");
  // A file that is not a message is named and read no further.
  if (c.kind > InputKind::mbox) {
    EXPECT_EQ(unwrap_text(c.input, {1}), render(c.kind, {}, c.type));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, testing::ValuesIn(kind_cases),
                         [](const auto& info) {
                           return param_name(info.param.what);
                         });

// ---------------------------------------------------------------------------
// What each input gives.

struct Case {
  const char* what;
  std::string input;
  InputKind kind;
  std::vector<MessageEvents> messages;
};

// smime_head is the header of a one-part S/MIME mail, lines ended by |eol|.
std::string smime_head(const std::string& eol) {
  return "From: Alice <alice@example.org>" + eol + "To: Bob <bob@example.org>" +
         eol + "Subject: sealed" + eol +
         "Date: Thu, 10 Dec 2026 10:00:00 +0000" + eol + "MIME-Version: 1.0" +
         eol + "Content-Type: application/pkcs7-mime;" + eol +
         " smime-type=enveloped-data; name=\"smime.p7m\"" + eol +
         "Content-Transfer-Encoding: base64" + eol + eol;
}

const std::vector<std::pair<H, std::string>> smime_headers = {
    {H::from, "Alice <alice@example.org>"},
    {H::to, "Bob <bob@example.org>"},
    {H::subject, "sealed"},
    {H::date, "Thu, 10 Dec 2026 10:00:00 +0000"},
};

// nest wraps |inner|, a MIME entity, in |levels| multipart/mixed levels.
std::string nest(const std::string& inner, int levels) {
  std::string s = inner;
  for (int i = levels; i > 0; --i) {
    const std::string b = "level" + std::to_string(i);
    std::string outer = "Content-Type: multipart/mixed; boundary=";
    outer.append(b).append("\n\n--").append(b).append("\n").append(s);
    outer.append("\n--").append(b).append("--\n");
    s = std::move(outer);
  }
  return s;
}

// quoted_printable writes |bytes| as quoted-printable, every byte but
// printable ASCII escaped, in lines of at most 76 ended by |eol|.
std::string quoted_printable(const std::string& bytes, const std::string& eol) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  std::string line;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    std::string e(1, ch);
    if (c < 33 || c > 126 || c == '=') {
      e = {'=', hex[c >> 4], hex[c & 15]};
    }
    if (line.size() + e.size() > 75) {
      out += line;
      out += '=';
      out += eol;
      line.clear();
    }
    line += e;
  }
  return out + line + eol;
}

// A payload of some lines of base64.
const std::string big = tricky + rec + tricky + rec + tricky;

// |text| in base64 in lines |width| characters wide.
std::string lines_of_width(const std::string& text, std::size_t width) {
  std::string joined;
  for (char c : base64(text, 1000)) {
    if (c != '\n') joined += c;
  }
  std::string lines;
  for (std::size_t i = 0; i < joined.size(); i += width) {
    lines += joined.substr(i, width) + "\n";
  }
  return lines;
}

// |text| in base64 whose first line is 76 characters wide, the rest 64.
std::string wide_first_line(const std::string& text) {
  const std::string b = base64(text, 76);
  const std::string rest = b.substr(77);
  std::string joined;
  for (char c : rest) {
    if (c != '\n') joined += c;
  }
  std::string lines = b.substr(0, 77);
  for (std::size_t i = 0; i < joined.size(); i += 64) {
    lines += joined.substr(i, 64) + "\n";
  }
  return lines;
}

const std::string b64_entity =
    "Content-Type: application/pkcs7-mime\nContent-Transfer-Encoding: "
    "base64\n\n" +
    base64(rec);

const Case cases[] = {
    // Binary and base64.
    {"binary: the bytes as they are",
     std::string("\x30\x80", 2) + tricky + std::string(2, '\0'),
     InputKind::binary,
     {{{}, {std::string("\x30\x80", 2) + tricky + std::string(2, '\0')}}}},
    {"base64: short lines",
     base64(tricky, 8),
     InputKind::base64,
     {{{}, {tricky}}}},
    // Fifteen letters: a length that is not a multiple of 4.
    {"base64: CR LF, blanks and no padding",
     "EwRU ZXN0\r\n AgMB\tAgM\r\n",
     InputKind::base64,
     {{{}, {damaged(rec)}}}},
    // Past the sniff window, where a stray character does not make the
    // input text; 4608 bytes are 96 whole lines.
    {"base64: a line with a stray character inside is passed over",
     base64(std::string(4608, '\x13')) + "!!! cut here !!!\n" + base64(rec),
     InputKind::base64,
     {{{}, {damaged(std::string(4608, '\x13') + rec)}}}},
    {"base64: padding ends it",
     "EwRUZXN0AgMBAgM=\nEwRU\n",
     InputKind::base64,
     {{{}, {rec}}}},
    // PEM.
    {"PEM: one block", pem("PKCS7", tricky), InputKind::pem, {{{}, {tricky}}}},
    {"PEM: blocks in CR LF among text and other labels",
     "Bag Attributes\r\n    friendlyName: x\r\n" + pem("CERTIFICATE", "abc") +
         pem("CMS", rec, "\r\n") + "between\n" +
         pem("PKCS #7 SIGNED DATA", tricky, "\r\n"),
     InputKind::pem,
     {{{}, {rec, tricky}}}},
    // The label says what a block holds: bytes that start as a certificate
    // does are a message under a PKCS7 label (found by the fuzz target).
    {"PEM: a PKCS7 label over bytes shaped as a certificate",
     pem("PKCS7",
         std::string("\x30\x0a\x30\x08\x02\x01\x05\x30\x03\x02\x01", 11) +
             std::string(1, '\0') + tricky),
     InputKind::pem,
     {{{},
       {std::string("\x30\x0a\x30\x08\x02\x01\x05\x30\x03\x02\x01", 11) +
        std::string(1, '\0') + tricky}}}},
    {"PEM: armour headers are skipped",
     "-----BEGIN PKCS7-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES,\n 0011\n"
     "\n" +
         base64(rec) + "-----END PKCS7-----\n",
     InputKind::pem,
     {{{}, {rec}}}},
    {"PEM: a block cut short ends with the input",
     "-----BEGIN CMS-----\n" + base64(rec),
     InputKind::pem,
     {{{}, {cut(rec)}}}},
    {"PEM: a block cut short inside a quantum",
     "-----BEGIN CMS-----\nEwRUZX",
     InputKind::pem,
     {{{}, {cut("\x13\x04Te", true)}}}},
    {"PEM: a BEGIN line ends the block before",
     "-----BEGIN CMS-----\nEwRU\n-----BEGIN PKCS7-----\nZXN0\n"
     "-----END PKCS7-----\n",
     InputKind::pem,
     {{{}, {cut("\x13\x04T"), "est"}}}},
    {"PEM: decoding stops at a stray character",
     "-----BEGIN CMS-----\nEwRU\n!!\nZXN0\n-----END CMS-----\n",
     InputKind::pem,
     {{{}, {damaged("\x13\x04T")}}}},
    {"PEM: padding out of place, and base64 after the padding",
     "-----BEGIN CMS-----\nEwRUZ===\n-----END CMS-----\n"
     "-----BEGIN CMS-----\nEwRUZXM=\nEwRU\n-----END CMS-----\n",
     InputKind::pem,
     {{{}, {damaged("\x13\x04T"), damaged("\x13\x04Tes")}}}},
    {"PEM: a line longer than the line buffer",
     pem("CMS", "x") + "-----BEGIN CMS-----\n" +
         base64(std::string(300, '\x13') + rec, 0) + "-----END CMS-----\n",
     InputKind::pem,
     {{{}, {"x", std::string(300, '\x13') + rec}}}},
    {"PEM: no block of a PKCS #7 label",
     pem("PRIVATE KEY", rec),
     InputKind::pem,
     {{{}, {}}}},
    // One mail.
    {"mail: S/MIME, CR LF",
     smime_head("\r\n") + base64(tricky, 76, "\r\n"),
     InputKind::mail,
     {{smime_headers, {tricky}}}},
    {"mail: S/MIME, LF",
     smime_head("\n") + base64(tricky, 76, "\n"),
     InputKind::mail,
     {{smime_headers, {tricky}}}},
    {"mail: field names and values in any case",
     "content-type: Application/X-PKCS7-MIME\n"
     "CONTENT-TRANSFER-ENCODING: BASE64\n\n" +
         base64(rec),
     InputKind::mail,
     {{{}, {rec}}}},
    {"mail: encoded words, folding, the first of each field",
     "From: =?windows-1252?Q?Jos=E9?= <jose@example.org>\r\n"
     "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
     "  =?ISO-8859-1?Q?_aus_M=FCnchen?=\r\n"
     "Subject: second\r\n"
     "To: a@example.org,\r\n\tb@example.org\r\n"
     "Content-Type: application/pkcs7-mime\r\n\r\n" +
         rec,
     InputKind::mail,
     {{{{H::from, "Jos\xC3\xA9 <jose@example.org>"},
        {H::subject,
         "Gr\xC3\xBC\xC3\x9F"
         "e aus M\xC3\xBCnchen"},
        {H::to, "a@example.org, b@example.org"}},
       {rec}}}},
    {"mail: a long value is cut at a whole character",
     "Subject: " +
         [] {
           std::string s;
           for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
           return s;
         }() +
         "\n\n",
     InputKind::mail,
     {{{{H::subject,
         [] {
           std::string s;
           for (int i = 0; i < 256; ++i) s += "\xC3\xA9";
           return s;
         }()}},
       {}}}},
    {"mail: a binary body runs to the end, its last line end too",
     "Content-Type: application/pkcs7-mime\r\n"
     "Content-Transfer-Encoding: binary\r\n\r\n" +
         tricky + "\r\n--x\r\n",
     InputKind::mail,
     {{{}, {tricky + "\r\n--x\r\n"}}}},
    {"mail: no encrypted part",
     "From: a\nSubject: hi\n\nFrom here on.\n",
     InputKind::mail,
     {{{{H::from, "a"}, {H::subject, "hi"}}, {}}}},
    {"mail: a folded field ends the input, its line unterminated",
     "From: Alice\r\n Bob",
     InputKind::mail,
     {{{{H::from, "Alice Bob"}}, {}}}},
    // Multiparts.
    {"multipart: a binary part ends before the line end of the delimiter",
     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
     "preamble\r\n--b1-x\r\n--b1 \t\r\n"
     "Content-Type: text/plain\r\n\r\nhello\r\n--b1\r\n"
     "Content-Type: application/pkcs7-mime\r\n"
     "Content-Transfer-Encoding: binary\r\n\r\n"
     "line\r\n--b1-x\r\n--b1 x\r\n--b\n--\r\n\r\r\n" +
         tricky +
         "\r\r\n--b1--  \r\n"
         "Content-Type: application/pkcs7-mime\r\n\r\nepilogue\r\n",
     InputKind::mail,
     {{{}, {"line\r\n--b1-x\r\n--b1 x\r\n--b\n--\r\n\r\r\n" + tricky + "\r"}}}},
    {"multipart: parameters with comments and a quoted boundary, LF",
     "Content-Type: multipart/mixed (with a comment) ; charset=\"x;y\";\n"
     "  boundary=\"=_Part (0) x\"\n\n"
     "--=_Part (0) x\n" +
         b64_entity + "--=_Part (0) x--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: an unquoted boundary with '=' and a close without line end",
     "Content-Type: multipart/mixed; boundary=----=_Part_1\r\n\r\n"
     "------=_Part_1\r\n"
     "Content-Type: application/pkcs7-mime\r\n\r\n" +
         tricky + "\r\n------=_Part_1--",
     InputKind::mail,
     {{{}, {tricky}}}},
    {"multipart: signed, around a mixed, around S/MIME; the signature is a "
     "part after it",
     "Content-Type: multipart/signed; protocol=\"application/"
     "pkcs7-signature\";\r\n boundary=outer\r\n\r\n"
     "This is an S/MIME signed message\r\n\r\n--outer\r\n"
     "Content-Type: multipart/mixed; boundary=inner\r\n\r\n"
     "--inner\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--inner\r\n"
     "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64(tricky, 76, "\r\n") +
         "\r\n--inner--\r\n\r\n--outer\r\n"
         "Content-Type: application/pkcs7-signature; name=smime.p7s\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64(rec, 76, "\r\n") + "\r\n--outer--\r\n",
     InputKind::mail,
     {{{}, {tricky, rec}}}},
    {"multipart: signatures as older clients label them",
     "Content-Type: multipart/signed; boundary=s\n\n--s\n"
     "Content-Type: text/plain\n\nsigned\n--s\n"
     "Content-Type: application/x-pkcs7-signature; name=smime.p7s\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64(rec) +
         "--s\nContent-Type: application/octet-stream; name=\"SMIME.P7S\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
         base64(tricky) +
         "--s\nContent-Type: application/octet-stream; name=smime.p7s.txt\n\n"
         "not a signature\n--s--\n",
     InputKind::mail,
     {{{}, {rec, tricky}}}},
    {"multipart: a forwarded message, with *.p7m octet streams",
     "From: outer@example.org\n"
     "Content-Type: multipart/mixed; boundary=a\n\n--a\n"
     "Content-Type: text/plain\n\nforwarded\n--a\n"
     "Content-Type: message/rfc822\n\n"
     "From: inner@example.org\nSubject: inner\n"
     "Content-Type: multipart/alternative; boundary=b\n\n--b\n"
     "Content-Type: application/octet-stream; name=\"smime.p7m\"\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64(rec) +
         "--b\nContent-Type: application/octet-stream; name=other.bin\n"
         "Content-Transfer-Encoding: base64\n\n" +
         base64("no") +
         "--b\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment;\n"
         " filename*=UTF-8''smime%2Ep7m\n"
         "Content-Transfer-Encoding: base64\n\n" +
         base64(tricky) +
         "--b\nContent-Type: application/octet-stream;\n"
         " name=\"=?utf-8?B?c21pbWUucDdt?=\"\n\n" +
         rec + "\n--b--\n--a--\n",
     InputKind::mail,
     {{{{H::from, "outer@example.org"}},
       {rec, tricky, rec},
       {{0, {{H::from, "inner@example.org"}, {H::subject, "inner"}}}}}}},
    {"multipart: digest parts are messages",
     "Content-Type: multipart/digest; boundary=d\n\n--d\n\n" + b64_entity +
         "--d--\n",
     InputKind::mail,
     {{{}, {rec}, {{0, {}}}}}},
    {"multipart: an outer delimiter ends the inner parts",
     "Content-Type: multipart/mixed; boundary=a\n\n--a\n"
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/pkcs7-mime\n\n" +
         rec + "\n--a\n" + b64_entity + "--a--\n",
     InputKind::mail,
     {{{}, {rec, rec}}}},
    {"multipart: a delimiter cuts a part's header short",
     "Content-Type: multipart/mixed; boundary=a\n\n--a\n"
     "Content-Type: application/pkcs7-mime\n--a\n" +
         b64_entity + "--a--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: a boundary of 996 bytes, as long as a line allows",
     "Content-Type: multipart/mixed; boundary=" + std::string(996, 'b') +
         "\n\n--" + std::string(996, 'b') + "\n" + b64_entity + "--" +
         std::string(996, 'b') + "--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: a boundary of 997 bytes skips the multipart, with a word",
     "Content-Type: multipart/mixed; boundary=" + std::string(997, 'b') +
         "\n\n--" + std::string(997, 'b') + "\n" + b64_entity + "--" +
         std::string(997, 'b') + "--\n",
     InputKind::mail,
     {{{}, {}, {}, {recipscan::Unread::boundary}}}},
    {"multipart: no boundary skips the multipart, with a word",
     "Content-Type: multipart/mixed\n\n--b\n" + b64_entity + "--b--\n",
     InputKind::mail,
     {{{}, {}, {}, {recipscan::Unread::boundary}}}},
    {"multipart: a boundary in RFC 2231 sections, the first in charset form",
     "Content-Type: multipart/mixed;\n boundary*0*=us-ascii'en'b%3Fc;\n"
     " boundary*1=\"d e\"\n\n--b?cd e\n" +
         b64_entity + "--b?cd e--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: an extended boundary wins over a plain one",
     "Content-Type: multipart/mixed; boundary*=''b%2Dx; boundary=y\n\n--b-x\n" +
         b64_entity + "--b-x--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: boundary sections out of order skip it, with a word",
     "Content-Type: multipart/mixed; boundary*1=c; boundary*0=b\n\n--bc\n" +
         b64_entity + "--bc--\n",
     InputKind::mail,
     {{{}, {}, {}, {recipscan::Unread::boundary}}}},
    {"multipart: a 900-byte boundary among short ones that share its start",
     [] {
       const std::string long_b = "x" + std::string(899, 'b');
       return "Content-Type: multipart/mixed; boundary=x\n\n--x\n"
              "Content-Type: multipart/mixed; boundary=\"" +
              long_b + "\"\n\n--" + long_b + "\n" + b64_entity + "--" + long_b +
              "--\n--x--\n";
     }(),
     InputKind::mail,
     {{{}, {rec}}}},
    {"mail: a quoted-printable part",
     "Content-Type: application/pkcs7-mime\r\n"
     "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n" +
         quoted_printable(tricky, "\r\n"),
     InputKind::mail,
     {{{}, {tricky}}}},
    {"multipart: a quoted-printable part with hard line breaks and stray '='",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/octet-stream; name=x.p7m\n"
     "Content-Transfer-Encoding: quoted-printable\n\n"
     "a=3Db=\nc=ZZ\nd=4\n--b--\n",
     InputKind::mail,
     {{{}, {"a=bc=ZZ\nd=4"}}}},
    {"mail: base64 whose first line is wider than the rest",
     smime_head("\n") + wide_first_line(big),
     InputKind::mail,
     {{smime_headers, {big}}}},
    {"mail: base64 lines of an odd width",
     smime_head("\n") + lines_of_width(big, 37),
     InputKind::mail,
     {{smime_headers, {big}}}},
    {"base64: pasted after a checksum line",
     "Hello,\nthe file and its SHA-1:\n"
     "da39a3ee5e6b4b0d3255bfef95601890afd80709\n" +
         base64(big, 64) + "\nThanks\n",
     InputKind::base64,
     {{{}, {big}}}},
    {"mail: an untyped part named by its disposition alone, in capitals",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Transfer-Encoding: base64\n"
     "Content-Disposition: attachment; filename=\"SMIME.P7M\"\n\n" +
         base64(rec) +
         "--b\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename*0=certs.p;"
         " filename*1=7c\n\n" +
         rec + "\n--b--\n",
     InputKind::mail,
     {{{}, {rec, rec}}}},
    {"multipart: 64 levels deep",
     nest(b64_entity, 64),
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: 65 levels deep is skipped, with a word",
     nest(b64_entity, 65),
     InputKind::mail,
     {{{}, {}, {}, {recipscan::Unread::too_deep}}}},
    // Mailboxes.
    {"mailbox: plain, encrypted and plain messages",
     "From - Thu Dec 10 10:00:00 2026\nX-Mozilla-Status: 0001\n"
     "From: a@example.org\nSubject: plain\n\n>From the start.\n"
     "Fine.\n\n"
     "From - Thu Dec 10 10:01:00 2026\nX-Mozilla-Status: 0001\n" +
         smime_head("\n") + base64(tricky, 76) +
         "\n"
         "From - Thu Dec 10 10:02:00 2026\n"
         "From: c@example.org\n\nbye\n\n",
     InputKind::mbox,
     {{{{H::from, "a@example.org"}, {H::subject, "plain"}}, {}},
      {smime_headers, {tricky}},
      {{{H::from, "c@example.org"}}, {}}}},
    {"mailbox: quoted From lines in a binary part are unquoted",
     "From x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/pkcs7-mime\n"
     "Content-Transfer-Encoding: binary\n\n"
     ">From a\n>>From b\n>From\n>>>x\nFrom\n" +
         tricky + "\n--b--\n\n" + from_line("y") +
         "Content-Type: application/pkcs7-mime\n\n"
         "a\n>From b\n\n",
     InputKind::mbox,
     {{{}, {"From a\n>From b\n>From\n>>>x\nFrom\n" + tricky}},
      {{}, {"a\nFrom b\n"}}}},
    // mboxo leaves "From " lines of a body unquoted: only a line after an
    // empty line with a sender and a date separates messages.
    {"mailbox: unquoted From lines that are no separators stay in the body",
     "From x\nSubject: one\nContent-Type: application/pkcs7-mime\n"
     "Content-Transfer-Encoding: binary\n\nEwRU\n"
     "From alice@example.org Mon Jan  1 00:00:00 2024 +0000\n\n"
     "From here on, all is sealed.\n\n"
     "From the desk of Mon Jan Doe\n\n"
     "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\nSubject: two\n\n"
     "From bob@example.org Sat, 2 Mar 2024 10:00:00 +0100\nSubject: three\n\n"
     "From - Thu Dec 10 10:00:00 2026\n\n",
     InputKind::mbox,
     {{{{H::subject, "one"}},
       {"EwRU\nFrom alice@example.org Mon Jan  1 00:00:00 2024 +0000\n\n"
        "From here on, all is sealed.\n\nFrom the desk of Mon Jan Doe\n"}},
      {{{H::subject, "two"}}, {}},
      {{{H::subject, "three"}}, {}},
      {{}, {}}}},
    {"mailbox: CR LF, a binary part at the end",
     "From x\r\nContent-Type: application/pkcs7-mime\r\n\r\n" + tricky + "\r\n",
     InputKind::mbox,
     {{{}, {tricky}}}},
    {"mailbox: CR LF, separators after empty lines of CR LF",
     "From x\r\nSubject: one\r\n\r\nFrom the start.\r\n\r\n" +
         from_line("y", "\r\n") +
         "Subject: two\r\nContent-Type: application/pkcs7-mime\r\n\r\n" +
         tricky + "\r\n\r\n" + from_line("z", "\r\n") + "Subject: three\r\n",
     InputKind::mbox,
     {{{{H::subject, "one"}}, {}},
      {{{H::subject, "two"}}, {tricky + "\r\n"}},
      {{{H::subject, "three"}}, {}}}},
    // An envelope sender may be 256 bytes: a separator that long is one.
    {"mailbox: a separator line of 300 bytes",
     "From x\nSubject: one\n\nFrom here on.\n\n" +
         from_line(std::string(270, 's') + "@example.org") +
         "Subject: two\nContent-Type: application/pkcs7-mime\n\n" + tricky +
         "\n",
     InputKind::mbox,
     {{{{H::subject, "one"}}, {}}, {{{H::subject, "two"}}, {tricky}}}},
    {"mailbox: a message ends inside a multipart",
     "From x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n" + b64_entity +
         "\n" + from_line("y") + "\n",
     InputKind::mbox,
     {{{}, {cut(rec)}}, {}}},
    // Pasted base64.
    {"base64: pasted into a ticket, text before and after",
     "Hello,\r\nplease see the message below.\r\n\r\n" +
         base64(big, 64, "\r\n") + "\r\nThanks, Bob\r\n",
     InputKind::base64,
     {{{}, {big}}}},
    {"base64: a line of text and a stray word inside",
     [] {
       const std::string b = base64(big, 64);
       return b.substr(0, 65) + "--- forwarded by the help desk ---\n" +
              b.substr(65, 65) + "Thanks\n" + b.substr(130);
     }(),
     InputKind::base64,
     {{{}, {damaged(big)}}}},
    {"base64: a short last line, then a word",
     base64(big.substr(0, 93), 64) + "Bob\n",
     InputKind::base64,
     {{{}, {big.substr(0, 93)}}}},
    {"base64: base64 of the block's width after the padding",
     base64(big.substr(0, 47), 32) + base64(big.substr(0, 24), 32),
     InputKind::base64,
     {{{}, {damaged(big.substr(0, 47))}}}},
    {"base64: one padding character too few",
     "EwRUZXN0AgMBAgM=\nEwRUZQ=\n",
     InputKind::base64,
     {{{}, {rec}}}},
    // Mails with base64 bodies that are not quite right.
    {"mail: a stray line inside a base64 body",
     smime_head("\r\n") +
         [] {
           const std::string b = base64(big, 64, "\r\n");
           return b.substr(0, 66) + "[This part was scanned: no virus]\r\n" +
                  b.substr(66);
         }(),
     InputKind::mail,
     {{smime_headers, {damaged(big)}}}},
    {"mail: a base64 body cut inside a quantum",
     smime_head("\n") + "EwRUZXN0AgMBAgM\n",
     InputKind::mail,
     {{smime_headers, {damaged(rec)}}}},
    // Enclosed mails.
    {"mail: a forward with the mail attached in base64, as Outlook sends it",
     "From: Carol <carol@example.org>\r\nSubject: FW: sealed\r\n"
     "Content-Type: multipart/mixed;\r\n\tboundary=\"_002_AM0PR01_\"\r\n\r\n"
     "--_002_AM0PR01_\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n"
     "See attached.\r\n\r\n--_002_AM0PR01_\r\n"
     "Content-Type: message/rfc822\r\n"
     "Content-Disposition: attachment;\r\n\tcreation-date=\"Fri, 11 Dec "
     "2026\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64(smime_head("\r\n") + base64(tricky, 76, "\r\n"), 76, "\r\n") +
         "\r\n--_002_AM0PR01_--\r\n",
     InputKind::mail,
     {{{{H::from, "Carol <carol@example.org>"}, {H::subject, "FW: sealed"}},
       {tricky},
       {{0, smime_headers}}}}},
    {"mail: an .eml attached as an octet stream, in base64",
     "Subject: see attached\nContent-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: application/octet-stream; name=\"Sealed mail.eml\"\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64(smime_head("\n") + base64(rec)) + "--b--\n",
     InputKind::mail,
     {{{{H::subject, "see attached"}}, {rec}, {{0, smime_headers}}}}},
    {"mail: an .eml named by its filename only, with no Content-Type",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Disposition: attachment; filename=\"sealed.EML\"\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64(smime_head("\n") + base64(rec)) + "--b--\n",
     InputKind::mail,
     {{{}, {rec}, {{0, smime_headers}}}}},
    {"mail: an .eml octet stream in 7bit, and the part after it",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/octet-stream; name=x.eml\n\n" +
         smime_head("\n") + base64(rec) + "--b\n" + b64_entity + "--b--\n",
     InputKind::mail,
     {{{}, {rec, rec}, {{0, smime_headers}}}}},
    {"mail: a forward as Thunderbird attaches it, and a mail in it in base64",
     "Subject: Fwd: two\nContent-Type: multipart/mixed;\n"
     " boundary=\"------------8WzDbx1\"\n\n--------------8WzDbx1\n"
     "Content-Type: message/rfc822; charset=UTF-8; name=\"two.eml\"\n"
     "Content-Disposition: attachment; filename=\"two.eml\"\n"
     "Content-Transfer-Encoding: 7bit\n\n"
     "Subject: =?UTF-8?Q?two_sealed?=\nContent-Type: multipart/mixed; "
     "boundary=in\n\n--in\nContent-Type: message/rfc822\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64("From: Dave <dave@example.org>\n" + b64_entity) + "--in\n" +
         b64_entity + "--in--\n\n--------------8WzDbx1--\n",
     InputKind::mail,
     {{{{H::subject, "Fwd: two"}},
       {rec, rec},
       {{0, {{H::subject, "two sealed"}}},
        {0, {{H::from, "Dave <dave@example.org>"}}}}}}},
    {"mail: an enclosed mail in base64 cut short in its multipart",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
         base64(smime_head("\n") + base64(rec)),
     InputKind::mail,
     {{{}, {cut(rec)}, {{0, smime_headers}}}}},
    // How parts are named.
    {"mail: a part with no Content-Type, named by its filename",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Disposition: attachment; filename=\"smime.p7m\"\n"
     "Content-Transfer-Encoding: base64\n\n" +
         base64(rec) + "--b--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    // IMAP servers report a part with no Content-Type as text/plain: the
    // name tells for both, as it does for every door.
    {"mail: a text/plain part named *.p7m is one",
     "Content-Type: text/plain; name=smime.p7m\n\nhello\n",
     InputKind::mail,
     {{{}, {"hello\n"}}}},
    {"mail: a text/html part named *.p7m is not one",
     "Content-Type: text/html; name=smime.p7m\n\nhello\n",
     InputKind::mail,
     {{{}, {}}}},
    {"mail: RFC 2231 names, joined before they are tested",
     "Content-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: application/octet-stream;\n"
     " name*0=\"smime.p7\"; name*1=\"m\"\n\n" +
         rec +
         "\n--b\nContent-Type: application/octet-stream;\n"
         " name*0=\"smime.p7m\"; name*1=\".txt\"\n\nnot this\n"
         "--b\nContent-Type: application/octet-stream;\n"
         " name*0*=utf-8''smime%2E; name*1*=p7m\n\n" +
         tricky +
         "\n--b\nContent-Type: application/octet-stream; name=\"smime.p7m\";\n"
         " name*=utf-8'en'smime.p7m%2Etxt\n\nnor this\n"
         "--b\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename*1=\".p7m\";\n"
         " filename*0=\"smime\"\n\nnor this, out of order\n"
         "--b\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename*=UTF-8''smime.P7M\n\n" +
         rec + "\n--b--\n",
     InputKind::mail,
     {{{}, {rec, tricky, rec}}}},
    {"mail: a Content-Type longer than the field buffer keeps its boundary",
     [] {
       std::string s = "Content-Type: multipart/mixed;\r\n";
       for (int i = 0; i < 60; ++i) {
         s += " x-param-" + std::to_string(i) + "=\"a;b (c) " +
              std::string(20, 'v') + "\";\r\n";
       }
       return s + " boundary=\"=_b\"\r\n\r\n--=_b\r\n" +
              "Content-Type: application/octet-stream;" +
              std::string(1500, ' ') + "name=smime.p7m\r\n\r\n" + rec +
              "\r\n--=_b--\r\n";
     }(),
     InputKind::mail,
     {{{}, {rec}}}},
    {"mail: a parameter longer than the field buffer, then the boundary",
     "Content-Type: multipart/mixed; x-long=\"" + std::string(3000, 'a') +
         "\"; boundary=b\n\n--b\nContent-Type: application/octet-stream;"
         " name=\"" +
         std::string(2000, 'n') + ".p7m\"\n\n" + rec + "\n--b--\n",
     InputKind::mail,
     {{{}, {rec}}}},
    // The old syntax allows blanks before a field's colon: however many,
    // the value is read, and no value overruns the field buffer.
    {"mail: blanks before a colon, then a value longer than the buffer",
     "Content-Type" + std::string(800, ' ') +
         ": application/pkcs7-mime; x-long=" + std::string(4000, 'x') +
         "\r\n\r\n" + rec,
     InputKind::mail,
     {{{}, {rec}}}},
    // The buffer fills just after the colon, inside the media type: the
    // name dropped, the type is read whole as it comes.
    {"mail: blanks that bring a colon to the buffer's end",
     "Content-Type" +
         std::string(
             recipscan::unwrap_detail::MailReader::field_capacity - 12 - 8,
             ' ') +
         ": application/pkcs7-mime\n\n" + rec,
     InputKind::mail,
     {{{}, {rec}}}},
    {"mail: more blanks before a colon than the buffer holds",
     "Subject" + std::string(3000, ' ') + ": hi\nContent-Type" +
         std::string(3000, '\t') + ":application/pkcs7-mime\n\n" + rec,
     InputKind::mail,
     {{{{H::subject, "hi"}}, {rec}}}},
    {"multipart: a part cut short by the end of the mail",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/pkcs7-mime\n\n" +
         rec,
     InputKind::mail,
     {{{}, {cut(rec)}}}},
    {"multipart: boundaries that share prefixes, and lines near them",
     "Content-Type: multipart/mixed; boundary=shared\n\n--shared\n"
     "Content-Type: multipart/mixed; boundary=shared-long\n\n--shared-long\n"
     "Content-Type: multipart/mixed; boundary=shar\n\n--shar\n"
     "Content-Type: application/pkcs7-mime\n\n"
     "A\n--shar-\n--shared-lon\n--sharedx\n--shar x\n--shared-long\n"
     "Content-Type: application/pkcs7-mime\n\nB\n--shar\n--shared\n" +
         b64_entity + "--shared--\n",
     InputKind::mail,
     {{{},
       {"A\n--shar-\n--shared-lon\n--sharedx\n--shar x", "B\n--shar", rec}}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class UnwrapCase : public testing::TestWithParam<Case> {};

TEST_P(UnwrapCase, GivesTheEventsHoweverSplit) {
  const Case& c = GetParam();
  const std::string expected = render(c.kind, c.messages);
  EXPECT_EQ(unwrap_text(c.input, {}), expected);
  EXPECT_EQ(unwrap_text(c.input, {1}), expected) << "one byte at a time";
  // The larger inputs are split at many places, not every one.
  const std::size_t step = c.input.size() > 2048 ? 7 : 1;
  for (std::size_t split = 1; split < c.input.size(); split += step) {
    ASSERT_EQ(unwrap_text(c.input, {split, 0}), expected)
        << "split at " << split;
  }
}

// Past the sniff window the readers take the input block by block as it
// comes; every split of the case's own bytes is tried there.
TEST_P(UnwrapCase, GivesTheEventsHoweverSplitPastTheWindow) {
  const Case& c = GetParam();
  const std::size_t window = Unwrapper::sniff_capacity;
  // A case longer than the window is its own padding.
  std::string prefix;
  const std::string input =
      c.input.size() > window
          ? c.input
          : pad_past_window(c.kind, c.input, window, prefix).value_or("");
  if (input.empty()) GTEST_SKIP() << "no padding keeps the events";
  ASSERT_GT(input.size(), window);
  std::vector<MessageEvents> messages = c.messages;
  if (!prefix.empty()) messages[0].parts[0].bytes.insert(0, prefix);
  const std::string expected = render(c.kind, messages);
  EXPECT_EQ(unwrap_text(input, {}), expected);
  EXPECT_EQ(unwrap_text(input, {1}), expected) << "one byte at a time";
  const std::size_t from =
      c.input.size() > window ? window - 1 : input.size() - c.input.size() - 1;
  for (std::size_t split = from; split < input.size(); ++split) {
    ASSERT_EQ(unwrap_text(input, {split, 0}), expected) << "split at " << split;
  }
  for (std::size_t split : {std::size_t{1}, window - 1, window}) {
    ASSERT_EQ(unwrap_text(input, {split, 0}), expected) << "split at " << split;
    ASSERT_EQ(unwrap_text(input, {split, 7}), expected)
        << "split at " << split << ", then every 7";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwrapCase, testing::ValuesIn(cases),
                         [](const auto& info) {
                           return param_name(info.param.what);
                         });

}  // namespace
}  // namespace recipscan_test
