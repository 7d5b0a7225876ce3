// SPDX-License-Identifier: MIT
// The CMS walker: the content type told by the OID, the signed content found
// in every BER form and handed on apart from the rest, messages that end
// early told from whole ones, and input it cannot follow passed on as it is,
// all the same however the bytes are split.
#include "session/cms_walker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ber.h"
#include "session_recorder.h"
#include "test_record.h"

namespace recipscan_test {
namespace {

using recipscan::CmsWalker;

// Logs the walker's calls, joining consecutive bytes of one use: how they
// are divided among calls is free.
class WalkerLog final : public recipscan::CmsWalkerListener {
 public:
  // Records the content type, which the walker must report once and before any bytes; a second
  // report adds a FAULT line, so the log can no longer match expected_log.
  void content_type(ContentType type) override {
    if (typed_) text += "FAULT: type twice\n";
    typed_ = true;
    text += std::string("type ") + type_name(type) + "\n";
  }
  // Structure bytes are the parts of the message that are not signed content, logged under the use
  // 'S'.
  void structure(const std::uint8_t* data, std::size_t size) override {
    bytes('S', data, size);
  }
  // The begin and end of the signed content are logged as '[' and ']' on lines of their own.
  void content_begin() override { mark('['); }
  // Signed content bytes, without the OCTET STRING headers that wrap them, are logged under 'C'.
  void content(const std::uint8_t* data, std::size_t size) override {
    bytes('C', data, size);
  }
  void content_end() override { mark(']'); }

  // The log: a "type" line, then one line per run of bytes of one use (the use letter and the
  // printable form of the bytes), marks on lines of their own, and FAULT lines wherever a call
  // rule is broken.
  std::string text;

 private:
  // Calls of one use that follow each other extend the same line, so structure calls of "ab" and
  // then "c" log exactly as one call of "abc"; this is what keeps the log the same for every block
  // split.
  void bytes(char use, const std::uint8_t* data, std::size_t size) {
    if (!typed_) text += "FAULT: bytes before the type\n";
    // The walker must never report an empty run; the case with empty signed content expects only
    // the two marks.
    if (size == 0) text += "FAULT: no bytes\n";
    // A change of use opens a new line, with a newline before it unless nothing is open, which
    // holds at the start and after a mark.
    if (last_ != use) text += std::string(last_ == 0 ? "" : "\n") + use + " ";
    last_ = use;
    text +=
        printable(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  // A mark closes any open bytes line and resets last_, so bytes after it open a fresh line even
  // when they have the same use as those before it.
  void mark(char m) {
    if (last_ != 0) text += "\n";
    text += std::string(1, m) + "\n";
    last_ = 0;
  }

  // Set by the first content_type call.
  bool typed_ = false;
  // Use letter of the open bytes line, 0 when none is open.
  char last_ = 0;
};

// walk runs a walker over |input| in blocks of the sizes in |blocks| (the
// last repeating; empty means one block) and returns its log and whether it
// found the message cut.
std::string walk(const std::string& input,
                 const std::vector<std::size_t>& blocks, bool split = true) {
  // Adapts the walker to a BlockConsumer: every block goes to the same walker with the same log,
  // so one log spans all blocks.
  struct Feeder final : recipscan::BlockConsumer {
    void consume(const std::uint8_t* data, std::size_t size) override {
      walker.feed(data, size, log);
    }
    CmsWalker walker;
    WalkerLog log;
  } feeder;
  // The walker is reset before the first block; |split| chooses whether signed content is reported
  // apart, and with false the whole message comes as structure, as the case "content not split
  // when asked not to" expects.
  feeder.walker.reset(split);
  MemorySource(input, blocks).read_all(feeder);
  // finish comes after the last block, so the walker can close open content and settle cut() from
  // how far the input got.
  feeder.walker.finish(feeder.log);
  // A log that ends in bytes lacks its final newline; adding it puts the verdict on a line of its
  // own, as expected_log writes it.
  if (!feeder.log.text.empty() && feeder.log.text.back() != '\n') {
    feeder.log.text += "\n";
  }
  return feeder.log.text + (feeder.walker.cut() ? "cut\n" : "whole\n");
}

using ber::data_oid;
using ber::digests;
using ber::enveloped_oid;
using ber::eoc;
using ber::header;
using ber::open;
using ber::signed_oid;
using ber::tlv;
using ber::version;
const std::string auth_oid = ber::auth_enveloped_oid;
// A SET holding one SEQUENCE, placed after the encapContentInfo in the signed messages, so those
// cases show that the bytes after the content go back to structure.
const std::string signer_infos = tlv(0x31, tlv(0x30, version + test_record));

// One piece of the input and what the walker must make of it.
struct Piece {
  // 'D' bytes are in the input but in no log line: the OCTET STRING headers and end-of-contents
  // inside the signed content, which the walker takes in without reporting.
  char use;  // S structure, C content, D dropped, [ and ] content begin, end
  std::string bytes;
};

struct WalkCase {
  const char* what;
  std::vector<Piece> pieces;
  // The name logged after "type ".
  const char* type;
  // Whether the walker must report the message as cut; split is passed to reset.
  bool cut;
  bool split = true;
};

// The input the pieces make.
std::string input_of(const WalkCase& c) {
  // The input is every piece's bytes in order, 'D' pieces included; marks add nothing.
  std::string s;
  for (const Piece& p : c.pieces) s += p.bytes;
  return s;
}

// The log the pieces make.
std::string expected_log(const WalkCase& c) {
  // The type line comes first even for empty input, where the case "nothing at all" expects "type
  // other".
  std::string s = std::string("type ") + c.type + "\n";
  char last = 0;
  for (const Piece& p : c.pieces) {
    // Dropped pieces and empty byte pieces write nothing, matching a walker that never reports
    // empty runs; marks have no bytes yet still write.
    if (p.use == 'D' || (p.bytes.empty() && p.use != '[' && p.use != ']')) {
      continue;
    }
    // Same rule as WalkerLog::mark.
    if (p.use == '[' || p.use == ']') {
      if (last != 0) s += "\n";
      s += std::string(1, p.use) + "\n";
      last = 0;
      continue;
    }
    // Same rule as WalkerLog::bytes, so pieces of one use in a row join into one line.
    if (last != p.use) s += std::string(last == 0 ? "" : "\n") + p.use + " ";
    last = p.use;
    s += printable(p.bytes);
  }
  // The closing newline that walk adds.
  if (last != 0) s += "\n";
  return s + (c.cut ? "cut\n" : "whole\n");
}

// A signed message whose encapContentInfo holds |econtent| (its header and
// contents, the content bytes as pieces), in definite lengths.
std::vector<Piece> signed_definite(const std::vector<Piece>& econtent) {
  // Each definite header needs the size of what it holds, so the message is built from the inside
  // out: the eContent, then encapContentInfo, SignedData, the explicit [0] and the ContentInfo.
  std::string inner;
  for (const Piece& p : econtent) inner += p.bytes;
  // Header of the [0] that holds the eContent, sized to all the inner bytes, the headers of the
  // content's OCTET STRINGs included.
  const std::string wrapper_head = header(0xA0, inner.size());
  const std::string encap_contents = data_oid + wrapper_head + inner;
  const std::string encap_head = header(0x30, encap_contents.size());
  const std::string sd_contents =
      version + digests + encap_head + encap_contents + signer_infos;
  const std::string sd_head = header(0x30, sd_contents.size());
  // The explicit [0] holds the SignedData header and contents together.
  const std::string explicit_head =
      header(0xA0, sd_head.size() + sd_contents.size());
  const std::string ci_contents =
      signed_oid + explicit_head + sd_head + sd_contents;
  // The first piece is every byte before the eContent, the same prefix as the full ContentInfo
  // encoding; with definite lengths nothing closes after the content, so only signer_infos follows
  // it.
  std::vector<Piece> pieces = {
      {'S', header(0x30, ci_contents.size()) + signed_oid + explicit_head +
                sd_head + version + digests + encap_head + data_oid +
                wrapper_head},
      {'[', ""}};
  pieces.insert(pieces.end(), econtent.begin(), econtent.end());
  pieces.push_back({']', ""});
  pieces.push_back({'S', signer_infos});
  return pieces;
}

// The same in indefinite lengths throughout.
std::vector<Piece> signed_indefinite(const std::vector<Piece>& econtent) {
  // Five elements are opened with indefinite length: ContentInfo, the explicit [0], SignedData,
  // encapContentInfo and the eContent's [0]; the last piece closes the two innermost before
  // signer_infos and the other three after it.
  std::vector<Piece> pieces = {
      {'S', open(0x30) + signed_oid + open(0xA0) + open(0x30) + version +
                digests + open(0x30) + data_oid + open(0xA0)},
      {'[', ""}};
  pieces.insert(pieces.end(), econtent.begin(), econtent.end());
  pieces.push_back({']', ""});
  pieces.push_back({'S', eoc + eoc + signer_infos + eoc + eoc + eoc});
  return pieces;
}

const std::string hello = "Hello, " + test_record;
// The walker needs only the OID to tell the type; this body is there to be passed through as
// structure.
const std::string enveloped_body =
    tlv(0xA0, tlv(0x30, version + tlv(0x31, test_record)));
const std::string enveloped = tlv(0x30, enveloped_oid + enveloped_body);

// |levels| indefinite SEQUENCEs one inside the other, each closed by its end-of-contents:
// nested(2) is two open headers followed by two end-of-contents.
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open(0x30);
  for (int i = 0; i < levels; ++i) s += eoc;
  return s;
}

// WalkTest runs every case under each block split; the expected log comes from the pieces alone.
// Input that is not CMS is logged whole as structure with the type "other", and the cut cases end
// the input at the points their names give.
const WalkCase walk_cases[] = {
    {"enveloped data", {{'S', enveloped}}, "enveloped", false},
    {"authenticated enveloped data",
     {{'S', tlv(0x30, auth_oid + enveloped_body)}},
     "auth_enveloped",
     false},
    {"another content type is CMS all the same",
     {{'S', tlv(0x30, data_oid + tlv(0xA0, tlv(0x04, "x")))}},
     "other",
     false},
    {"not CMS", {{'S', "Hello, world"}}, "other", false},
    {"a SEQUENCE that does not start with an OID is not CMS",
     {{'S', tlv(0x30, version + version)}},
     "other",
     false},
    {"an empty SEQUENCE", {{'S', tlv(0x30, "")}}, "other", false},
    {"an OID longer than any compared",
     {{'S', tlv(0x30, tlv(0x06, std::string(20, '\x2A')) + enveloped_body)}},
     "other",
     false},
    {"a prefix of the enveloped OID",
     {{'S', tlv(0x30, tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07") +
                          enveloped_body)}},
     "other",
     false},
    {"nothing at all", {}, "other", false},
    {"signed, the content one OCTET STRING",
     signed_definite({{'D', header(0x04, hello.size())}, {'C', hello}}),
     "signed", false},
    {"signed, the content in chunks of a constructed OCTET STRING",
     signed_definite({{'D', header(0x24, 11) + header(0x04, 2)},
                      {'C', "He"},
                      {'D', header(0x04, 5)},
                      {'C', "llo, "}}),
     "signed", false},
    {"signed, streamed: indefinite lengths and chunks in chunks",
     signed_indefinite({{'D', open(0x24) + header(0x04, 2)},
                        {'C', "He"},
                        {'D', open(0x24) + header(0x04, 3)},
                        {'C', "llo"},
                        {'D', header(0x04, 0) + eoc + header(0x04, 1)},
                        {'C', "!"},
                        {'D', eoc}}),
     "signed", false},
    {"signed, empty content", signed_definite({{'D', header(0x04, 0)}}),
     "signed", false},
    {"signed without content (detached)",
     {{'S', tlv(0x30, signed_oid + tlv(0xA0, tlv(0x30, version + digests +
                                                           tlv(0x30, data_oid) +
                                                           signer_infos)))}},
     "signed",
     false},
    {"signed, content not split when asked not to",
     {{'S', open(0x30) + signed_oid + open(0xA0) + open(0x30) + version +
                digests + open(0x30) + data_oid + open(0xA0) +
                tlv(0x04, hello) + eoc + eoc + signer_infos + eoc + eoc + eoc}},
     "signed",
     false,
     false},
    {"trailing bytes after the message",
     {{'S', enveloped + "\r\n" + test_record}},
     "enveloped",
     false},
    {"cut: ended before its definite length",
     {{'S', enveloped.substr(0, enveloped.size() - 3)}},
     "enveloped",
     true},
    {"cut: ended inside the OID's contents",
     {{'S', enveloped.substr(0, 8)}},
     "other",
     true},
    {"ended inside the OID's header: not known to be CMS",
     {{'S', enveloped.substr(0, 3)}},
     "other",
     false},
    {"cut: indefinite lengths left open",
     {{'S', open(0x30) + enveloped_oid + open(0xA0) + tlv(0x30, version)}},
     "enveloped",
     true},
    {"cut: ended inside a header",
     {{'S', open(0x30) + enveloped_oid + open(0xA0) + "\x30\x82\x01"}},
     "enveloped",
     true},
    {"cut inside the signed content: the content ends with the message",
     {{'S', open(0x30) + signed_oid + open(0xA0) + open(0x30) + version +
                digests + open(0x30) + data_oid + open(0xA0)},
      {'[', ""},
      {'D', open(0x24) + header(0x04, 5)},
      {'C', "Hel"},
      {']', ""}},
     "signed",
     true},
    {"a primitive element of indefinite length: not followed further",
     {{'S', open(0x30) + enveloped_oid + "\x04\x80" + eoc + eoc}},
     "enveloped",
     false},
    {"a child longer than its parent: the definite outer length still counts",
     {{'S', tlv(0x30, enveloped_oid + tlv(0xA0, header(0x04, 40) + "abc"))}},
     "enveloped",
     false},
    {"the same, cut",
     {{'S', header(0x30, 40) + enveloped_oid + tlv(0xA0, header(0x04, 40))}},
     "enveloped",
     true},
    {"end-of-contents in a definite element",
     {{'S', tlv(0x30, enveloped_oid + tlv(0xA0, eoc) + "zz")}},
     "enveloped",
     false},
    {"nesting deeper than followed: the rest passed on as it is",
     {{'S', open(0x30) + enveloped_oid + nested(40) + eoc}},
     "enveloped",
     false},
    {"nesting as deep as followed",
     {{'S', open(0x30) + enveloped_oid + nested(30) + eoc}},
     "enveloped",
     false},
    {"a multi-byte tag, and a length in more bytes than needed",
     {{'S', tlv(0x30, enveloped_oid +
                          std::string("\xBF\x81\x01\x82\x00\x02", 6) + "ab")}},
     "enveloped",
     false},
    {"a length of nine bytes",
     {{'S', open(0x30) + enveloped_oid + "\x04\x89" + std::string(9, '\1')}},
     "enveloped",
     false},
    {"a huge length",
     {{'S', header(0x30, 0xFFFFFFFF) + enveloped_oid}},
     "enveloped",
     true},
};

// Names each instantiation from its description through param_name.
std::string case_name(const testing::TestParamInfo<WalkCase>& info) {
  return param_name(info.param.what);
}

class WalkTest : public testing::TestWithParam<WalkCase> {};

// The log must be the same when the input is fed whole, a byte at a time, split in two at every
// point, and in 20 runs of random block sizes.
TEST_P(WalkTest, SortsTheBytesHoweverTheyAreSplit) {
  const WalkCase& c = GetParam();
  const std::string input = input_of(c);
  const std::string expected = expected_log(c);
  EXPECT_EQ(walk(input, {}, c.split), expected) << c.what;
  EXPECT_EQ(walk(input, {1}, c.split), expected) << "one byte at a time";
  // ASSERT ends the test at the first failing split, so a broken case reports one split and not
  // hundreds.
  for (std::size_t at = 1; at < input.size(); ++at) {
    ASSERT_EQ(walk(input, {at, 0}, c.split), expected) << "split at " << at;
  }
  // A fixed seed keeps the random splits the same from run to run.
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (int run = 0; run < 20; ++run) {
    std::vector<std::size_t> blocks(8);
    // Eight block sizes from 1 to 9; walk repeats the last one until the input is used up.
    for (std::size_t& block : blocks) block = random() % 9 + 1;
    ASSERT_EQ(walk(input, blocks, c.split), expected) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, WalkTest, testing::ValuesIn(walk_cases),
                         case_name);

// Any prefix of a message is walked without fault, and a prefix of a whole
// CMS message is cut exactly when it is shorter than the message and holds
// the header of its type's OID.
TEST(WalkTest, EveryPrefixOfAMessage) {
  // A signed message in indefinite lengths whose content is the single chunk "Hello".
  const auto pieces = signed_indefinite(
      {{'D', open(0x24) + header(0x04, 5)}, {'C', "Hello"}, {'D', eoc}});
  // The case is built only to reuse input_of on its pieces.
  const std::string input = input_of({"", pieces, "signed", false});
  for (std::size_t size = 0; size <= input.size(); ++size) {
    // Each prefix from empty to the whole message, fed a byte at a time.
    const std::string log = walk(input.substr(0, size), {1});
    // Whatever the prefix, the walker keeps the call rules that WalkerLog checks.
    EXPECT_EQ(log.find("FAULT"), std::string::npos) << log;
    // The test takes the first four bytes as the outer header and the OID's header; shorter
    // prefixes are not known to be CMS and so are whole, as in the case "ended inside the OID's
    // header".
    const bool cms = size >= 4;
    // Only the full input is whole once the type is known; every shorter prefix of four bytes or
    // more is cut.
    const char* state = size == input.size() ? "whole\n"
                        : cms                ? "cut\n"
                                             : "whole\n";
    EXPECT_TRUE(log.ends_with(state)) << "first " << size << " bytes\n" << log;
  }
}

}  // namespace
}  // namespace recipscan_test
