// SPDX-License-Identifier: MIT
// The unwrapper on real messages and on the bytes users get: the fixtures'
// messages as PEM, base64, S/MIME mail and a mailbox; any bytes wrapped each
// of those ways; header values decoded; inputs made of the pieces the
// readers react to, split anyhow.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scan_harness.h"
#include "test_record.h"
#include "unwrap/header_text.h"
#include "unwrap/unwrap.h"
#include "unwrap_recorder.h"
#include "unwrap_wrap.h"

namespace recipscan_test {
namespace {

using recipscan::Unwrapper;
using H = HeaderField;

const std::string rec = test_record;

// ---------------------------------------------------------------------------
// Header values.

struct HeaderCase {
  const char* what;
  std::string raw;
  std::string decoded;
  std::size_t capacity = 512;
};

const HeaderCase header_cases[] = {
    {"plain text, trimmed", "  Alice <a@example.org>\t ",
     "Alice <a@example.org>"},
    {"UTF-8, B", "=?UTF-8?B?R3LDvMOfZQ==?=",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"ISO-8859-1, Q, lower case", "=?iso-8859-1?q?Gr=FC=DFe_da?=",
     "Gr\xC3\xBC\xC3\x9F"
     "e da"},
    {"US-ASCII", "=?us-ascii?Q?plain?=", "plain"},
    {"Windows-1252 euro and quotes", "=?windows-1252?Q?=80_=93x=94?=",
     "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
    {"ISO-8859-15 euro", "=?ISO-8859-15?Q?=A4?=", "\xE2\x82\xAC"},
    {"a charset with a language", "=?UTF-8*en?Q?hi?=", "hi"},
    {"the space between two words is dropped",
     "=?UTF-8?Q?a?= \t =?UTF-8?Q?b?=", "ab"},
    {"the space between a word and text is kept", "=?UTF-8?Q?a?= b  c",
     "a b  c"},
    {"a character split between two words",
     "=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=", "\xC3\xA9"},
    {"two charsets side by side",
     "=?UTF-8?Q?=C3=A9?= =?ISO-8859-1?Q?=E9?=", "\xC3\xA9\xC3\xA9"},
    {"an unknown charset stays as written", "=?x-klingon?Q?abc?= d",
     "=?x-klingon?Q?abc?= d"},
    {"an unfinished word stays as written", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
    {"a word with a space in it stays as written",
     "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
    {"invalid UTF-8 in a word", "=?UTF-8?Q?a=FFb?=",
     "a\xEF\xBF\xBD"
     "b"},
    {"raw UTF-8",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"raw bytes that are not UTF-8 are Windows-1252", "Gr\xFC\x80",
     "Gr\xC3\xBC\xE2\x82\xAC"},
    {"controls: tab to space, others dropped",
     std::string("a\tb\x01\x7F"
                 "c",
                 6),
     "a bc"},
    {"cut at a whole character", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9", 3},
    {"cut inside a word", "=?UTF-8?B?4oKs4oKs?=", "\xE2\x82\xAC", 5},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class HeaderValue : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValue, IsDecodedToUtf8) {
  const HeaderCase& c = GetParam();
  std::vector<std::uint8_t> out(c.capacity);
  const std::size_t size = recipscan::unwrap_detail::decode_header_value(
      reinterpret_cast<const std::uint8_t*>(c.raw.data()), c.raw.size(),
      out.data(), out.size());
  EXPECT_EQ(printable(std::string(out.begin(), out.begin() + size)),
            printable(c.decoded));
}

INSTANTIATE_TEST_SUITE_P(Decoding, HeaderValue, testing::ValuesIn(header_cases),
                         [](const auto& info) {
                           return param_name(info.param.what);
                         });

// ---------------------------------------------------------------------------
// Round trips: wrapped any of the ways, any bytes come back exactly.

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  // Line ends, dashes, '>' and "From " come often, to meet the cases that
  // hold bytes back.
  static const std::string pieces[] = {"\r", "\n", "-", ">", "From ", "\r\n--"};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> piece(0, 2 * std::size(pieces));
  std::string s;
  while (s.size() < size) {
    const std::size_t k = piece(rng);
    if (k < std::size(pieces)) {
      s += pieces[k];
    } else {
      s += static_cast<char>(byte(rng));
    }
  }
  return s;
}

TEST(RoundTrip, AnyBytesComeBackExactly) {
  std::mt19937 rng(20261210);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_int_distribution<std::size_t> size(0, 600);
  std::uniform_int_distribution<std::size_t> block(1, 64);
  for (int round = 0; round < 200; ++round) {
    const std::string bytes = random_bytes(rng, size(rng));
    for (const Wrapping& w : wrappings) {
      if (!w.carries(bytes)) continue;
      const std::string input = w.wrap(bytes);
      Recorder recorder;
      unwrap(input, {block(rng), block(rng)}, recorder);
      ASSERT_STREQ(kind_name(recorder.input_kind()), kind_name(w.kind))
          << w.what << ", round " << round;
      ASSERT_GE(recorder.messages.size(), w.message);
      const MessageEvents& m = recorder.messages[w.message - 1];
      ASSERT_FALSE(m.parts.empty()) << w.what << ", round " << round;
      for (const Part& part : m.parts) {
        ASSERT_EQ(printable(part.bytes), printable(w.unwrapped(bytes)))
            << w.what << ", round " << round;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Inputs made of the pieces the readers react to, in random order, must give
// the same events whole and in random blocks.

std::string soup(std::mt19937& rng, std::size_t size) {
  static const std::string pieces[] = {
      "\n",
      "\r\n",
      "\r",
      "--b",
      "--b--",
      "--a",
      " ",
      "\t",
      "-",
      ">",
      "From ",
      "From x\n",
      "Content-Type: multipart/mixed; boundary=b\n",
      "Content-Type: multipart/mixed; boundary=a\n",
      "Content-Type: application/pkcs7-mime\n",
      "Content-Type: message/rfc822\n",
      "Content-Transfer-Encoding: base64\n",
      "Subject: =?UTF-8?Q?x?=\n",
      "EwRUZXN0AgMBAgM=",
      "=",
      "x",
      "\x13"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::string s;
  while (s.size() < size) s += pieces[piece(rng)];
  return s;
}

TEST(Differential, EventsDoNotDependOnTheBlocks) {
  std::mt19937 rng(20261211);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_int_distribution<std::size_t> size(0, 6000);
  std::uniform_int_distribution<std::size_t> block(1, 40);
  const std::string starts[] = {"", "From x\n", "Subject: s\n",
                                "-----BEGIN CMS-----\n"};
  for (int round = 0; round < 200; ++round) {
    const std::string input =
        starts[static_cast<std::size_t>(round) % std::size(starts)] +
        soup(rng, size(rng));
    Recorder recorder;
    unwrap(input, {}, recorder);
    ASSERT_EQ(recorder.faults(), "") << "round " << round;
    const std::string whole = recorder.text();
    const std::vector<std::size_t> blocks = {block(rng), block(rng),
                                             block(rng)};
    ASSERT_EQ(unwrap_text(input, blocks), whole) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Real messages: the fixtures' messages as PEM, base64, mail and a mailbox,
// made by tests/data/make-fixtures.sh. Each part must be the exact
// bytes of the .p7m it was made from, and scan to that message's report.

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(RECIPSCAN_TEST_DATA) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FixtureMessage {
  std::vector<std::pair<H, std::string>> headers;
  std::vector<std::string> parts;  // the .p7m fixtures, by name
  std::vector<Enclosed> enclosed = {};
};

struct Fixture {
  const char* file;
  InputKind kind;
  std::vector<FixtureMessage> messages;
};

const std::vector<std::pair<H, std::string>> binary_mail_headers = {
    {H::from, "Alice <alice@example.org>"},
    {H::to, "Erin <erin@example.org>"},
    {H::subject, "binary"},
};
const std::vector<std::pair<H, std::string>> forward_headers = {
    {H::from, "Carol <carol@example.org>"},
    {H::to, "Erin <erin@example.org>"},
    {H::subject, "Fwd: sealed"},
    {H::date, "Fri, 11 Dec 2026 15:05:00 +0000"},
};

const std::vector<Enclosed> forwarded = {
    {0, {{H::from, "Dave <dave@example.org>"}, {H::subject, "sealed"}}}};

const Fixture fixtures[] = {
    {"several-recipients.p7m",
     InputKind::binary,
     {{{}, {"several-recipients"}}}},
    {"streamed.p7m", InputKind::binary, {{{}, {"streamed"}}}},
    {"pkcs7-smime.p7m", InputKind::binary, {{{}, {"pkcs7-smime"}}}},
    {"key-identifier.p7m", InputKind::binary, {{{}, {"key-identifier"}}}},
    {"several-recipients.pem", InputKind::pem, {{{}, {"several-recipients"}}}},
    {"bundle.pem", InputKind::pem, {{{}, {"streamed", "pkcs7-smime"}}}},
    {"streamed.b64", InputKind::base64, {{{}, {"streamed"}}}},
    {"several-recipients.eml",
     InputKind::mail,
     {{{{H::from, "Alice <alice@example.org>"},
        {H::to, "Bob <bob@example.org>, Carol <carol@example.org>"},
        {H::subject, "Schl\xC3\xBCssel for three"},
        {H::date, "Fri, 11 Dec 2026 15:04:00 +0000"}},
       {"several-recipients"}}}},
    {"multipart-binary.eml",
     InputKind::mail,
     {{binary_mail_headers, {"pkcs7-smime"}}}},
    {"signed-forward.eml",
     InputKind::mail,
     {{forward_headers,
       {"several-recipients", "signed-forward-signature"},
       forwarded}}},
    {"mailbox.mbox",
     InputKind::mbox,
     {{{{H::from, "Bob <bob@example.org>"}, {H::subject, "sealed, streamed"}},
       {"streamed"}},
      {{{H::from, "Bob <bob@example.org>"}, {H::subject, "plain"}}, {}},
      {binary_mail_headers, {"pkcs7-smime"}},
      {forward_headers,
       {"several-recipients", "signed-forward-signature"},
       forwarded}}},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

class RealMessage : public testing::TestWithParam<Fixture> {};

TEST_P(RealMessage, UnwrapsToTheBytesOfTheMessage) {
  const Fixture& f = GetParam();
  const std::string input = read_data(f.file);
  std::vector<MessageEvents> messages;
  for (const FixtureMessage& m : f.messages) {
    messages.emplace_back(m.headers, std::vector<Part>{}, m.enclosed);
    for (const std::string& name : m.parts) {
      messages.back().parts.emplace_back(read_data(name + ".p7m"));
    }
  }
  const std::string expected = render(f.kind, messages);
  EXPECT_EQ(unwrap_text(input, {}), expected);
  EXPECT_EQ(unwrap_text(input, {1}), expected) << "one byte at a time";
  for (std::size_t split = 1; split < input.size(); split += 61) {
    ASSERT_EQ(unwrap_text(input, {split, 0}), expected) << "split at " << split;
  }
  // And past the sniff window, where the readers take the blocks as they
  // come.
  std::string prefix;
  const std::string padded =
      pad_past_window(f.kind, input, Unwrapper::sniff_capacity, prefix)
          .value_or("");
  if (!prefix.empty()) messages[0].parts[0].bytes.insert(0, prefix);
  const std::string padded_expected = render(f.kind, messages);
  for (std::size_t block : {1, 7, 61, 4096}) {
    ASSERT_EQ(unwrap_text(padded, {block}), padded_expected)
        << "padded, blocks of " << block;
  }
}

TEST_P(RealMessage, PartsScanToTheReportOfTheMessage) {
  const Fixture& f = GetParam();
  Recorder recorder;
  unwrap(read_data(f.file), {}, recorder);
  ASSERT_EQ(recorder.messages.size(), f.messages.size());
  for (std::size_t m = 0; m < f.messages.size(); ++m) {
    const auto& names = f.messages[m].parts;
    const auto& parts = recorder.messages[m].parts;
    ASSERT_EQ(parts.size(), names.size()) << "message " << m + 1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      MemorySource source(parts[i].bytes, {});
      StringSink report;
      EXPECT_EQ(recipscan::scan_recipients(source, report),
                recipscan::ScanStatus::ok);
      EXPECT_EQ("\n" + report.text, read_data(names[i] + ".expected"))
          << "message " << m + 1 << ", part " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealMessage, testing::ValuesIn(fixtures),
                         [](const auto& info) {
                           return param_name(info.param.file);
                         });

// The fixtures as OpenSSL made them are told apart by content: messages are
// read, certificates and PKCS #12 files only named.
struct FileKind {
  const char* file;
  InputKind kind;
};

const FileKind file_kinds[] = {
    {"certs/alice.der", InputKind::certificate},
    {"certs/printable-ca.der", InputKind::certificate},
    {"certs/alice.pem", InputKind::certificate},
    {"certs/certs.p12", InputKind::pkcs12},
    {"streamed.p7m", InputKind::binary},
    {"key-identifier.p7m", InputKind::binary},
    {"bundle.pem", InputKind::pem},
    {"streamed.b64", InputKind::base64},
    {"signed-forward.eml", InputKind::mail},
    {"mailbox.mbox", InputKind::mbox},
};

void PrintTo(const FileKind& f, std::ostream* os) { *os << f.file; }

class FileKindTest : public testing::TestWithParam<FileKind> {};

TEST_P(FileKindTest, IsToldByContent) {
  const FileKind& f = GetParam();
  const std::string input = read_data(f.file);
  Recorder recorder;
  unwrap(input, {}, recorder);
  EXPECT_STREQ(kind_name(recorder.input_kind()), kind_name(f.kind));
  EXPECT_EQ(recorder.faults(), "");
  // Any message cut short is still a message.
  if (f.kind == InputKind::binary) {
    Recorder start;
    unwrap(input.substr(0, 20), {}, start);
    EXPECT_STREQ(kind_name(start.input_kind()), "binary");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileKindTest, testing::ValuesIn(file_kinds),
                         [](const auto& info) {
                           return param_name(info.param.file);
                         });

TEST(Unwrapper, ReadsAnotherInputAfterFinish) {
  Recorder recorder;
  Unwrapper unwrapper(recorder);
  for (const std::string& input : {pem("CMS", rec), "\x30\x80" + rec}) {
    unwrapper.consume(reinterpret_cast<const std::uint8_t*>(input.data()),
                      input.size());
    unwrapper.finish();
  }
  ASSERT_EQ(recorder.messages.size(), 2U);
  EXPECT_EQ(recorder.messages[0].parts, std::vector<Part>{rec});
  EXPECT_EQ(recorder.messages[1].parts, std::vector<Part>{"\x30\x80" + rec});
}

}  // namespace
}  // namespace recipscan_test
