// SPDX-License-Identifier: MIT
// The SignerInfos of signed data, read as they stream by: every signer
// listed once, as a record where the scanner reports it and as an other
// signer everywhere else, whatever names it; the certificates the signed
// attributes name for replies listed as key preferences, never as signers;
// the same in DER and BER, whole or cut short, however the message is cut
// into blocks.
#include "session/signer_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ber.h"
#include "session/scan_session.h"
#include "session_recorder.h"
#include "unwrap_recorder.h"

namespace recipscan_test {
namespace {

using ber::eoc;
using ber::open;
using ber::tlv;

// The type OIDs below are used as the expected lines show them: cn prints as CN=, org as O=,
// country as C=, and office as physicalDeliveryOfficeName, which one case expects reported as an
// other signer rather than a record.
const std::string cn = "\x55\x04\x03";
const std::string org = "\x55\x04\x0A";
const std::string country = "\x55\x04\x06";
const std::string office = "\x55\x04\x13";  // its OID ends in 0x13

// atv builds one AttributeTypeAndValue: a SEQUENCE of the OID and the value under |tag|. A tag of
// 0x13 gives a PrintableString and 0x0C a UTF8String, as the expected lines label them.
std::string atv(const std::string& type, int tag, const std::string& value) {
  return tlv(0x30, tlv(0x06, type) + tlv(tag, value));
}
// rdn wraps the pairs in a SET. rdn("") yields an empty SET, which the empty-RDN case relies on.
std::string rdn(const std::string& atvs) { return tlv(0x31, atvs); }
// name wraps the RDNs in a SEQUENCE in the order given. The reports print them last first: country
// then CN here reads "CN=Printable CA,C=NL".
std::string name(const std::string& rdns) { return tlv(0x30, rdns); }

// printable_ca has only PrintableString values. The expected lines report a signer it issues as
// the scanner's record, "signer [Printable CA] [05]", not as an other signer.
const std::string printable_ca =
    name(rdn(atv(country, 0x13, "NL")) + rdn(atv(cn, 0x13, "Printable CA")));
// utf8_ca has only UTF8String values. Its non-ASCII bytes appear escaped as \xC3\x9C in the
// expected text, and its signers are reported as other signers.
const std::string utf8_ca = name(rdn(atv(org, 0x0C, "Utf8 Org")) +
                                 rdn(atv(cn, 0x0C, "\xC3\x9Cnal CA")));

// One AlgorithmIdentifier serves in both the digest and the signature algorithm slots. The
// signature is 40 filler bytes in an OCTET STRING, so no case depends on their content.
const std::string algorithm = tlv(0x30, tlv(0x06, "\x60\x86\x48"));
const std::string signature = tlv(0x04, std::string(40, '\x5A'));

// ias builds an IssuerAndSerialNumber. The serial bytes go in as given, so "\x05" prints as [05]
// and "\x01\x02" as [01 02].
std::string ias(const std::string& issuer, const std::string& serial) {
  return tlv(0x30, issuer + tlv(0x02, serial));
}

// si is a SignerInfo naming its signer by |sid|, with the signed
// attributes |attributes| (their contents) if any.
std::string si(const std::string& sid, const std::string& attributes = "") {
  // The SignerInfo fields are laid out as version 1, sid, digest algorithm, the optional [0]
  // signed attributes, signature algorithm, then signature. An empty |attributes| leaves the [0]
  // out entirely rather than writing an empty one.
  return tlv(0x30, tlv(0x02, "\x01") + sid + algorithm +
                       (attributes.empty() ? "" : tlv(0xA0, attributes)) +
                       algorithm + signature);
}

// attribute builds a SEQUENCE of the OID and a SET holding |value|. The value must already be
// encoded, and it is the set's only element.
std::string attribute(const std::string& oid, const std::string& value) {
  return tlv(0x30, tlv(0x06, oid) + tlv(0x31, value));
}
// The content-type attribute names for replies no certificate. It sits beside preferences to show
// that other attributes add no lines.
const std::string content_type_attribute =
    attribute("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", ber::data_oid);
// S/MIME's encryption key preference, a CHOICE: issuerAndSerialNumber [0],
// receipentKeyId [1], subjectAltKeyIdentifier [2]; and Microsoft's, an
// IssuerAndSerialNumber.
const std::string smime_preference_oid =
    "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0B";
const std::string microsoft_preference_oid =
    "\x2B\x06\x01\x04\x01\x82\x37\x10\x04";
std::string smime_preference(const std::string& issuer,
                             const std::string& serial) {
  // The [0] choice is implicitly tagged: the issuer and the INTEGER serial sit directly under A0
  // with no SEQUENCE around them. Even so, it is reported as "prefers issuer-serial", like
  // Microsoft's form.
  return attribute(smime_preference_oid, tlv(0xA0, issuer + tlv(0x02, serial)));
}
std::string microsoft_preference(const std::string& issuer,
                                 const std::string& serial) {
  // Microsoft's preference is a plain IssuerAndSerialNumber SEQUENCE, built by the same ias the
  // sids use.
  return attribute(microsoft_preference_oid, ias(issuer, serial));
}

// message is signed data whose SignerInfos are |sis|.
std::string message(const std::string& sis) {
  // All lengths here are definite. The encapsulated content is the OCTET STRING "text", the
  // certificates field is absent, and the SignerInfos SET keeps |sis| in the order given.
  return tlv(
      0x30,
      ber::signed_oid +
          tlv(0xA0, tlv(0x30, ber::version + ber::digests +
                                  tlv(0x30, ber::data_oid +
                                                tlv(0xA0, tlv(0x04, "text"))) +
                                  tlv(0x31, sis))));
}

// streamed is the same in indefinite lengths, as -stream and Outlook write.
std::string streamed(const std::string& sis) {
  // Each constructed wrapper is opened with open and closed by eoc. The two after "text" close the
  // [0] and the encapsulated content. The four at the end close the SignerInfos SET, the
  // SignedData, its [0] and the ContentInfo. |sis| must close its own elements.
  return open(0x30) + ber::signed_oid + open(0xA0) + open(0x30) + ber::version +
         ber::digests + open(0x30) + ber::data_oid + open(0xA0) +
         tlv(0x04, "text") + eoc + eoc + open(0x31) + sis + eoc + eoc + eoc +
         eoc;
}

// Case pairs a description with an input, the lines expected for the part, and whether the part
// ends cut short.
struct Case {
  const char* what;
  std::string input;
  std::string expected;  // the part's lines, after "part signed 0"
  bool cut = false;      // the message ends before its structure does
};

// Every case's expected lines end with this trailer, cut cases excepted.
const std::string done = "  recipients done\n";
const std::string printable_signer = "  signer [Printable CA] [05]\n";
// A UTF8String issuer gives an other-signer line. It shows the issuer text, the string type and
// the serial.
const std::string utf8_signer =
    "  other signer issuer-serial [CN=\\xC3\\x9Cnal CA,O=Utf8 Org] UTF8String "
    "[01 02]\n";
// A key preference for Printable CA's 05: the scanner's record, marked as
// such, then the certificate it names.
const std::string printable_preference =
    "  preference record [Printable CA] [05]\n"
    "  prefers issuer-serial [CN=Printable CA,C=NL] PrintableString [05]\n";

// Issuers longer than the start of a SignerInfo held (|size| bytes of
// organization), ending in Big CA, or Wide CA.
std::string big_issuer(int last_tag, std::size_t size = 9000,
                       const std::string& ca = "Big CA") {
  // The organization RDN holds |size| bytes of 'o' between the country and the CN, so the issuer
  // is far longer than its text can show. last_tag chooses the CN's type: 0x13 still yields a
  // record, "signer [Big CA] [05]". 0x0C yields an other signer whose text keeps only C=NL after a
  // cut mark, with type "other" and serial [].
  return name(rdn(atv(country, 0x13, "NL")) +
              rdn(atv(org, 0x0C, std::string(size, 'o'))) +
              rdn(atv(cn, last_tag, ca)));
}
// 3000 bytes of organization, against the 9000 of the default. With it the signer is still
// reported as a record, "[Wide CA] [07]", and its signed attributes are still read.
const std::string wide_ca = big_issuer(0x13, 3000, "Wide CA");
// Its name's text is cut after its common name: the organization is longer
// than the text holds.
const std::string wide_preference =
    "  preference record [Wide CA] [07]\n"
    "  prefers issuer-serial [CN=Wide CA,\\xE2\\x80\\xA6] PrintableString "
    "[07]\n";
// This note is expected wherever a signer's attributes are skipped, whether the issuer or one
// attribute is too long to hold.
const std::string unread =
    "  note: a signer's attributes too long to read were passed over: a "
    "certificate it prefers may be missing\n";

// Each expected string lists only the lines between "part signed 0" and "end part". The test adds
// those surrounding lines itself.
const Case cases[] =
    {
        {"an issuer in UTF-8 is an other signer; a PrintableString, a record",
         message(si(ias(utf8_ca, "\x01\x02")) + si(ias(printable_ca, "\x05"))),
         utf8_signer + printable_signer + done},
        {"a record the scanner misses (an OID ending in 0x13) is an other "
         "signer",
         message(si(ias(name(rdn(atv(office, 0x13, "Hall"))), "\x05"))),
         "  other signer issuer-serial [physicalDeliveryOfficeName=Hall] "
         "PrintableString [05]\n" +
             done},
        {"an issuer with an empty RDN",
         message(si(ias(name(rdn(atv(cn, 0x13, "Printable CA")) + rdn("")),
                        "\x05")) +
                 si(ias(name(rdn("") + rdn(atv(cn, 0x13, "Printable CA"))),
                        "\x05"))),
         "  other signer issuer-serial [CN=Printable CA] PrintableString "
         "[05]\n" +
             printable_signer + done},
        {"subject key identifiers, primitive and in chunks",
         message(si(tlv(0x80, "\x61\x8A")) +
                 si(tlv(0xA0, tlv(0x04, "\x01\x02") + tlv(0x04, "\x03")))),
         "  other signer key-id [61 8A]\n  other signer key-id [01 02 03]\n" +
             done},
        {"an issuer past the bytes held: what came of it, and the next signer",
         message(si(ias(big_issuer(0x0C), "\x05")) +
                 si(ias(printable_ca, "\x05"))),
         unread +
             "  other signer issuer-serial [\\xE2\\x80\\xA6,C=NL] other []\n" +
             printable_signer + done},
        // Its attributes are not read: the record of the preference that
        // follows is no signer's.
        {"an issuer past the bytes held whose record the scanner reports",
         message(si(ias(big_issuer(0x13), "\x05"),
                    microsoft_preference(printable_ca, "\x05"))),
         unread + "  signer [Big CA] [05]\n" + done},
        {"an issuer past the bytes held that is no record: a preference's "
         "record after it is no signer",
         message(si(ias(big_issuer(0x0C), "\x05"),
                    microsoft_preference(printable_ca, "\x05"))),
         unread +
             "  other signer issuer-serial [\\xE2\\x80\\xA6,C=NL] other []\n" +
             done},
        {"signed attributes past the bytes held are read on",
         message(si(ias(wide_ca, "\x07"),
                    content_type_attribute + smime_preference(wide_ca, "\x07") +
                        microsoft_preference(wide_ca, "\x07")) +
                 si(ias(printable_ca, "\x05"))),
         "  signer [Wide CA] [07]\n" + wide_preference + wide_preference +
             printable_signer + done},
        {"signed attributes past the bytes held, in indefinite lengths",
         streamed(open(0x30) + tlv(0x02, "\x01") + ias(wide_ca, "\x07") +
                  algorithm + open(0xA0) + smime_preference(wide_ca, "\x07") +
                  microsoft_preference(wide_ca, "\x07") +
                  smime_preference(printable_ca, "\x05") + eoc + algorithm +
                  signature + eoc),
         "  signer [Wide CA] [07]\n" + wide_preference + wide_preference +
             printable_preference + done},
        {"an attribute longer than the reader holds: a note, and no signer",
         message(si(ias(printable_ca, "\x05"),
                    microsoft_preference(big_issuer(0x13), "\x05")) +
                 si(ias(utf8_ca, "\x01\x02"))),
         printable_signer + unread + utf8_signer + done},
        {"a chance record in a signature is no signer's",
         message(tlv(0x30, tlv(0x02, "\x01") + ias(printable_ca, "\x05") +
                               algorithm + algorithm +
                               tlv(0x04, "\x13\x01S\x02\x01\x07"))),
         printable_signer + done},
        {"key preferences, S/MIME's and Microsoft's, are no signers",
         message(si(ias(printable_ca, "\x05"),
                    content_type_attribute +
                        smime_preference(printable_ca, "\x05") +
                        microsoft_preference(printable_ca, "\x05"))),
         printable_signer + printable_preference +
             "  preference record [Printable CA] [05]\n" + done},
        {"key preferences no record names",
         message(si(ias(utf8_ca, "\x01\x02"),
                    smime_preference(utf8_ca, "\x01\x02") +
                        attribute(smime_preference_oid, tlv(0x82, "\xC0\xDE")) +
                        attribute(smime_preference_oid,
                                  tlv(0xA1, tlv(0x04, "\xBE\xEF"))))),
         utf8_signer +
             "  prefers issuer-serial [CN=\\xC3\\x9Cnal CA,O=Utf8 Org] "
             "UTF8String "
             "[01 02]\n  prefers key-id [C0 DE]\n  prefers key-id [BE EF]\n" +
             done},
        {"a key preference for another certificate than the signer's",
         message(si(tlv(0x80, "\x61\x8A"),
                    microsoft_preference(printable_ca, "\x05"))),
         "  other signer key-id [61 8A]\n" + printable_preference + done},
        {"indefinite lengths throughout",
         streamed(open(0x30) + tlv(0x02, "\x01") + ias(printable_ca, "\x05") +
                  algorithm + open(0xA0) + content_type_attribute +
                  smime_preference(printable_ca, "\x05") + eoc + algorithm +
                  signature + eoc +
                  si(open(0xA0) + tlv(0x04, "\x01") + tlv(0x04, "\x02") + eoc)),
         printable_signer + printable_preference +
             "  other signer key-id [01 02]\n" + done},
        {"cut inside the signed attributes: the signer, and those that came",
         [] {
           // The two signed attributes are a Microsoft preference for the signer's own
           // certificate, then an S/MIME preference for utf8_ca.
           const std::string m =
               message(si(ias(printable_ca, "\x05"),
                          microsoft_preference(printable_ca, "\x05") +
                              smime_preference(utf8_ca, "\x01\x02")));
           // The only "Utf8" bytes lie in the S/MIME preference's issuer, so the message ends
           // inside that second attribute. Only the first preference can be reported in full.
           return m.substr(0, m.rfind("Utf8"));
         }(),
         "  signer [Printable CA] [05]\n"
         "  preference record [Printable CA] [05]\n"
         "  prefers issuer-serial [CN=Printable CA,C=NL] PrintableString [05] "
         "cut\n",
         true},
};

// Each instance runs one Case.
class SignerInfoTest : public testing::TestWithParam<Case> {};

// Each input is fed whole, then a byte at a time, then split in two at every seventh offset. Every
// way must give identical text, so nothing may depend on where a block ends.
TEST_P(SignerInfoTest, ListsEachSignerOnce) {
  const Case& c = GetParam();
  // The fixed header and footer wrap the case's lines, and a cut case adds " cut" to "end part".
  const std::string expected = "kind binary\nmessage 1\npart signed 0\n" +
                               c.expected + "end part" + (c.cut ? " cut" : "") +
                               "\nend\n";
  EXPECT_EQ(session_text(c.input, {}), expected) << c.what;
  EXPECT_EQ(session_text(c.input, {1}), expected) << "a byte at a time";
  // ASSERT ends the test at the first bad split, so one fault does not repeat for every later
  // offset.
  for (std::size_t at = 1; at < c.input.size(); at += 7) {
    ASSERT_EQ(session_text(c.input, {at, 0}), expected) << "split at " << at;
  }
}

// One test is made per entry of cases.
INSTANTIATE_TEST_SUITE_P(Forms, SignerInfoTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Each test is named from its description through param_name.
                           return param_name(info.param.what);
                         });

}  // namespace
}  // namespace recipscan_test
