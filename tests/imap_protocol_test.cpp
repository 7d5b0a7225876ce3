// SPDX-License-Identifier: MIT
// IMAP as recipscan-mail reads it, without a server: URLs and mailbox names,
// the framing of responses (literals, bounds, splits), their parse, the
// parts a BODYSTRUCTURE gives to fetch, and a batch's answers matched to its
// messages; the login ~/.netrc gives. The exchange with a real server is
// tests/imap/imap-test.sh's.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "imap/body_structure.h"
#include "imap/fetch_batch.h"
#include "imap/netrc.h"
#include "imap/response.h"
#include "imap/url.h"

namespace {

using namespace recipscan::imap;

// Each URL either parses into its parts or fails with a non-empty error.
TEST(ImapUrl, ParsesWhatTheCommandLineGives) {
  struct Case {
    const char* text;
    const char* user;
    const char* host;
    const char* mailbox;
    unsigned port;
    bool ok;
    bool tls;
  };
  // User and mailbox are percent-decoded (an escaped '@' in the user, an escaped UTF-8 mailbox),
  // the scheme is matched in any case, an IPv6 host loses its brackets, and port 0 means none was
  // given. A password or ";AUTH=" in the user part, port 0 or above 65535, an empty host, a
  // ";UID=" path, an escape that is not whole UTF-8 and a cut escape are refused.
  const Case cases[] = {
      {"imaps://alice@mail.example.org/", "alice", "mail.example.org", "", 0,
       true, true},
      {"imap://mail.example.org:143/INBOX", "", "mail.example.org", "INBOX",
       143, true, false},
      {"IMAPS://a%40b@[::1]:993/Caf%C3%A9/Sub", "a@b", "::1", "Café/Sub", 993,
       true, true},
      {"imaps://h/INBOX;UIDVALIDITY=17", "", "h", "INBOX", 0, true, true},
      {"imaps://alice:pw@h/", "", "", "", 0, false, true},
      {"imaps://alice;AUTH=*@h/", "", "", "", 0, false, true},
      {"imaps://h:0/", "", "", "", 0, false, true},
      {"imaps://h:65536/", "", "", "", 0, false, true},
      {"imaps:///INBOX", "", "", "", 0, false, true},
      {"imaps://h/INBOX;UIDVALIDITY=1/;UID=2", "", "", "", 0, false, true},
      {"imaps://h/%C3", "", "", "", 0, false, true},
      {"imaps://h/%4", "", "", "", 0, false, true},
  };
  for (const Case& c : cases) {
    Url url;
    std::string error;
    ASSERT_EQ(parse_url(c.text, url, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    // tls follows the scheme: imaps or imap.
    EXPECT_EQ(url.tls, c.tls) << c.text;
    EXPECT_EQ(url.user, c.user) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.mailbox, c.mailbox) << c.text;
  }
}

// A URL's UIDVALIDITY is kept, to be held against the mailbox's: a number
// of 1 to 2^32 - 1, after a mailbox.
TEST(ImapUrl, KeepsTheUidValidity) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t uidvalidity;
  };
  // The parameter name is matched in any case; the value must be digits only, within 1 to
  // 4294967295, and follow a mailbox, so a value past 2^32 - 1, zero, empty, signed, with trailing
  // text or without a mailbox fails.
  const Case cases[] = {
      {"imaps://h/INBOX", true, 0},
      {"imaps://h/INBOX;UIDVALIDITY=17", true, 17},
      {"imaps://h/INBOX;uidvalidity=4294967295", true, 4294967295U},
      {"imaps://h/INBOX;UIDVALIDITY=4294967296", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=0", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=+5", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=5x", false, 0},
      {"imaps://h/;UIDVALIDITY=5", false, 0},
  };
  for (const Case& c : cases) {
    Url url;
    std::string error;
    ASSERT_EQ(parse_url(c.text, url, error), c.ok) << c.text << ": " << error;
    if (!c.ok) continue;
    // uidvalidity_given is set only when the parameter is there; 0 can mark the absent case
    // because a given 0 fails to parse.
    EXPECT_EQ(url.uidvalidity_given, c.uidvalidity != 0) << c.text;
    EXPECT_EQ(url.uidvalidity, c.uidvalidity) << c.text;
  }
}

// ~/.netrc as libcurl and ftp(1) read it: the shapes a user writes, each
// with the host and user asked and the login found (or none).
TEST(ImapNetrc, FindsTheEntryLibcurlWould) {
  struct Case {
    const char* name;
    const char* text;
    const char* host;
    const char* user;
    bool found;
    const char* login;
    const char* password;
  };
  // Hosts match in any case but only whole, users exactly; the first machine entry for the host
  // wins unless a user is asked, which picks the entry with that login; default serves only when
  // no machine entry matches, wherever it stands. An entry needs both login and password; quoted
  // values take backslash escapes and an unclosed quote runs to the end; account is skipped, and a
  // macdef body is skipped up to an empty line, or to the end when none follows.
  const Case cases[] = {
      {"one line", "machine h login a password p", "h", "", true, "a", "p"},
      {"lines, tabs, CRLF", "machine\th\r\n  login a\r\n\tpassword p\r\n", "h",
       "", true, "a", "p"},
      {"host in another case", "machine MAIL.Example.ORG login a password p",
       "mail.example.org", "", true, "a", "p"},
      {"keywords in capitals", "MACHINE h LOGIN a PASSWORD p", "h", "", true,
       "a", "p"},
      {"another host", "machine other login a password p", "h", "", false, "",
       ""},
      {"host as a prefix", "machine h.example login a password p", "h", "",
       false, "", ""},
      {"the first entry wins",
       "machine h login a password p\n"
       "machine h login b password q",
       "h", "", true, "a", "p"},
      {"the URL's user",
       "machine h login a password p\n"
       "machine h login b password q",
       "h", "b", true, "b", "q"},
      {"the user compared exactly", "machine h login B password q", "h", "b",
       false, "", ""},
      {"no password", "machine h login a", "h", "", false, "", ""},
      {"no login, no user", "machine h password p", "h", "", false, "", ""},
      {"no login, a user", "machine h password p", "h", "a", false, "", ""},
      {"default", "default login a password p", "h", "", true, "a", "p"},
      {"default after a machine",
       "machine h login a password p\n"
       "default login d password q",
       "h", "", true, "a", "p"},
      {"default before a machine",
       "default login d password q\n"
       "machine h login a password p",
       "h", "", true, "a", "p"},
      {"default for another user",
       "machine h login a password p\n"
       "default login d password q",
       "h", "d", true, "d", "q"},
      {"quoted", R"(machine h login "a b" password "p q")", "h", "", true,
       "a b", "p q"},
      {"escapes", R"(machine h login a password "x\"y\\z\tw")", "h", "", true,
       "a", "x\"y\\z\tw"},
      {"quote unclosed", "machine h login a password \"p q", "h", "", true, "a",
       "p q"},
      {"account", "machine h account x login a password p", "h", "", true, "a",
       "p"},
      {"macdef",
       "macdef init\nmachine h login a password wrong\n\n"
       "machine h login a password p\n",
       "h", "", true, "a", "p"},
      {"macdef to the end", "macdef init\nmachine h login a password p\n", "h",
       "", false, "", ""},
      {"cut after a keyword", "machine h login a password", "h", "", false, "",
       ""},
      {"empty", "", "h", "", false, "", ""},
  };
  for (const Case& c : cases) {
    NetrcLogin got;
    // On a miss the result's login and password are not checked.
    ASSERT_EQ(netrc_find(c.text, c.host, c.user, got), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(got.login, c.login) << c.name;
    EXPECT_EQ(got.password, c.password) << c.name;
  }
}

TEST(ImapUrl, WritesMessageUrls) {
  Url url;
  std::string error;
  ASSERT_TRUE(parse_url("imaps://alice@host:993/", url, error));
  // The mailbox and the given UIDVALIDITY and UID follow the URL's own path; the mailbox is
  // percent-encoded, UTF-8 bytes, space, ';' and '%' included, so it reads back as one path part.
  EXPECT_EQ(message_url(url, "INBOX", 1700000000, 42),
            "imaps://alice@host:993/INBOX;UIDVALIDITY=1700000000/;UID=42");
  EXPECT_EQ(message_url(url, "Caf\xC3\xA9 d;x%", 1, 2),
            "imaps://alice@host:993/Caf%C3%A9%20d%3Bx%25;UIDVALIDITY=1/;UID=2");
}

// Mailbox names go from UTF-8 to IMAP's modified UTF-7 and back unchanged: '&' is written "&-",
// and runs of non-ASCII text are shifted between '&' and '-'.
TEST(ImapMailboxName, ConvertsBothWays) {
  const struct {
    const char* utf8;
    const char* utf7;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"a&b", "a&-b"},
      {"Caf\xC3\xA9", "Caf&AOk-"},
      {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},
      {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail"},  // a surrogate pair
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(to_modified_utf7(c.utf8, out)) << c.utf8;
    EXPECT_EQ(out, c.utf7);
    ASSERT_TRUE(from_modified_utf7(c.utf7, out)) << c.utf7;
    EXPECT_EQ(out, c.utf8);
  }
  std::string out;
  // Malformed shifted runs are refused, and so are raw non-ASCII bytes, which modified UTF-7 never
  // holds.
  for (const char* bad : {"&", "&AOk", "&2D0-", "&3c4-", "\xC3\xA9", "&A-"}) {
    EXPECT_FALSE(from_modified_utf7(bad, out)) << bad;
  }
}

// frame feeds |bytes| to a framer of |capacity| in pieces of |piece|
// bytes, and returns the responses, or "failed: " and the error.
std::vector<std::string> frame(const std::string& bytes, std::size_t capacity,
                               std::size_t piece) {
  // framer.feed may take fewer bytes than it is given, stopping where a response ends; the inner
  // loop feeds the rest of the piece, taking each complete response and calling next before going
  // on.
  std::vector<std::string> out;
  ResponseFramer framer(capacity);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::size_t used = 0;
    while (used < n) {
      used += framer.feed(
          reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + used,
          n - used);
      // A failure ends the run with its error as the last entry.
      if (framer.state() == ResponseFramer::State::failed) {
        out.push_back("failed: " + framer.error());
        return out;
      }
      if (framer.state() == ResponseFramer::State::complete) {
        out.emplace_back(framer.response());
        framer.next();
      }
    }
    at += n;
  }
  return out;
}

// Response a holds a literal of five bytes that read "{9}\r\n"; the framer must take them as data
// and not as a new literal's announcement. Every piece size from 1 to the whole input gives the
// same two responses.
TEST(ImapFramer, CutsResponsesAtTheirEndWhateverTheSplit) {
  // The literal looks like the announcement of another: it is not one.
  const std::string a = "* 1 FETCH (BODY[1]<0> {5}\r\n{9}\r\n)\r\n";
  const std::string b = "A1 OK done\r\n";
  for (std::size_t piece = 1; piece <= a.size() + b.size(); ++piece) {
    EXPECT_EQ(frame(a + b, 1024, piece), (std::vector<std::string>{a, b}))
        << piece;
  }
}

// A literal that cannot fit the capacity is refused as soon as it is announced, before its bytes
// come; a count too large for 64 bits is refused too, with only its "failed:" prefix checked; and
// a line of 70000 bytes fails at 64 KiB though the capacity is 1 MiB, so lines have a limit of
// their own.
TEST(ImapFramer, RefusesWhatWouldNotFit) {
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {4294967296}\r\nabc", 1 << 20, 7).back(),
            "failed: the server announced a literal of 4294967296 bytes, more "
            "than the 1024 KiB a response may have");
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {99999999999999999999}\r\n", 1024, 3)
                .back()
                .substr(0, 7),
            "failed:");
  EXPECT_EQ(frame(std::string(70000, 'A'), 1 << 20, 4096).back(),
            "failed: the server sent a line longer than 64 KiB");
}

// A FETCH with a literal header field and a BODYSTRUCTURE of four parts: plain text, an S/MIME
// part by type, an enclosed mail holding a .P7M attachment, and an attachment named fwd.eml.
TEST(ImapParser, ReadsFetchResponses) {
  const std::string bytes =
      "* 3 FETCH (UID 9 BODY[HEADER.FIELDS (FROM)] {9}\r\nFrom: a\r\n "
      "BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)"
      "(\"application\" \"pkcs7-mime\" (\"name\" \"smime.p7m\") NIL NIL "
      "\"base64\" 10)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 99 "
      "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (\"application\" "
      "\"octet-stream\" (\"name\" \"X.P7M\") NIL NIL \"base64\" 7) 3)"
      "(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 5 NIL "
      "(\"attachment\" (\"filename\" \"fwd.eml\")) NIL NIL) \"mixed\"))\r\n";
  Response r;
  std::string error;
  ASSERT_TRUE(parse_response(bytes, r, error)) << error;
  // The parsed response gives three values: the message number, FETCH, and the item list.
  ASSERT_EQ(r.values.size(), 3U);
  std::uint32_t number = 0;
  EXPECT_TRUE(r.values[0].number(number));
  EXPECT_EQ(number, 3U);
  // fetch_item finds an item in the list by its name; the literal's bytes come back as its string.
  const Value* header = fetch_item(r.values[2], "BODY[HEADER.FIELDS (FROM)]");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->string(), "From: a\r\n");
  const Value* body = fetch_item(r.values[2], "BODYSTRUCTURE");
  ASSERT_NE(body, nullptr);
  std::vector<PartToFetch> parts;
  // The text part is left out; the planned parts are the S/MIME part, the part inside the enclosed
  // mail addressed as 3.1, and the attached mail, which is fetched as enclosed.
  ASSERT_TRUE(plan_parts(*body, parts));
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[1].section, "3.1");  // inside the enclosed mail
  EXPECT_EQ(parts[2].section, "4");
  EXPECT_TRUE(parts[2].enclosed);
  // base64 and size come from the part's encoding and octet count.
  EXPECT_TRUE(parts[0].base64);
  EXPECT_EQ(parts[0].size, 10U);

  // A single-part message's part is section 1.
  ASSERT_TRUE(parse_response(
      "* 1 FETCH (BODYSTRUCTURE (\"application\" \"x-pkcs7-mime\" NIL NIL NIL "
      "\"binary\" 4))\r\n",
      r, error));
  parts.clear();
  ASSERT_TRUE(plan_parts(*fetch_item(r.values[2], "BODYSTRUCTURE"), parts));
  ASSERT_EQ(parts.size(), 1U);
  // A body of one part is section 1; its binary encoding is not base64.
  EXPECT_EQ(parts[0].section, "1");
  EXPECT_FALSE(parts[0].base64);

  // A clear-signed mail: its detached signature names the signer, however
  // the sender labelled it; the signed text is not fetched.
  ASSERT_TRUE(parse_response(
      "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 "
      "1)(\"application\" \"x-pkcs7-signature\" (\"name\" \"smime.p7s\") "
      "NIL NIL \"base64\" 2000)(\"application\" \"octet-stream\" (\"name\" "
      "\"SMIME.P7S\") NIL NIL \"base64\" 9) \"signed\"))\r\n",
      r, error));
  parts.clear();
  ASSERT_TRUE(plan_parts(*fetch_item(r.values[2], "BODYSTRUCTURE"), parts));
  // Both detached signatures are planned, one by type and one by its name in capitals; the text at
  // section 1 is not.
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[1].section, "3");

  // Parts with no Content-Type, as Cyrus gives them: text/plain. One named
  // by its disposition as a CMS file, one as a mail, are read as the mail
  // reader reads them; the text between is not.
  ASSERT_TRUE(parse_response(
      "* 4 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" "
      "\"us-ascii\") NIL NIL \"BASE64\" 4 0 NIL (\"ATTACHMENT\" (\"FILENAME\" "
      "\"Smime.P7M\")) NIL NIL)(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 4 0 "
      "NIL NIL NIL NIL)(\"TEXT\" \"PLAIN\" NIL NIL NIL \"BASE64\" 8 1 NIL "
      "(\"ATTACHMENT\" (\"FILENAME\" \"fwd.eml\")) NIL NIL) \"MIXED\" "
      "(\"BOUNDARY\" \"b\") NIL NIL NIL))\r\n",
      r, error));
  parts.clear();
  ASSERT_TRUE(plan_parts(*fetch_item(r.values[2], "BODYSTRUCTURE"), parts));
  // Untyped parts come as text/plain and are chosen by their disposition's file name alone, in any
  // case; the unnamed text between them is skipped, and fwd.eml is fetched as an enclosed mail.
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].section, "1");
  EXPECT_FALSE(parts[0].enclosed);
  EXPECT_EQ(parts[1].section, "3");
  EXPECT_TRUE(parts[1].enclosed);
}

// The planner fetches what the mail reader reads from a file, by the rule
// they share: one BODYSTRUCTURE part, and what it is fetched as.
struct PlanCase {
  // cppcheck-suppress unusedStructMember ; names the case
  const char* what;
  // The part is appended after a plain text part, so a fetched part is section 2.
  const char* part;  // one body part, as the server gives it
  int fetched;       // 0: not fetched; 1: as a part; 2: as an enclosed mail
};

class PlanPart : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanPart, FollowsTheSharedRule) {
  const PlanCase& c = GetParam();
  // The parsed values view the response's bytes.
  const std::string bytes =
      std::string(
          "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL "
          "NIL \"7bit\" 5 1)") +
      c.part + " \"mixed\"))\r\n";
  Response r;
  std::string error;
  ASSERT_TRUE(parse_response(bytes, r, error)) << error;
  ASSERT_EQ(r.values.size(), 3U);
  const Value* body = fetch_item(r.values[2], "BODYSTRUCTURE");
  ASSERT_NE(body, nullptr);
  std::vector<PartToFetch> parts;
  ASSERT_TRUE(plan_parts(*body, parts));
  // When fetched is 0, nothing may be planned.
  if (c.fetched == 0) {
    EXPECT_TRUE(parts.empty());
    return;
  }
  ASSERT_EQ(parts.size(), 1U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[0].enclosed, c.fetched == 2);
}

// Parts are chosen by type, or by a file name from name or filename in any case, an RFC 2231
// filename* value being matched without decoding; an HTML part with a CMS name and an unnamed text
// part are left, and a .eml attachment is fetched as a mail.
const PlanCase plan_cases[] = {
    // A part with no Content-Type is reported as text/plain; its file name
    // may be in its Content-Disposition alone.
    {"untyped, named by its disposition alone",
     "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"base64\" 9 1 "
     "NIL (\"attachment\" (\"filename\" \"smime.p7m\")) NIL NIL)",
     1},
    {"untyped, a signature in capitals",
     "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"base64\" 9 1 NIL (\"attachment\" "
     "(\"filename\" \"SMIME.P7S\")) NIL NIL)",
     1},
    {"certificates only, by name",
     "(\"application\" \"octet-stream\" (\"name\" \"certs.p7c\") NIL NIL "
     "\"base64\" 9)",
     1},
    {"compressed, by a 2231 filename passed on undecoded",
     "(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 9 NIL "
     "(\"attachment\" (\"filename*\" \"utf-8''x.p7z\")) NIL NIL)",
     1},
    {"an HTML part named *.p7m is not one",
     R"(("text" "html" ("name" "smime.p7m") NIL NIL "base64" 9 1))", 0},
    {"a plain text part of no name",
     R"(("text" "plain" NIL NIL NIL "7bit" 9 1))", 0},
    {"an attached mail, untyped",
     "(\"text\" \"plain\" NIL NIL NIL \"base64\" 9 1 NIL "
     "(\"attachment\" (\"filename\" \"Fwd.EML\")) NIL NIL)",
     2},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPart, ::testing::ValuesIn(plan_cases),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        // Test names may hold only letters, digits and '_', so every other character becomes '_'.
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      }
      return name;
    });

TEST(ImapParser, RefusesNestingWithoutEnd) {
  // One list more than max_list_depth fails with this error even though every list is closed.
  const std::string deep = "* 1 FETCH (BODYSTRUCTURE " +
                           std::string(max_list_depth + 1, '(') +
                           std::string(max_list_depth + 1, ')') + ")\r\n";
  Response r;
  std::string error;
  EXPECT_FALSE(parse_response(deep, r, error));
  EXPECT_EQ(error, "lists nested too deep");
}

// The answer to a batch's FETCH of UIDs and structures, line by line.
constexpr const char* plain_body =
    R"(BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 5 1))";
// One pkcs7-mime part, so a message with this body plans one part, while plain_body plans none.
constexpr const char* smime_body =
    "BODYSTRUCTURE (\"application\" \"pkcs7-mime\" NIL NIL NIL \"base64\" "
    "900)";

std::string fetch_line(unsigned number, const std::string& items) {
  return "* " + std::to_string(number) + " FETCH (" + items + ")\r\n";
}

// take_lines hands |lines| to |batch| as Client::await would.
void take_lines(FetchBatch& batch, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    Response r;
    std::string why;
    // The parse result and its reason are passed on even when parsing fails, so the batch can
    // record why for that message.
    const bool parsed = parse_response(line, r, why);
    batch.take(r, parsed, line, why);
  }
}

// outcome describes a message of a batch: "uid 10, 1 part", "deferred" or
// its error.
std::string outcome(const BatchMessage& m) {
  // An error outranks deferral, and deferral outranks the UID and part count.
  if (!m.error.empty()) return m.error;
  if (m.deferred) return "deferred";
  return "uid " + std::to_string(m.uid) + ", " +
         std::to_string(m.parts.size()) + " part";
}

TEST(ImapFetchBatch, MatchesAnswersToTheMessagesAskedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // for messages 1 to 3
    std::vector<std::string> want;
  };
  const std::string a = fetch_line(1, std::string("UID 10 ") + plain_body);
  const std::string b = fetch_line(2, std::string("UID 11 ") + smime_body);
  const std::string c = fetch_line(3, std::string("UID 12 ") + plain_body);
  const std::string announced = "the server announced it but did not send it";
  // Answers are matched by message number, not by order; a number outside the batch and a FLAGS
  // update are ignored, and items split over two responses are joined. A second, different UID,
  // one UID for two messages, a missing UID or BODYSTRUCTURE, an unparsed response and a message
  // of the batch never answered each mark their messages with an error.
  const Case cases[] = {
      {"in order",
       {a, b, c},
       {"uid 10, 0 part", "uid 11, 1 part", "uid 12, 0 part"}},
      {"reordered",
       {c, a, b},
       {"uid 10, 0 part", "uid 11, 1 part", "uid 12, 0 part"}},
      {"announced, not sent", {a}, {"uid 10, 0 part", announced, announced}},
      {"outside the batch, and flag updates",
       {fetch_line(4, std::string("UID 13 ") + smime_body),
        fetch_line(2, "FLAGS (\\Seen)"), a, b, c},
       {"uid 10, 0 part", "uid 11, 1 part", "uid 12, 0 part"}},
      {"items in two responses",
       {fetch_line(1, "UID 10"), fetch_line(1, plain_body), b, c},
       {"uid 10, 0 part", "uid 11, 1 part", "uid 12, 0 part"}},
      {"answered twice, with another UID",
       {a, fetch_line(1, std::string("UID 99 ") + plain_body), b, c},
       {"the server gave it no valid UID", "uid 11, 1 part", "uid 12, 0 part"}},
      {"one UID for two messages",
       {a, b, fetch_line(3, std::string("UID 11 ") + plain_body)},
       {"uid 10, 0 part", "the server gave its UID to another message too",
        "the server gave its UID to another message too"}},
      {"no UID",
       {fetch_line(1, plain_body), b, c},
       {"the server gave no UID", "uid 11, 1 part", "uid 12, 0 part"}},
      {"no BODYSTRUCTURE",
       {fetch_line(1, "UID 10"), b, c},
       {"the server's BODYSTRUCTURE could not be read", "uid 11, 1 part",
        "uid 12, 0 part"}},
      {"a response that does not parse",
       {"* 1 FETCH (UID 10 BODYSTRUCTURE (\"text\"\r\n", b, c},
       {"the server's response could not be read: ", "uid 11, 1 part",
        "uid 12, 0 part"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FetchBatch batch;
    // A batch of messages 1 to 3, asked for with one FETCH of UID and BODYSTRUCTURE.
    batch.begin(1, 3);
    EXPECT_EQ(batch.structure_command(), "FETCH 1:3 (UID BODYSTRUCTURE)");
    take_lines(batch, test.lines);
    std::string error;
    // Errors on single messages do not make finish fail; the test below shows the failure when no
    // message came.
    ASSERT_TRUE(batch.finish(error)) << error;
    ASSERT_EQ(batch.messages().size(), test.want.size());
    for (std::size_t i = 0; i < test.want.size(); ++i) {
      EXPECT_EQ(batch.messages()[i].number, i + 1);
      // starts_with is used because the parse error carries the parser's reason after the text
      // given.
      EXPECT_TRUE(outcome(batch.messages()[i]).starts_with(test.want[i]))
          << outcome(batch.messages()[i]);
    }
    // Later answers are matched by UID, to a message that can be read.
    for (const BatchMessage& m : batch.messages()) {
      // A message without an error is found by its UID; one with an error and a UID is not.
      BatchMessage* found = batch.find(m.uid);
      if (m.error.empty()) {
        EXPECT_EQ(found, &m);
      } else if (m.uid != 0) {
        EXPECT_EQ(found, nullptr);
      }
    }
    // A UID that no message has is not found.
    EXPECT_EQ(batch.find(7), nullptr);
  }
}

TEST(ImapFetchBatch, FailsWhenNoMessageAnnouncedCame) {
  FetchBatch batch;
  // A batch at the top of the 32-bit range; the only FETCH answers message 1, outside it, and
  // EXISTS is no answer, so none of the batch came and finish fails with the range in its message.
  batch.begin(4294966296U, 4294967295U);
  take_lines(batch, {fetch_line(1, std::string("UID 1 ") + plain_body),
                     "* 4294967295 EXISTS\r\n"});
  std::string error;
  EXPECT_FALSE(batch.finish(error));
  EXPECT_EQ(error,
            "the server announced messages 4294966296 to 4294967295 but sent "
            "none of them");
}

TEST(ImapFetchBatch, DefersPartsPastTheBatchsBudget) {
  // Messages of max_parts parts each: the batch plans max_batch_parts of
  // them, and defers the rest to their turn.
  std::string body = "BODYSTRUCTURE (";
  for (std::size_t i = 0; i < max_parts; ++i) {
    body += R"(("application" "pkcs7-mime" NIL NIL NIL "base64" 9))";
  }
  body += " \"mixed\")";
  // fit is how many messages of max_parts parts each fit within max_batch_parts; two more messages
  // are added to be deferred.
  const std::size_t fit = max_batch_parts / max_parts;
  std::vector<std::string> lines;
  for (unsigned n = 1; n <= fit + 2; ++n) {
    lines.push_back(fetch_line(n, "UID " + std::to_string(n) + " " + body));
  }
  FetchBatch batch;
  batch.begin(1, static_cast<std::uint32_t>(fit + 2));
  take_lines(batch, lines);
  std::string error;
  ASSERT_TRUE(batch.finish(error)) << error;
  for (std::size_t i = 0; i < fit + 2; ++i) {
    const BatchMessage& m = batch.messages()[i];
    // The first fit messages are planned in full; the rest are deferred with no parts.
    EXPECT_EQ(m.deferred, i >= fit) << i;
    EXPECT_EQ(m.parts.size(), i < fit ? max_parts : 0) << i;
  }
  // Its turn come, a deferred message is planned from its structure alone.
  BatchMessage& late = batch.messages()[fit];
  Response r;
  ASSERT_TRUE(parse_response(lines[fit], r, error)) << error;
  // plan works on one message from its BODYSTRUCTURE alone and clears deferred.
  FetchBatch::plan(late, fetch_item(r.values[2], "BODYSTRUCTURE"));
  EXPECT_FALSE(late.deferred);
  EXPECT_EQ(late.parts.size(), max_parts);
  // With no structure, plan leaves an error on the message.
  FetchBatch::plan(batch.messages()[fit + 1], nullptr);
  EXPECT_FALSE(batch.messages()[fit + 1].error.empty());
}

// from is 64-bit, so a start past 2^32 - 1 can be asked for.
TEST(ImapFetchBatch, CountsBatchesWithoutWrappingAround) {
  struct Case {
    std::uint64_t from;
    std::uint32_t exists;
    std::uint32_t first;
    std::uint32_t last;
    bool ok;
  };
  // An empty mailbox fails; from 1 among 2500 messages the batch is 1 to batch_messages; from 2001
  // it stops at the last message; a start past the last message fails; the top batch ends at
  // 4294967295 without wrapping; a start above that fails.
  const Case cases[] = {
      {1, 0, 0, 0, false},
      {1, 2500, 1, batch_messages, true},
      {2001, 2500, 2001, 2500, true},
      {2501, 2500, 0, 0, false},
      {4294967001U, 4294967295U, 4294967001U, 4294967295U, true},
      {4294967296U, 4294967295U, 0, 0, false},
  };
  for (const Case& test : cases) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    ASSERT_EQ(batch_range(test.exists, test.from, first, last), test.ok)
        << test.exists << " " << test.from;
    if (!test.ok) continue;
    EXPECT_EQ(first, test.first);
    EXPECT_EQ(last, test.last);
  }
}

TEST(ImapFetchBatch, WritesUidSets) {
  // uid_set sorts, drops the repeated 9 and writes runs of consecutive UIDs as first:last, so 3, 4
  // and 5 become "3:5"; a single UID stands alone, and a run ending at 4294967295 is written
  // without wrapping.
  EXPECT_EQ(uid_set({9, 3, 5, 4, 9, 12}), "3:5,9,12");
  EXPECT_EQ(uid_set({7}), "7");
  EXPECT_EQ(uid_set({4294967294U, 4294967295U}), "4294967294:4294967295");
}

}  // namespace
