// SPDX-License-Identifier: MIT
// The .msg reader over compound files made by the test writer: the headers
// and exact part bytes of each fixture (mini stream and regular sectors,
// versions 3 and 4, sectors out of order, a FAT large enough for DIFAT
// sectors), the records they give, and damaged files, each of which must fail
// with its own plain message and well-formed events, never hang.
#include "unwrap/msg_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msg_drive.h"
#include "msg_fixtures.h"
#include "session/scan_session.h"
#include "unwrap_recorder.h"

namespace recipscan_test {
namespace {

using recipscan::MsgReader;

const std::vector<MsgFixture>& fixtures() {
  static const std::vector<MsgFixture> f = msg_fixtures(RECIPSCAN_TEST_DATA);
  return f;
}

// The fixtures' files, written once.
const std::string& fixture_file(std::size_t i, CfbLayout* layout = nullptr) {
  static std::vector<std::string> files(fixtures().size());
  static std::vector<CfbLayout> layouts(fixtures().size());
  if (files[i].empty()) {
    files[i] =
        write_cfb(fixtures()[i].tree, fixtures()[i].options, &layouts[i]);
  }
  if (layout != nullptr) *layout = layouts[i];
  return files[i];
}

std::size_t fixture_index(const std::string& name) {
  for (std::size_t i = 0; i < fixtures().size(); ++i) {
    if (fixtures()[i].name == name) return i;
  }
  ADD_FAILURE() << "no fixture " << name;
  return 0;
}

class MsgFixtureTest : public testing::TestWithParam<std::size_t> {};

// Each fixture gives its headers and parts, byte for byte, whether each
// request is served from the file in place or from a buffer of its own.
TEST_P(MsgFixtureTest, ReportsHeadersAndParts) {
  const MsgFixture& f = fixtures()[GetParam()];
  const std::string& file = fixture_file(GetParam());
  MessageEvents expected;
  expected.headers = f.headers;
  expected.parts.assign(f.parts.begin(), f.parts.end());
  const std::string want = render(InputKind::msg, {expected});
  for (const bool copy : {false, true}) {
    Recorder recorder;
    const MsgDrive d = drive_msg(file, recorder, copy);
    EXPECT_EQ(d.bad_request, "");
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(recorder.text(), want) << "copy " << copy;
    // The reader reads what it needs, not the whole file: the large
    // attachment that is no part is never read.
    EXPECT_LE(d.bytes, 2 * file.size() / 3 + 65536) << d.rounds << " rounds";
  }
}

// Bytes the caller holds serve the reader as one request at a time does,
// whether they are the whole file or its second half, whatever the budget
// of requests per call.
TEST_P(MsgFixtureTest, ServedFromHeldBytes) {
  const std::string& file = fixture_file(GetParam());
  Recorder one_by_one;
  drive_msg(file, one_by_one);
  const struct {
    std::size_t held;  // where the held bytes start
    std::size_t budget;
  } cases[] = {{0, ~std::size_t{0}}, {0, 1}, {file.size() / 2, 3}};
  for (const auto& c : cases) {
    Recorder recorder;
    const MsgDrive d = drive_msg_held(file, recorder, c.held, c.budget);
    EXPECT_EQ(d.bad_request, "");
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(recorder.text(), one_by_one.text())
        << "held from " << c.held << ", budget " << c.budget;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MsgFixtureTest,
                         testing::Range(std::size_t{0}, fixtures().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return param_name(
                               fixtures()[info.param].name.c_str());
                         });

class RecordListener final : public recipscan::SessionListener {
 public:
  void kind(InputKind /*kind*/, recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(HeaderField /*field*/, std::string_view /*value*/) override {}
  void part_begin(const recipscan::PartInfo& /*info*/) override {}
  void record(const recipscan::ReportRecord& record) override {
    texts += record.text;
  }
  void part_end(const recipscan::PartStatus& /*status*/) override {}
  void message_end() override {}
  std::string texts;
};

// The parts scanned give the console tool's records for the message inside.
TEST(MsgReaderTest, PartsGiveTheMessagesRecords) {
  for (std::size_t i = 0; i < fixtures().size(); ++i) {
    RecordListener listener;
    recipscan::ScanSession session(listener);
    drive_msg(fixture_file(i), session);
    std::string want;
    if (!fixtures()[i].report.empty()) {
      const std::string expected =
          read_binary(std::string(RECIPSCAN_TEST_DATA) + "/" +
                      fixtures()[i].report + ".expected")
              .substr(1);  // the report's leading empty line
      ASSERT_FALSE(expected.empty()) << fixtures()[i].report;
      // Each part that is a CMS message (a ContentInfo of one of PKCS #7's
      // types) gives it; a certificate attached beside one gives nothing.
      const std::string pkcs7_type("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07",
                                   10);
      for (const std::string& part : fixtures()[i].parts) {
        if (part.substr(0, 32).find(pkcs7_type) != std::string::npos) {
          want += expected;
        }
      }
    }
    EXPECT_EQ(listener.texts, want) << fixtures()[i].name;
  }
}

// Passes each call on to the recorder at hand.
class Forward final : public recipscan::UnwrapListener {
 public:
  void kind(InputKind kind, recipscan::FileType what) override {
    to->kind(kind, what);
  }
  void enclosed_begin() override { to->enclosed_begin(); }
  void enclosed_header(HeaderField field, std::string_view value) override {
    to->enclosed_header(field, value);
  }
  void message_begin(std::uint32_t number) override {
    to->message_begin(number);
  }
  void header(HeaderField field, std::string_view value) override {
    to->header(field, value);
  }
  void part_begin() override { to->part_begin(); }
  void part_data(const std::uint8_t* data, std::size_t size) override {
    to->part_data(data, size);
  }
  void part_end(recipscan::PartDamage damage) override { to->part_end(damage); }
  void message_end() override { to->message_end(); }
  Recorder* to = nullptr;
};

// One reader reads file after file, each as a fresh one would, whether the
// file before it was read whole or failed.
TEST(MsgReaderTest, ReadsFileAfterFile) {
  Forward forward;
  MsgReader reader(forward);
  const std::size_t order[] = {
      fixture_index("difat-v3"), fixture_index("mini-stream-v4"),
      fixture_index("string8-list-trees"), fixture_index("regular-sectors-v3")};
  for (int round = 0; round < 2; ++round) {
    for (const std::size_t i : order) {
      std::string file = fixture_file(i);
      if (round == 1) file.resize(file.size() / 2);  // each fails
      Recorder alone;
      drive_msg(file, alone, false, fixture_file(i).size());
      Recorder reused;
      // cppcheck-suppress unreadVariable
      forward.to = &reused;  // read by the reader's calls
      reader.begin(fixture_file(i).size());
      while (reader.need()) {
        const std::uint64_t at = reader.offset();
        const std::size_t have =
            at >= file.size()
                ? 0
                : std::min<std::size_t>(reader.size(), file.size() - at);
        reader.give(reinterpret_cast<const std::uint8_t*>(file.data()) +
                        std::min<std::uint64_t>(at, file.size()),
                    have);
      }
      EXPECT_EQ(reused.text(), alone.text()) << fixtures()[i].name;
      EXPECT_EQ(reader.failed(), round == 1);
    }
  }
}

// A message without attachments or strings, and one whose strings are empty.
TEST(MsgReaderTest, BareMessage) {
  MsgSpec mail;
  const std::string file = write_cfb(msg_tree(mail), {});
  Recorder recorder;
  const MsgDrive d = drive_msg(file, recorder);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(recorder.text(), "kind msg\nmessage 1\nend\n");
}

// Long strings are cut at a whole character; a stream with a NUL ends there.
TEST(MsgReaderTest, LongAndOddStrings) {
  MsgSpec mail;
  mail.subject = std::string(1500, 'a') + "\xF0\x9F\x94\x91";  // U+1F511
  mail.sender_name = "Eve";
  mail.display_to = std::string("Bob\0junk", 8);
  const std::string file = write_cfb(msg_tree(mail), {3, true, 9});
  Recorder recorder;
  drive_msg(file, recorder);
  ASSERT_EQ(recorder.messages.size(), 1U);
  const auto& h = recorder.messages[0].headers;
  ASSERT_EQ(h.size(), 3U);
  EXPECT_EQ(h[0].second.size(), 1024U);  // 2048 bytes of UTF-16 read
  EXPECT_EQ(h[1].second, "Bob");
  EXPECT_EQ(h[2].second, "Eve");
}

// A mini stream larger than the reader's table of its sectors (8 MiB with
// 512-byte sectors): the attachment's mini sectors, laid out after 8.9 MB of
// other small streams, are found past the table by walking on along the
// chain.
TEST(MsgReaderTest, MiniStreamPastTheTable) {
  const MsgFixture& f = fixtures()[fixture_index("mini-stream-v3")];
  CfbNode tree = f.tree;
  CfbNode filler{"filler", true, {}, {}};
  for (int i = 0; i < 2200; ++i) {
    std::string name = "f";  // not "f" + ...: GCC 12 warns wrongly of that
    name += std::to_string(i);
    filler.children.push_back({name, false, std::string(4000, 'f'), {}});
  }
  tree.children.insert(tree.children.begin(), filler);
  const std::string file = write_cfb(tree, {3, false});
  MessageEvents expected;
  expected.headers = f.headers;
  expected.parts.assign(f.parts.begin(), f.parts.end());
  Recorder recorder;
  const MsgDrive d = drive_msg(file, recorder);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(recorder.text(), render(InputKind::msg, {expected}));
  EXPECT_LE(d.bytes, 4 * file.size());
}

// A file of 8 MiB with its sectors scattered: each FAT sector and each DIFAT
// sector is read once and kept, so that the reader asks for little more than
// the sectors of the streams it reads, not for a FAT sector, and a FAT
// sector's number, again for each sector.
TEST(MsgReaderTest, ScatteredSectorsReadWithTheirFatOnce) {
  const std::string data = RECIPSCAN_TEST_DATA;
  CfbLayout layout;
  const std::string file = write_cfb(
      large_msg(data, 1000, std::size_t{8} << 20), {3, true, 8}, &layout);
  ASSERT_GT(layout.difat_sectors.size(), 0U);
  Recorder recorder;
  const MsgDrive d = drive_msg(file, recorder);
  EXPECT_EQ(d.error, "");
  ASSERT_EQ(recorder.messages.size(), 1U);
  ASSERT_EQ(recorder.messages[0].parts.size(), 1U);
  EXPECT_EQ(recorder.messages[0].parts[0].bytes.size(),
            read_binary(data + "/several-recipients.p7m").size() + (8 << 20));
  const std::size_t part_sectors =
      layout.stream("Root/__attach_version1.0_#00000001/__substg1.0_37010102")
          .sectors.size();
  // The rest: the directory, the mini FAT and the mini stream's sectors, a
  // few hundred at most.
  EXPECT_LE(d.rounds, part_sectors + layout.fat_sectors.size() +
                          layout.difat_sectors.size() + 300);
}

// ---------------------------------------------------------------------------
// Damaged files.

constexpr const char* err_header =
    "This is not an Outlook message: its compound file header is damaged.";
constexpr const char* err_short = "The .msg file could not be read to its end.";
constexpr const char* err_chain =
    "The .msg file is damaged: a chain of sectors is broken.";
constexpr const char* err_loop =
    "The .msg file is damaged: a chain of sectors loops or runs on.";
constexpr const char* err_past_end =
    "The .msg file is damaged: a sector lies past the end of the file.";
constexpr const char* err_directory =
    "The .msg file is damaged: its directory is broken.";
constexpr const char* err_directory_loop =
    "The .msg file is damaged: its directory loops.";
constexpr const char* err_stream_short =
    "The .msg file is damaged: a stream is shorter than its size.";
constexpr const char* err_stream_size =
    "The .msg file is damaged: a stream is larger than the file.";

const std::string data_path =
    "Root/__attach_version1.0_#00000000/"
    "__substg1.0_37010102";

std::uint32_t get32(const std::string& file, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(file[at + i]);
  }
  return v;
}

struct DamageCase {
  // cppcheck-suppress unusedStructMember
  const char* what;
  const char* fixture;
  // Damages |file|, laid out as |layout|; may shorten it, or set the size
  // told to the reader.
  std::function<void(std::string& file, const CfbLayout& layout,
                     std::uint64_t& told_size)>
      damage;
  const char* error;
  // The bytes of the part handed on before the damage, where a case says.
  std::size_t part_bytes = 0;
};

const DamageCase damage_cases[] = {
    {"bad signature", "mini-stream-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t&) { f[0] = 'X'; },
     err_header},
    {"shorter than a header", "mini-stream-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t&) { f.resize(100); },
     err_header},
    {"unknown version", "mini-stream-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t&) { f[26] = 5; },
     err_header},
    {"more FAT sectors than the file holds", "mini-stream-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t&) {
       put32(f, 44, 0xFFFFFFFF);
     },
     err_header},
    {"truncated in the middle", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       f.resize(l.offset(l.stream(data_path).sectors[5]));
     },
     err_past_end},
    {"file shorter than its reader was told", "regular-sectors-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t& told) {
       told = f.size();
       f.resize(f.size() / 2);
     },
     err_short},
    {"cyclic FAT chain", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const auto& s = l.stream(data_path).sectors;
       put32(f, l.fat_entry_offset(s.back()), s[3]);
     },
     err_loop},
    {"cyclic FAT chain, version 4", "regular-sectors-v4",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const auto& s = l.stream(data_path).sectors;
       put32(f, l.fat_entry_offset(s.back()), s[0]);
     },
     err_loop},
    {"chain that loops on itself", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const auto& s = l.stream(data_path).sectors;
       put32(f, l.fat_entry_offset(s[2]), s[2]);
     },
     err_loop},
    {"cyclic mini FAT chain", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const auto& s = l.stream(data_path).sectors;
       put32(f, l.minifat_entry_offset(s.back()), s[0]);
     },
     err_loop},
    {"chain past the end of the file", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.fat_entry_offset(l.stream(data_path).sectors[1]), 0x00FFFFFF);
     },
     err_past_end},
    {"reserved sector number in a chain", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.fat_entry_offset(l.stream(data_path).sectors[1]), 0xFFFFFFFB);
     },
     err_chain},
    {"free sector in a chain", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.fat_entry_offset(l.stream(data_path).sectors[1]), 0xFFFFFFFF);
     },
     err_chain},
    {"chain ends early", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.fat_entry_offset(l.stream(data_path).sectors[1]), 0xFFFFFFFE);
     },
     err_stream_short, 1024},
    {"mini sector past the mini stream", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.minifat_entry_offset(l.stream(data_path).sectors[0]),
             0x00100000);
     },
     err_chain},
    {"huge stream size", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.entry_offset(l.stream(data_path).entry) + 120, 0xFFFFFFF0);
     },
     err_stream_size},
    {"huge stream size, version 4", "regular-sectors-v4",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put64(f, l.entry_offset(l.stream(data_path).entry) + 120,
             std::uint64_t{1} << 62);
     },
     err_stream_size},
    {"huge mini stream", "mini-stream-v4",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put64(f, l.entry_offset(0) + 120, ~std::uint64_t{0});
     },
     err_stream_size},
    {"stream longer than its chain", "regular-sectors-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint64_t at = l.entry_offset(l.stream(data_path).entry) + 120;
       put32(f, at, get32(f, at) + 2048);
     },
     err_stream_short},
    {"directory entry that is its own sibling", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint32_t child = get32(f, l.entry_offset(0) + 76);
       put32(f, l.entry_offset(child) + 68, child);
     },
     err_directory_loop},
    {"directory entry whose sibling is the root", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint32_t child = get32(f, l.entry_offset(0) + 76);
       put32(f, l.entry_offset(child) + 72, 0);
     },
     err_directory_loop},
    {"storage whose child is its parent's sibling tree", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint32_t child = get32(f, l.entry_offset(0) + 76);
       // The attachment storage's child: the root's tree again.
       const std::string name = utf16("__attach_version1.0_#00000000");
       for (std::uint32_t id = 1; id < 4 * l.dir_sectors.size(); ++id) {
         if (f.compare(l.entry_offset(id), name.size(), name) == 0) {
           put32(f, l.entry_offset(id) + 76, child);
         }
       }
     },
     err_directory_loop},
    {"directory entry past the directory", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint32_t child = get32(f, l.entry_offset(0) + 76);
       put32(f, l.entry_offset(child) + 68, 4000);
     },
     err_directory},
    {"unused entry in the tree", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       const std::uint32_t child = get32(f, l.entry_offset(0) + 76);
       f[l.entry_offset(child) + 66] = 0;
     },
     err_directory},
    {"root entry that is no root", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       f[l.entry_offset(0) + 66] = 1;
     },
     err_directory},
    {"cyclic directory chain", "mini-stream-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       put32(f, l.fat_entry_offset(l.dir_sectors[2]), l.dir_sectors[0]);
     },
     nullptr},
    {"broken DIFAT chain", "difat-v3",
     [](std::string& f, const CfbLayout&, std::uint64_t&) {
       put32(f, 68, 0xFFFFFFFE);
     },
     err_chain},
    {"DIFAT sector listing a sector past the end", "difat-v3",
     [](std::string& f, const CfbLayout& l, std::uint64_t&) {
       for (std::uint32_t j = 0; j < 127; ++j) {
         put32(f, l.offset(l.difat_sectors[0]) + std::uint64_t{4} * j,
               0x7FFFFFFF);
       }
     },
     err_past_end},
};

class MsgDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(MsgDamageTest, FailsWithAPlainMessage) {
  const DamageCase& c = GetParam();
  CfbLayout layout;
  std::string file = fixture_file(fixture_index(c.fixture), &layout);
  std::uint64_t told = ~std::uint64_t{0};
  c.damage(file, layout, told);
  Recorder recorder;
  const MsgDrive d = drive_msg(file, recorder, false, told);
  EXPECT_EQ(d.bad_request, "");
  if (c.error != nullptr) {
    EXPECT_EQ(d.error, c.error);
  } else {
    EXPECT_NE(d.error, "");
  }
  // The events stay well-formed: one message, ended.
  EXPECT_EQ(recorder.faults(), "");
  EXPECT_EQ(recorder.messages.size(), 1U);
  EXPECT_EQ(recorder.input_kind(), InputKind::msg);
  if (c.part_bytes != 0) {
    ASSERT_EQ(recorder.messages[0].parts.size(), 1U);
    EXPECT_EQ(
        recorder.messages[0].parts[0].bytes,
        fixtures()[fixture_index(c.fixture)].parts[0].substr(0, c.part_bytes));
  }
  // Linear: no byte of the file read more than a few times over.
  EXPECT_LE(d.bytes, 3 * file.size() + 65536);
}

INSTANTIATE_TEST_SUITE_P(Damage, MsgDamageTest, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return param_name(info.param.what);
                         });

// ---------------------------------------------------------------------------

TEST(MsgReaderTest, KnowsACompoundFileByItsSignature) {
  const std::string file = fixture_file(0);
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_TRUE(MsgReader::is_compound_file(p, file.size()));
  EXPECT_TRUE(MsgReader::is_compound_file(p, 8));
  EXPECT_FALSE(MsgReader::is_compound_file(p, 7));
  EXPECT_FALSE(MsgReader::is_compound_file(p + 1, 8));
}

// The unwrapper, which reads front to back, does not read a .msg file: it
// says what it is, and nothing more, whole or split.
TEST(MsgReaderTest, UnwrapperOnlyNamesACompoundFile) {
  const std::string& file = fixture_file(0);
  for (const std::vector<std::size_t>& blocks :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{1, 4096, 3}}) {
    EXPECT_EQ(unwrap_text(file, blocks), "kind msg\n");
  }
  EXPECT_EQ(unwrap_text(file.substr(0, 8), {}), "kind msg\n");
}

}  // namespace
}  // namespace recipscan_test
