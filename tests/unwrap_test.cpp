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
};

const std::string long_header_line =
    "X-Long: " + std::string(Unwrapper::sniff_capacity - 11, 'a') + "\r\n";

const KindCase kind_cases[] = {
    {"empty", "", InputKind::binary},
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
    {"PEM with another label", "-----BEGIN CERTIFICATE-----\n", InputKind::pem},
    {"PEM after a byte order mark", "\xEF\xBB\xBF-----BEGIN PKCS7-----\n",
     InputKind::pem},
    {"base64", "MIIBGQYJKoZIhvcNAQcDoIIBCjCCAQYCAQAx\r\nMIIB\r\n",
     InputKind::base64},
    {"base64 on one line longer than the window",
     std::string(Unwrapper::sniff_capacity + 10, 'A'), InputKind::base64},
    {"text", "hello, world\n", InputKind::binary},
    {"three base64 letters", "abc", InputKind::binary},
    {"a byte order mark alone", "\xEF\xBB\xBF", InputKind::binary},
    {"a BEGIN line after a window of text",
     [] {
       std::string s;
       while (s.size() < Unwrapper::sniff_capacity) s += "a note.\n";
       return s + "-----BEGIN PKCS7-----\n";
     }(),
     InputKind::binary},
    {"a BEGIN line after a control byte", "\x01\n-----BEGIN PKCS7-----\n",
     InputKind::binary},
    {"a header line without its colon in the window",
     "X-" + std::string(Unwrapper::sniff_capacity, 'a') + ": b\n",
     InputKind::binary},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, IsToldByContent) {
  const KindCase& c = GetParam();
  Recorder recorder;
  unwrap(c.input, {}, recorder);
  EXPECT_STREQ(kind_name(recorder.input_kind()), kind_name(c.kind));
  EXPECT_EQ(recorder.faults(), "");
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
    {"binary: text that is no other kind",
     "hello, world\r\n",
     InputKind::binary,
     {{{}, {"hello, world\r\n"}}}},
    {"base64: short lines",
     base64(tricky, 8),
     InputKind::base64,
     {{{}, {tricky}}}},
    {"base64: CR LF, blanks and no padding",
     "EwRU ZXN0\r\n AgMB\tAgM\r\n",
     InputKind::base64,
     {{{}, {rec}}}},
    // A stray character in the sniff window would make the input binary.
    {"base64: decoding stops at a stray character",
     base64(std::string(Unwrapper::sniff_capacity - 1, '\x13')) +
         "EwRUZXN0\n!AgMBAgM=\n",
     InputKind::base64,
     {{{},
       {std::string(Unwrapper::sniff_capacity - 1, '\x13') + "\x13\x04Test"}}}},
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
    {"PEM: armour headers are skipped",
     "-----BEGIN PKCS7-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES,\n 0011\n"
     "\n" +
         base64(rec) + "-----END PKCS7-----\n",
     InputKind::pem,
     {{{}, {rec}}}},
    {"PEM: a block cut short ends with the input",
     "-----BEGIN CMS-----\n" + base64(rec),
     InputKind::pem,
     {{{}, {rec}}}},
    {"PEM: a BEGIN line ends the block before",
     "-----BEGIN CMS-----\nEwRU\n-----BEGIN PKCS7-----\nZXN0\n"
     "-----END PKCS7-----\n",
     InputKind::pem,
     {{{}, {"\x13\x04T", "est"}}}},
    {"PEM: decoding stops at a stray character",
     "-----BEGIN CMS-----\nEwRU\n!!\nZXN0\n-----END CMS-----\n",
     InputKind::pem,
     {{{}, {"\x13\x04T"}}}},
    {"PEM: a line longer than the line buffer",
     pem("CMS", "x") + "-----BEGIN CMS-----\n" +
         base64(std::string(300, '\x13') + rec, 0) + "-----END CMS-----\n",
     InputKind::pem,
     {{{}, {"x", std::string(300, '\x13') + rec}}}},
    {"PEM: no block of a PKCS #7 label",
     pem("CERTIFICATE", rec),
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
    {"multipart: signed, around a mixed, around S/MIME; the signature is no "
     "part",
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
     {{{}, {tricky}}}},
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
     {{{{H::from, "outer@example.org"}}, {rec, tricky, rec}}}},
    {"multipart: digest parts are messages",
     "Content-Type: multipart/digest; boundary=d\n\n--d\n\n" + b64_entity +
         "--d--\n",
     InputKind::mail,
     {{{}, {rec}}}},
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
    {"multipart: a boundary longer than 76 bytes skips the multipart",
     "Content-Type: multipart/mixed; boundary=" + std::string(77, 'b') +
         "\n\n--" + std::string(77, 'b') + "\n" + b64_entity + "--" +
         std::string(77, 'b') + "--\n",
     InputKind::mail,
     {{{}, {}}}},
    {"multipart: 12 levels deep",
     nest(b64_entity, 12),
     InputKind::mail,
     {{{}, {rec}}}},
    {"multipart: 13 levels deep is skipped",
     nest(b64_entity, 13),
     InputKind::mail,
     {{{}, {}}}},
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
         tricky +
         "\n--b--\n\n"
         "From y\nContent-Type: application/pkcs7-mime\n\n"
         "a\n>From b\n\n",
     InputKind::mbox,
     {{{}, {"From a\n>From b\n>From\n>>>x\nFrom\n" + tricky}},
      {{}, {"a\nFrom b\n"}}}},
    {"mailbox: an unquoted From line starts a message anywhere",
     "From x\nSubject: one\nContent-Type: application/pkcs7-mime\n"
     "Content-Transfer-Encoding: base64\n\nEwRU\n"
     "From y\nSubject: two\n"
     "From z\n\n",
     InputKind::mbox,
     {{{{H::subject, "one"}}, {"\x13\x04T"}},
      {{{H::subject, "two"}}, {}},
      {{}, {}}}},
    {"mailbox: CR LF, a binary part at the end",
     "From x\r\nContent-Type: application/pkcs7-mime\r\n\r\n" + tricky + "\r\n",
     InputKind::mbox,
     {{{}, {tricky}}}},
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
  ASSERT_GT(input.size(), window);
  std::vector<MessageEvents> messages = c.messages;
  if (!prefix.empty()) messages[0].parts[0] = prefix + messages[0].parts[0];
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
