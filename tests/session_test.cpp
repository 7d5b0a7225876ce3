// SPDX-License-Identifier: MIT
// The scan session: the report cut back into records, a fresh scan for each
// part, and the real messages giving the console tool's report record by
// record.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ber.h"
#include "model_scan.h"
#include "session/scan_session.h"
#include "session_recorder.h"
#include "test_record.h"
#include "unwrap_wrap.h"

namespace recipscan_test {
namespace {

using recipscan::PartDamage;
using recipscan::RecordSplitter;
using recipscan::ReportRecord;
using recipscan::ScanSession;

struct SplitRecord {
  std::string text, name, serial;
  bool operator==(const SplitRecord&) const = default;
};

void PrintTo(const SplitRecord& r, std::ostream* os) {
  *os << "{name [" << r.name << "] serial [" << r.serial << "]}";
}

// The records a splitter makes of |report| written in pieces of at most
// |piece| bytes, the first of them |first| bytes long.
std::vector<SplitRecord> split(const std::string& report, std::size_t first,
                               std::size_t piece) {
  std::vector<SplitRecord> records;
  RecordSplitter splitter(
      [](void* context, const ReportRecord& r) {
        static_cast<std::vector<SplitRecord>*>(context)->push_back(
            {std::string(r.text), std::string(r.name), std::string(r.serial)});
      },
      &records);
  std::size_t at = 0;
  std::size_t size = first;
  while (at < report.size()) {
    size = std::min(size, report.size() - at);
    if (size > 0) splitter.write(report.data() + at, size);
    at += size;
    size = piece;
  }
  return records;
}

struct SplitCase {
  const char* what;
  std::string report;
  std::vector<SplitRecord> records;
};

const std::string name79(79, 'n');
const std::string serial20 = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "5A ";
  return s;
}();

const SplitCase split_cases[] = {
    {"the example", test_report, {{test_report, "Test", "01 02 03"}}},
    {"quotes and spaces in the name: the last quote ends it",
     "\"a \"quoted\" name \"   00 C8 \n\n",
     {{"\"a \"quoted\" name \"   00 C8 \n\n", "a \"quoted\" name ", "00 C8"}}},
    {"a name that is one quote",
     "\"\"\"   05 \n\n",
     {{"\"\"\"   05 \n\n", "\"", "05"}}},
    {"a name ending in three spaces and a quote",
     "\"x   \"\"   05 \n\n",
     {{"\"x   \"\"   05 \n\n", "x   \"", "05"}}},
    {"a serial cut short after its length: no serial bytes",
     "\"N\"   \n\n",
     {{"\"N\"   \n\n", "N", ""}}},
    {"the longest line",
     "\"" + name79 + "\"   " + serial20 + "\n\n",
     {{"\"" + name79 + "\"   " + serial20 + "\n\n", name79,
       serial20.substr(0, serial20.size() - 1)}}},
    {"two records",
     test_report + "\"B\"   FF \n\n",
     {{test_report, "Test", "01 02 03"}, {"\"B\"   FF \n\n", "B", "FF"}}},
    {"an unfinished record is held back", "\"Test\"   01 02 \n", {}},
};

class RecordSplitterTest : public testing::TestWithParam<SplitCase> {};

TEST_P(RecordSplitterTest, RecordsDoNotDependOnHowTheReportIsWritten) {
  const SplitCase& c = GetParam();
  for (std::size_t first = 0; first <= c.report.size(); ++first) {
    EXPECT_EQ(split(c.report, first, c.report.size()), c.records)
        << c.what << ", first write " << first << " bytes";
  }
  EXPECT_EQ(split(c.report, 1, 1), c.records) << c.what << ", byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Reports, RecordSplitterTest,
                         testing::ValuesIn(split_cases));

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

void part_data(ScanSession& session, const std::string& data) {
  session.part_data(reinterpret_cast<const std::uint8_t*>(data.data()),
                    data.size());
}

// Records in a part reach the listener with the block that completes them,
// and every part is scanned on its own: a record begun in one part and
// finished in the next is no record, and one cut short by its part's end is
// passed on, marked cut, before the part ends. Bytes that are not CMS make
// a part of type other, whose records are recipients'.
TEST(ScanSessionTest, ScansEachPartOnItsOwn) {
  SessionRecorder recorder;
  auto session = std::make_unique<ScanSession>(recorder);
  session->kind(InputKind::mbox, recipscan::FileType::unknown);
  session->message_begin(1);
  session->header(HeaderField::subject, "Keys");
  session->part_begin();
  part_data(*session, "abc" + test_record.substr(0, 5));
  recorder.note("|");
  part_data(*session, test_record.substr(5) + "x");
  recorder.note("|");
  part_data(*session, test_record.substr(0, 5));  // ends within a name
  session->part_end(PartDamage{});
  session->part_begin();
  part_data(*session, test_record.substr(5));  // the rest of it: no record
  part_data(*session, bytes({0x13, 0x01, 'Z', 0x02, 0x03, 0xAB}));
  session->part_end(PartDamage{true, true});
  session->message_end();
  session->message_begin(2);
  session->part_begin();
  part_data(*session, bytes({0x13, 0x01, 'Y', 0x02, 0x02}));
  session->part_end(PartDamage{false, true});
  session->message_end();

  EXPECT_EQ(recorder.text(),
            "kind mbox\nmessage 1\nSubject: 4 Keys\npart other 0\n|\n"
            "  recipient [Test] [01 02 03]\n|\nend part\n"
            "part other 0\n  recipient [Z] [AB] cut\nend part damaged\nend\n"
            "message 2\npart other 0\n  recipient [Y] [] cut\nend part\nend\n");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_data(const std::string& name) {
  return read_file(std::string(RECIPSCAN_TEST_DATA) + "/" + name);
}

// A session's calls for a message, by the record lines they make.
struct SessionCase {
  const char* what;
  std::string input;
  std::string expected;  // after "kind ...\nmessage 1\n"
};

// Checks |input| against |expected| fed whole, a byte at a time, split in
// two at every byte and in random blocks.
void expect_session(const std::string& input, const std::string& expected) {
  EXPECT_EQ(session_text(input, {}), expected);
  EXPECT_EQ(session_text(input, {1}), expected) << "one byte at a time";
  for (std::size_t at = 1; at < input.size(); ++at) {
    ASSERT_EQ(session_text(input, {at, 0}), expected) << "split at " << at;
  }
  std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (int run = 0; run < 20; ++run) {
    std::vector<std::size_t> blocks(8);
    for (std::size_t& block : blocks) block = random() % 300 + 1;
    ASSERT_EQ(session_text(input, blocks), expected) << "run " << run;
  }
}

const std::string ca = "[Fixture Printable CA]";
const std::string alice = ca + " [05]";
const std::string bob = ca + " [00 C8]";
const std::string carol =
    ca + " [3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13]";
const std::string erin = ca + " [09]";

// The people who signed, by the certificates their messages carry.
const std::string issuer =
    "issuer-serial [CN=Fixture Printable CA,O=recipscan fixtures,C=US] "
    "PrintableString ";
const std::string alice_by =
    "  signed by [alice] [] " + issuer + alice.substr(ca.size() + 1) + "\n";
const std::string carol_by =
    "  signed by [carol] [] " + issuer + carol.substr(ca.size() + 1) + "\n";

const std::string binary = "kind binary\nmessage 1\n";
// The end of a part's list of recipients (or signers), and the recipient
// the report leaves out, at the indent of an outer part.
const std::string done = "  recipients done\n";
const std::string dave =
    "  other issuer-serial [CN=Fixture UTF8 CA,O=recipscan fixtures,C=US] "
    "UTF8String [07]\n";

const SessionCase fixture_cases[] = {
    {"signed.p7m", "",
     binary + "part signed 0\n  signer " + alice + "\n" + alice_by + done +
         "end part\nend\n"},
    {"signed-streamed.p7m", "",
     binary + "part signed 0\n  signer " + alice + "\n" + alice_by + done +
         "end part\nend\n"},
    {"signed-pkcs7.p7m", "",
     binary + "part signed 0\n  signer " + alice + "\n" + alice_by + done +
         "end part\nend\n"},
    {"encrypt-then-sign.p7m", "",
     binary + "part signed 0\n  part enveloped 1\n    recipient " + bob +
         "\n    recipient " + carol + "\n  " + done + "  end part\n  signer " +
         alice + "\n" + alice_by + done + "end part\nend\n"},
    {"encrypt-then-sign.eml", "",
     "kind mail\nmessage 1\nFrom: 25 Alice <alice@example.org>\n"
     "To: 21 Bob <bob@example.org>\nSubject: 19 sealed, then signed\n"
     "part signed 0\n  part enveloped 1\n    recipient " +
         bob + "\n    recipient " + carol + "\n  " + done +
         "  end part\n  signer " + alice + "\n" + alice_by + done +
         "end part\nend\n"},
    {"sign-then-encrypt.p7m", "",
     binary + "part enveloped 0\n  recipient " + bob + "\n" + done +
         "end part\nend\n"},
    {"triple-wrapped.p7m", "",
     binary + "part signed 0\n  part enveloped 1\n    recipient " + erin +
         "\n    recipient " + bob + "\n  " + done + "  end part\n  signer " +
         carol + "\n" + carol_by + done + "end part\nend\n"},
    {"several-recipients.p7m", "",
     binary + "part enveloped 0\n" + dave + "  recipient " + alice +
         "\n  recipient " + bob + "\n  recipient " + carol + "\n" + done +
         "end part\nend\n"},
    {"streamed.p7m", "",
     binary + "part enveloped 0\n  recipient " + alice + "\n  recipient " +
         bob + "\n" + done + "end part\nend\n"},
    {"gpgsm.p7m", "",
     binary + "part enveloped 0\n  recipient " + bob + "\n  recipient " +
         alice + "\n" + done + "end part\nend\n"},
    {"cut-serial.p7m", "",
     binary + "part enveloped 0\n  recipient " + ca +
         " [00] cut\nend part cut\nend\n"},
    {"cut-content.p7m", "",
     binary + "part enveloped 0\n" + dave + "  recipient " + alice +
         "\n  recipient " + bob + "\n  recipient " + carol + "\n" + done +
         "end part cut\nend\n"},
    {"cut-streamed.p7m", "",
     binary + "part enveloped 0\n  recipient " + alice + "\n  recipient " +
         bob + "\n" + done + "end part cut\nend\n"},
    // S/MIME's attribute and Microsoft's twin name the same certificate for
    // replies: it is given once.
    {"signers/key-preference.p7m", "",
     binary +
         "part signed 0\n  signer [Plain CA] [2A]\n"
         "  signed by [ri-sp] [signer@example.org] issuer-serial [CN=Plain "
         "CA,O=Plain Org,C=US] PrintableString [2A]\n"
         "  preference record [Plain CA] [2A]\n"
         "  prefers issuer-serial [CN=Plain CA,O=Plain Org,C=US] "
         "PrintableString [2A]\n"
         "  preference record [Plain CA] [2A]\n" +
         done + "end part\nend\n"},
};

std::string file_case_name(const testing::TestParamInfo<SessionCase>& info) {
  return param_name(info.param.what);
}

class FixtureTest : public testing::TestWithParam<SessionCase> {};

// Real messages show their signers and recipients for what they are, nested
// as they were wrapped, however the file is cut into blocks.
TEST_P(FixtureTest, ShowsSignersAndRecipients) {
  const SessionCase& c = GetParam();
  const std::string input = read_data(c.what);
  ASSERT_FALSE(input.empty());
  expect_session(input, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, FixtureTest,
                         testing::ValuesIn(fixture_cases), file_case_name);

// The records of each message's outer part, recipients' and signer's, make
// the console tool's report for the file: the session only sorts them.
TEST(FixtureReportTest, OuterRecordsMakeTheConsoleReport) {
  for (const char* name :
       {"several-recipients", "streamed", "pkcs7-smime", "key-identifier",
        "signed", "signed-streamed", "signed-pkcs7", "encrypt-then-sign",
        "sign-then-encrypt", "triple-wrapped", "gpgsm", "cut-serial",
        "cut-content", "cut-streamed"}) {
    const std::string input = read_data(std::string(name) + ".p7m");
    SessionRecorder recorder;
    scan_session(input, {}, recorder);
    ASSERT_FALSE(recorder.parts.empty()) << name;
    const SessionRecorder::Part& outer = recorder.parts[0];
    EXPECT_EQ("\n" + outer.recipients + outer.signers,
              read_data(std::string(name) + ".expected"))
        << name;
    EXPECT_TRUE(outer.recipients.empty() || outer.signers.empty()) << name;
  }
}

using ber::eoc;
using ber::open;
using ber::tlv;

const std::string enveloped = ber::enveloped(test_record);
const std::string other_record = bytes({0x13, 0x01, 'S', 0x02, 0x01, 0x07});
const std::string signer = "signer [S] [07]\n";
// These messages' recipient infos are bare records, which no RecipientInfo
// is: each of their two elements is passed over with a note, the scan goes
// on, and the list goes on to its end.
const std::string skipped = "recipient skipped: unreadable\n";
// bare is the list of a part whose recipient infos are test_record, at
// |indent|.
std::string bare(const std::string& indent) {
  return indent + skipped + indent + "recipient [Test] [01 02 03]\n" + indent +
         skipped + indent + "recipients done\n";
}

// A MIME entity holding |message| in base64, as S/MIME signs it.
std::string mime_entity(const std::string& message) {
  return "Content-Type: application/pkcs7-mime; smime-type=enveloped-data;"
         " name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64(message, 64, "\r\n");
}

// signed_in wraps |message| as the content of signed data |levels| times,
// each signed by S.
std::string signed_in(const std::string& message, int levels) {
  std::string s = message;
  for (int i = 0; i < levels; ++i) {
    s = ber::signed_data(tlv(0x04, s), other_record, i % 2 == 1);
  }
  return s;
}

// A key transport RecipientInfo naming the issuer |issuer| (a Name's
// contents) and the serial |serial|, and an issuer of one PrintableString
// and one UTF8String common name.
std::string ktri(const std::string& issuer, const std::string& serial) {
  return tlv(0x30, tlv(0x02, std::string(1, '\0')) +
                       tlv(0x30, tlv(0x30, issuer) + tlv(0x02, serial)) +
                       tlv(0x30, tlv(0x06, "\x2A\x86\x48")) +
                       tlv(0x04, std::string(16, '\x5A')));
}
std::string cn(int tag, const std::string& value) {
  return tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(tag, value)));
}
const std::string printable_cn = cn(0x13, "Printable CA");
const std::string utf8_cn = cn(0x0C, "Utf8 CA");
const std::string auth_data_oid =
    tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x02");
// Ciphertext that holds the pattern of a record, by chance.
const std::string chance_ciphertext =
    tlv(0x30, ber::data_oid + tlv(0x30, tlv(0x06, "\x2A\x86\x48")) +
                  tlv(0x80, "\x9C\x01" + other_record + "\xC4"));
// |type_oid| data with |ris| read whole, then |rest|.
std::string with_recipients(const std::string& type_oid, const std::string& ris,
                            const std::string& rest) {
  return tlv(0x30, type_oid + tlv(0xA0, tlv(0x30, tlv(0x02, "\x02") +
                                                      tlv(0x31, ris) + rest)));
}
const std::string horizon_message = with_recipients(
    ber::enveloped_oid, ktri(printable_cn, "\x05"), chance_ciphertext);
// Signed data whose content, of the type |type_oid|, is that structure
// itself, with no ContentInfo around it: |content|, in an OCTET STRING.
std::string signed_bare(const std::string& type_oid,
                        const std::string& content) {
  return tlv(
      0x30,
      ber::signed_oid +
          tlv(0xA0,
              tlv(0x30,
                  ber::version + ber::digests +
                      tlv(0x30, type_oid + tlv(0xA0, tlv(0x04, content))) +
                      tlv(0x31, tlv(0x30, ber::version + other_record)))));
}
// The EnvelopedData of horizon_message, bare.
const std::string bare_enveloped =
    tlv(0x30, tlv(0x02, "\x02") + tlv(0x31, ktri(printable_cn, "\x05")) +
                  chance_ciphertext);

const SessionCase session_cases[] = {
    {"enveloped: every record a recipient's", ber::enveloped(test_record + other_record),
     binary + "part enveloped 0\n  " + skipped +
         "  recipient [Test] [01 02 03]\n  " + skipped + "  " + skipped +
         "  recipient [S] [07]\n  " + skipped + done + "end part\nend\n"},
    {"authenticated enveloped",
     tlv(0x30, ber::auth_enveloped_oid + tlv(0xA0, test_record)),
     binary + "part auth_enveloped 0\n  recipients stop: unreadable\n"
              "  recipient [Test] [01 02 03]\nend part\nend\n"},
    {"signed: its own records are the signer's",
     ber::signed_data(tlv(0x04, "plain text"), test_record, false),
     binary + "part signed 0\n  signer [Test] [01 02 03]\n" + done +
         "end part\nend\n"},
    {"signed content that is CMS is a nested part",
     signed_in(enveloped, 1),
     binary + "part signed 0\n  part enveloped 1\n" + bare("    ") +
         "  end part\n  " + signer + done +
         "end part\nend\n"},
    {"signed content in base64 is unwrapped",
     ber::signed_data(tlv(0x04, base64(enveloped)), other_record, true),
     binary + "part signed 0\n  part enveloped 1\n" + bare("    ") +
         "  end part\n  " + signer + done +
         "end part\nend\n"},
    {"signed content that is a MIME entity is unwrapped",
     ber::signed_data(
         open(0x24) + tlv(0x04, mime_entity(enveloped).substr(0, 50)) +
             tlv(0x04, mime_entity(enveloped).substr(50)) + eoc,
         other_record, true),
     binary + "part signed 0\n  part enveloped 1\n" + bare("    ") +
         "  end part\n  " + signer + done +
         "end part\nend\n"},
    {"signed content that is neither: its records are the signer's",
     ber::signed_data(tlv(0x04, "\x01\x02" + test_record), other_record,
                      false),
     binary + "part signed 0\n  signer [Test] [01 02 03]\n  " + signer +
         done + "end part\nend\n"},
    {"signed data in signed data, three levels deep and no deeper",
     signed_in(enveloped, 5),
     binary + "part signed 0\n  part signed 1\n    part signed 2\n"
              "      part signed 3\n"
              "        note: nested too deep: what lies deeper was not read\n"
              "        signer [Test] [01 02 03]\n"
              "        " +
         signer + "        " + signer + "      " + done + "      end part\n      " +
         signer + "    " + done + "    end part\n    " + signer + "  " + done +
         "  end part\n  " + signer + done + "end part\nend\n"},
    // The eContentType OID holds a record head whose five serial bytes
    // would run on into the content: the scan stops at the content's start.
    {"no record spans the start of the signed content",
     tlv(0x30,
         ber::signed_oid +
             tlv(0xA0,
                 tlv(0x30, ber::version + ber::digests +
                               tlv(0x30, tlv(0x06, "\x13\x01T\x02\x05") +
                                             tlv(0xA0, tlv(0x04, enveloped))) +
                               tlv(0x31, "")))),
     binary + "part signed 0\n  signer [T] [A0 23] cut\n"
              "  part enveloped 1\n" +
         bare("    ") + "  end part\n" + done + "end part\nend\n"},
    // Past the RecipientInfos, a record in the ciphertext is a chance
    // match: the scanner reports it, the session does not (the horizon).
    {"no record past the recipients: the ciphertext's chance match",
     horizon_message,
     binary + "part enveloped 0\n  recipient [Printable CA] [05]\n" + done +
         "end part\nend\n"},
    {"the horizon holds whatever the lengths",
     open(0x30) + ber::enveloped_oid + open(0xA0) + open(0x30) +
         tlv(0x02, "\x02") + open(0x31) + ktri(printable_cn, "\x05") + eoc +
         chance_ciphertext + eoc + eoc + eoc,
     binary + "part enveloped 0\n  recipient [Printable CA] [05]\n" + done +
         "end part\nend\n"},
    {"authenticated data: its recipients hold the MAC key",
     with_recipients(auth_data_oid,
                     ktri(utf8_cn, "\x01") + ktri(printable_cn, "\x05"),
                     chance_ciphertext),
     binary + "part authenticated 0\n"
              "  other issuer-serial [CN=Utf8 CA] UTF8String [01]\n"
              "  recipient [Printable CA] [05]\n" +
         done + "end part\nend\n"},
    {"signed enveloped data, bare: its recipients, not the signer's",
     signed_bare(ber::enveloped_oid, bare_enveloped),
     binary + "part signed 0\n  part enveloped 1\n"
              "    recipient [Printable CA] [05]\n    recipients done\n"
              "  end part\n  " +
         signer + done + "end part\nend\n"},
    {"signed authenticated data, bare",
     signed_bare(auth_data_oid, bare_enveloped),
     binary + "part signed 0\n  part authenticated 1\n"
              "    recipient [Printable CA] [05]\n    recipients done\n"
              "  end part\n  " +
         signer + done + "end part\nend\n"},
    {"signed enveloped data, bare, cut in its ciphertext",
     [] {
       const std::string m = signed_bare(ber::enveloped_oid, bare_enveloped);
       return m.substr(0, m.find("\x9C\x01"));
     }(),
     binary + "part signed 0\n  part enveloped 1\n"
              "    recipient [Printable CA] [05]\n    recipients done\n"
              "  end part cut\nend part cut\nend\n"},
    {"a message cut inside signed content, in a signer's serial",
     [] {
       const std::string s =
           signed_in(ber::enveloped(test_record + test_record), 2);
       return s.substr(0, s.find("Test") + 32);
     }(),
     binary + "part signed 0\n  part signed 1\n    part enveloped 2\n      " +
         skipped + "      recipient [Test] [01 02 03]\n      " + skipped +
         "      " + skipped + "      recipient [Test] [01 02 03]\n      " +
         skipped + "      recipients done\n    end part\n"
              "    signer [S] [] cut\n  end part cut\nend part cut\nend\n"},
};

class SessionTest : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionTest, ShowsEachPartForWhatItIs) {
  const SessionCase& c = GetParam();
  expect_session(c.input, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, SessionTest,
                         testing::ValuesIn(session_cases), file_case_name);

// ---------------------------------------------------------------------------
// One verdict per message, from the session's calls.

// Passes each call on to a MessageVerdict.
class VerdictListener final : public recipscan::SessionListener {
 public:
  void kind(InputKind /*kind*/, recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override { verdict.reset(); }
  void header(HeaderField /*field*/, std::string_view /*value*/) override {}
  void part_begin(const recipscan::PartInfo& part) override {
    verdict.part_begin(part);
  }
  void record(const ReportRecord& record) override { verdict.record(record); }
  void other(const recipscan::OtherRecipient& /*o*/) override {
    verdict.other();
  }
  void other_signer(const recipscan::OtherRecipient& /*o*/) override {
    verdict.other_signer();
  }
  void recipients_note(recipscan::RecipientsNote note) override {
    verdict.recipients_note(note);
  }
  void recipient_skipped(recipscan::RecipientsNote why) override {
    verdict.recipient_skipped(why);
  }
  void recipients_done() override { verdict.recipients_done(); }
  void message_note(recipscan::Note note) override { verdict.note(note); }
  void part_end(const recipscan::PartStatus& status) override {
    verdict.part_end(status);
  }
  void message_end() override {}

  recipscan::MessageVerdict verdict;
};

struct VerdictCase {
  // cppcheck-suppress unusedStructMember ; the test's name
  const char* what;
  std::string input;  // one part's bytes
  const char* verdict;
  std::string notes;  // each note's text, then a newline
  bool unsure;
  PartDamage damage{};  // how the part ended, as its unwrapper says
};

const std::string cut_note =
    "cut short: a part ends before its CMS structure does\n";

const VerdictCase verdict_cases[] = {
    {"enveloped", horizon_message, "encrypted", "", false},
    {"enveloped, a recipient passed over", enveloped, "encrypted",
     "a recipient that cannot be read was passed over\n", true},
    {"enveloped, cut in its recipients",
     horizon_message.substr(0, horizon_message.find("Printable") + 4),
     "encrypted", cut_note, true},
    {"enveloped, cut in its ciphertext: every recipient was read",
     horizon_message.substr(0, horizon_message.size() - 4), "encrypted",
     cut_note, false},
    {"signed", ber::signed_data(tlv(0x04, "text"), other_record, false),
     "signed", "", false},
    {"authenticated data is readable by anyone: not encrypted",
     with_recipients(auth_data_oid, ktri(printable_cn, "\x05"), ""), "signed",
     "", false},
    {"a recipient's record in bytes that are not CMS", "ab" + test_record,
     "encrypted", "", false},
    {"a certificate (not CMS, no record): plain",
     tlv(0x30, tlv(0x30, tlv(0x02, "\x05") + tlv(0x30, ""))), "plain", "",
     false},
    {"damaged base64, nothing told", "\x01\x02\x03", "damaged",
     "damaged: a part's transfer encoding could not be decoded whole\n", true,
     PartDamage{true, false}},
    {"cut before its type was told",
     open(0x30) + ber::enveloped_oid.substr(0, 5), "damaged", cut_note, true},
    {"signed data nested too deep", signed_in(enveloped, 5), "signed",
     "nested too deep: what lies deeper was not read\n", true},
    {"a mail cut before its part's type was told", "\x30\x80\x06", "damaged",
     "cut short: the message ends inside a part\n", true,
     PartDamage{false, true}},
    {"a whole message, its closing boundary missing", horizon_message,
     "encrypted", "", false, PartDamage{false, true}},
    {"bytes not CMS, their closing boundary missing", "not CMS", "damaged",
     "cut short: the message ends inside a part\n", true,
     PartDamage{false, true}},
};

std::string verdict_case_name(const testing::TestParamInfo<VerdictCase>& i) {
  return param_name(i.param.what);
}

class VerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, OneAnswerPerMessage) {
  const VerdictCase& c = GetParam();
  VerdictListener listener;
  ScanSession session(listener);
  session.kind(InputKind::binary, recipscan::FileType::unknown);
  session.message_begin(1);
  session.part_begin();
  part_data(session, c.input);
  session.part_end(c.damage);
  session.message_end();
  const recipscan::MessageVerdict& v = listener.verdict;
  EXPECT_EQ(recipscan::verdict_name(v.verdict()), c.verdict);
  std::string notes;
  v.notes().for_each([&](recipscan::Note note) {
    notes += std::string(recipscan::note_text(note)) + "\n";
  });
  EXPECT_EQ(notes, c.notes);
  EXPECT_EQ(v.recipients_unsure(), c.unsure);
}

INSTANTIATE_TEST_SUITE_P(Messages, VerdictTest,
                         testing::ValuesIn(verdict_cases), verdict_case_name);

// What the mail reader passes over unread is a note on the message, through
// the session, as every other reader's.
struct UnreadCase {
  // cppcheck-suppress unusedStructMember ; the test's name
  const char* what;
  std::string mail;
  std::string notes;
};

std::string nested_mail(int levels) {
  std::string s = "Content-Type: application/pkcs7-mime\n\n";
  s.append(horizon_message);
  for (int i = levels; i > 0; --i) {
    std::string b = std::to_string(i);
    b.insert(b.begin(), 'n');
    std::string outer = "Content-Type: multipart/mixed; boundary=";
    outer.append(b).append("\n\n--").append(b).append("\n").append(s);
    outer.append("\n--").append(b).append("--\n");
    s = std::move(outer);
  }
  return s;
}

const UnreadCase unread_cases[] = {
    {"multiparts 64 deep are read", nested_mail(64), ""},
    {"multiparts 65 deep", nested_mail(65),
     "nested too deep: what lies deeper was not read\n"},
    {"a multipart with no boundary",
     std::string("Content-Type: multipart/mixed\n\n--b\nContent-Type: "
                 "application/pkcs7-mime\n\n")
         .append(horizon_message)
         .append("\n--b--\n"),
     "a multipart whose boundary could not be read was not read\n"},
};

class UnreadTest : public testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadTest, IsANoteOnTheMessage) {
  const UnreadCase& c = GetParam();
  VerdictListener listener;
  ScanSession session(listener);
  recipscan::Unwrapper unwrapper(session);
  unwrapper.consume(reinterpret_cast<const std::uint8_t*>(c.mail.data()),
                    c.mail.size());
  unwrapper.finish();
  std::string notes;
  listener.verdict.notes().for_each([&](recipscan::Note note) {
    notes += std::string(recipscan::note_text(note)) + "\n";
  });
  EXPECT_EQ(notes, c.notes);
  EXPECT_EQ(listener.verdict.recipients_unsure(), !c.notes.empty());
}

INSTANTIATE_TEST_SUITE_P(Mails, UnreadTest, testing::ValuesIn(unread_cases),
                         [](const testing::TestParamInfo<UnreadCase>& i) {
                           return param_name(i.param.what);
                         });

// Why a list of recipients stopped, as recipscan-mail's JSON and the page's
// export say it: one note, the first in its order, whatever else is noted.
struct RecipientsNoteCase {
  // cppcheck-suppress unusedStructMember ; the test's name
  const char* what;
  std::vector<recipscan::Note> notes;
  const char* said;
};

class RecipientsNoteTest : public testing::TestWithParam<RecipientsNoteCase> {};

TEST_P(RecipientsNoteTest, IsTheFirstInItsOrder) {
  const RecipientsNoteCase& c = GetParam();
  recipscan::NoteSet notes;
  for (const recipscan::Note note : c.notes) notes.add(note);
  EXPECT_EQ(recipscan::recipients_note_text(notes), c.said);
}

using N = recipscan::Note;
const RecipientsNoteCase recipients_note_cases[] = {
    {"none", {}, ""},
    {"not_about_recipients", {N::part_cut, N::too_deep}, ""},
    {"passed_over",
     {N::part_cut, N::recipient_unreadable},
     "a recipient that cannot be read was passed over"},
    {"stops_before_passed_over",
     {N::recipient_too_long, N::recipients_unreadable},
     "the list of recipients stops at one that cannot be read"},
    {"too_long_first",
     {N::recipients_unreadable, N::recipients_too_long,
      N::recipient_unreadable},
     "the list of recipients stops at one too long to read"},
    {"too_long_passed_over_first",
     {N::recipient_unreadable, N::recipient_too_long},
     "a recipient too long to read was passed over"},
};

INSTANTIATE_TEST_SUITE_P(
    Notes, RecipientsNoteTest, testing::ValuesIn(recipients_note_cases),
    [](const testing::TestParamInfo<RecipientsNoteCase>& i) {
      return std::string(i.param.what);
    });

// Enveloped messages of any contents, whole or cut anywhere, handed over in
// any blocks: every record is a recipient's, and the records make the
// console tool's report for the message's bytes, cut records included, up
// to the end of the RecipientInfos where they were read whole.
TEST(ScanSessionProperty, EnvelopedRecordsAreTheConsoleReport) {
  std::mt19937 random(2026);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  auto below = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  int checked = 0;
  for (int run = 0; run < 3000; ++run) {
    std::string body;
    for (std::size_t piece = below(8); piece > 0; --piece) {
      switch (below(4)) {
        case 0:
          body += test_record;
          break;
        case 1:
          body += test_record.substr(0, below(test_record.size()));
          break;
        case 2:
          for (std::size_t n = below(24); n > 0; --n) {
            body += static_cast<char>(below(256));
          }
          break;
        default:
          body +=
              bytes({0x13, 0x02, 'N', 'o', 0x02, static_cast<int>(below(22))});
          break;
      }
    }
    std::string input;
    if (below(2) == 0) {
      input = ber::enveloped(body);
    } else {
      input = open(0x30) + ber::enveloped_oid + open(0xA0);
      input += body;
      input += eoc + eoc;
    }
    if (below(3) == 0) input.resize(below(input.size() + 1));
    std::vector<std::size_t> blocks;
    for (std::size_t i = below(4); i > 0; --i) blocks.push_back(below(40) + 1);

    SessionRecorder recorder;
    scan_session(input, blocks, recorder);
    ASSERT_EQ(recorder.faults(), "") << printable(input);
    if (recorder.text().rfind("kind binary\n", 0) != 0) continue;
    ASSERT_EQ(recorder.parts.size(), input.empty() ? 0U : 1U);
    if (input.empty()) continue;
    const SessionRecorder::Part& part = recorder.parts[0];
    EXPECT_NE(part.type, ContentType::signed_data);
    EXPECT_TRUE(part.signers.empty());
    if (part.recipients_done) {
      ASSERT_TRUE(model_report(input).starts_with(part.recipients))
          << printable(input);
    } else {
      ASSERT_EQ(part.recipients, model_report(input)) << printable(input);
    }
    ++checked;
  }
  EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace recipscan_test
