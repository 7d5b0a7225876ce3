// SPDX-License-Identifier: MIT
// The recipient pattern, case by case: each input's exact report, the same
// whichever search finds the tags and however the input is split into blocks.
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

#include "model_scan.h"
#include "scan_harness.h"
#include "test_record.h"

namespace recipscan_test {
namespace {

using recipscan::ScanStatus;

// Builds a byte string from integer values, one char per value, so 0x80 to 0xFF land as the raw
// bytes. For example, b({0x13, 0x01}) is the two bytes 13 01.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s += static_cast<char>(v);
  return s;
}

// A complete pattern around |name| with the one-byte serial 0xAB.
std::string record(const std::string& name) {
  // The layout is the name tag 0x13, one length byte, the name itself, then the serial tag 0x02,
  // serial length 1 and the serial byte. For example, record("A") is 13 01 41 02 01 AB.
  return b({0x13, static_cast<int>(name.size())}) + name +
         b({0x02, 0x01, 0xAB});
}
std::string reported(const std::string& name) {
  // The expected line is the name in quotes and three spaces. Then comes each serial byte as two
  // uppercase hex digits and a space, and finally a blank line. For example, record("A") reports
  // "\"A\"   AB \n\n".
  return "\"" + name + "\"   AB \n\n";
}

// `what` labels the case in test names and failure traces. `report` is the exact text expected for
// `input`, with no record giving the empty string.
struct Case {
  const char* what;
  std::string input;
  std::string report;
};

// 79 is the longest name length the cases accept: the "name length 80" case, one byte more, gives
// no report.
const std::string name79(79, 'n');
// The serial tag, length 20 and twenty 0x5A bytes make the longest accepted serial, since length
// 21 is refused.
const std::string serial20 = b({0x02, 20}) + std::string(20, '\x5A');

// In each case a refused step drops only the bytes it examined, and scanning resumes at the next
// byte. A record the input ends inside is still reported once its serial length is read, with the
// serial bytes present.
const Case cases[] = {
    {"empty input", "", ""},
    {"the example", test_record, test_report},
    {"record among other bytes", "abc\r\n\x1a" + test_record + "xyz",
     test_report},
    {"extra 0x13 first: it is the name length 19", b({0x13}) + test_record, ""},
    {"two 0x13 then a 19-character name",
     b({0x13, 0x13}) + std::string(19, 'x') + b({0x02, 0x01, 0x05}),
     "\"" + std::string(19, 'x') + "\"   05 \n\n"},
    {"name length 0", b({0x13, 0x00, 0x02, 0x01, 0x05}), ""},
    {"name length 1", record("A"), reported("A")},
    {"name length 79", record(name79), reported(name79)},
    {"name length 80", record(name79 + "n"), ""},
    {"name length 0xFF", b({0x13, 0xFF}) + "x" + b({0x02, 0x01, 0x05}), ""},
    {"serial length 0", b({0x13, 0x01}) + "A" + b({0x02, 0x00, 0x05}), ""},
    {"serial length 20", b({0x13, 0x01}) + "A" + serial20,
     "\"A\"   5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A "
     "\n\n"},
    {"serial length 21",
     b({0x13, 0x01}) + "A" + b({0x02, 21}) + std::string(21, 'Z'), ""},
    {"serial length 0x13 is 19 bytes",
     b({0x13, 0x01}) + "A" + b({0x02, 0x13}) + std::string(19, '\0'),
     "\"A\"   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n\n"},
    {"serial 00 FF", b({0x13, 0x01}) + "A" + b({0x02, 0x02, 0x00, 0xFF}),
     "\"A\"   00 FF \n\n"},
    {"name of spaces", record("   "), reported("   ")},
    {"name with quote and percent", record("a\"%s%%\""), reported("a\"%s%%\"")},
    {"name byte 0x20 and 0x7E", record(" ~"), reported(" ~")},
    {"name byte 0x1F", record(b({'a', 0x1F})), ""},
    {"name byte tab", record(b({'a', 0x09})), ""},
    {"name byte 0x7F", record(b({'a', 0x7F})), ""},
    {"name byte 0x80", record(b({'a', 0x80})), ""},
    {"name byte 0xFF", record(b({0xFF, 'a'})), ""},
    {"name byte 0x13 is refused, not a new tag",
     b({0x13, 0x05}) + "ab" + test_record, ""},
    {"0x13 where the serial tag belongs is not a new tag",
     b({0x13, 0x02}) + "ab" + test_record, ""},
    {"a refused name length is consumed, the byte after it examined",
     b({0x13, 0x50}) + test_record, test_report},
    {"a refused serial tag is consumed, the byte after it examined",
     b({0x13, 0x01}) + "A" + b({0x05}) + test_record, test_report},
    {"a refused serial length is consumed, the byte after it examined",
     b({0x13, 0x01}) + "A" + b({0x02, 0x15}) + test_record, test_report},
    {"a refused name byte is consumed, the byte after it examined",
     b({0x13, 0x03}) + "A" + b({0x80}) + test_record, test_report},
    {"a record right after a name broken by its first byte",
     b({0x13, 0x09, 0x00}) + test_record, test_report},
    {"a record inside a long name broken before it",
     b({0x13, 0x30}) + "abc" + b({0x7F}) + test_record, test_report},
    {"a name broken at its eighth byte, then a record",
     b({0x13, 0x10}) + "abcdefg" + b({0x1F}) + test_record, test_report},
    {"a long name broken by 0x13 at its eighth byte, the tag consumed",
     b({0x13, 0x10}) + "abcdefg" + test_record, ""},
    {"a 19-byte name after a name broken by its first byte",
     b({0x13, 0x13, 0x13}) + std::string(19, 'x') + b({0x02, 0x01, 0x05}), ""},
    {"serial bytes are not examined as a tag",
     b({0x13, 0x01}) + "A" + b({0x02, 0x05, 0x13, 0x01, 'B', 0x02, 0x01, 0x07}),
     "\"A\"   13 01 42 02 01 \n\n"},
    {"back-to-back records", test_record + record("B"),
     test_report + reported("B")},
    {"the same record twice", test_record + test_record,
     test_report + test_report},
    {"end after the name tag", b({0x13}), ""},
    {"end after the name length", b({0x13, 0x04}), ""},
    {"end inside the name", b({0x13, 0x04}) + "Te", ""},
    {"end after the name", b({0x13, 0x04}) + "Test", ""},
    {"end after the serial tag", b({0x13, 0x04}) + "Test" + b({0x02}), ""},
    {"end after the serial length: head and record end",
     b({0x13, 0x04}) + "Test" + b({0x02, 0x03}), "\"Test\"   \n\n"},
    {"end inside the serial: the bytes present",
     b({0x13, 0x04}) + "Test" + b({0x02, 0x03, 0x01, 0x02}),
     "\"Test\"   01 02 \n\n"},
};

// Lets gtest print a failing parameter as its description instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PatternCase : public testing::TestWithParam<Case> {};

TEST_P(PatternCase, ModelGivesTheReport) {
  // Pins the model to the exact reports, since the longer-input and differential tests take the
  // model's output as the expected result.
  EXPECT_EQ(model_report(GetParam().input), GetParam().report);
}

TEST_P(PatternCase, ScannerGivesTheReportHoweverSplit) {
  const Case& c = GetParam();
  // Every tag search the build offers must give the same report for every case.
  for (auto search : available_searches()) {
    SCOPED_TRACE(testing::Message() << "search " << static_cast<int>(search));
    EXPECT_EQ(machine_report(c.input, {}, search), c.report);
    // Blocks of one byte force every pattern step to resume across a block boundary.
    EXPECT_EQ(machine_report(c.input, {1}, search), c.report)
        << "one byte at a time";
    // The input is cut into two blocks at every inner position. ASSERT stops at the first failing
    // split rather than repeating it for all the later ones.
    for (std::size_t split = 1; split < c.input.size(); ++split) {
      ASSERT_EQ(machine_report(c.input, {split, 0}, search), c.report)
          << "split at " << split;
    }
  }
}

// The same inputs inside longer ones, at every offset of a 128-byte block, so
// that they also fall where a vector search lists blocks and passes over tags
// that the steps would refuse. The bytes around them may change the report,
// so the model gives it.
TEST_P(PatternCase, ScannerMatchesModelInsideLongerInput) {
  const Case& c = GetParam();
  // Offsets 0 to 159 cover every position of a 128-byte block and 32 past the next one. The 300
  // trailing zeros mean the case never ends the input, so a record cut by the end may report
  // differently; hence the model's report.
  for (std::size_t offset = 0; offset < 160; ++offset) {
    std::string input =
        std::string(offset, '\0') + c.input + std::string(300, '\0');
    std::string expected = model_report(input);
    for (auto search : available_searches()) {
      ASSERT_EQ(machine_report(input, {}, search), expected)
          << "offset " << offset << ", search " << static_cast<int>(search);
    }
  }
}

// gtest test names allow only letters, digits and underscores, so every other character of the
// description becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, PatternCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name +=
                                 std::isalnum(static_cast<unsigned char>(*p))
                                     ? *p
                                     : '_';
                           }
                           return name;
                         });

// Random bytes with records, broken records and runs of tags planted at
// random places, so candidates fall on every offset of the vector search and
// across block boundaries.
std::string planted_input(std::mt19937& rng, std::size_t size) {
  std::string s;
  std::uniform_int_distribution<int> byte(0, 255);
  // Kinds 0 to 5 plant patterns. The other five of the eleven values fall to the default and add
  // random bytes, so noise takes a little under half the steps.
  std::uniform_int_distribution<int> kind(0, 10);
  std::uniform_int_distribution<int> len(0, 90);
  // Appends whole pieces until the size is reached, so the input may run past `size` by up to one
  // piece.
  while (s.size() < size) {
    switch (kind(rng)) {
      case 0:
        s += test_record;
        break;
      case 1: {
        // len % 80 + 1 gives names of 1 to 80 bytes, so some records have the refused length 80.
        std::string name(static_cast<std::size_t>(len(rng) % 80 + 1), 'q');
        s += record(name);
        break;
      }
      case 2:
        // A run of 0 to 90 tag bytes, each of which could be read as a name length.
        s += std::string(static_cast<std::size_t>(len(rng)), '\x13');
        break;
      case 3:
        // A prefix of test_record, cut at 0 to size−1 bytes, so this is never a whole record.
        s += test_record.substr(
            0, static_cast<std::size_t>(len(rng)) % test_record.size());
        break;
      case 4:
        // The length byte and the name length are drawn separately, so the two rarely agree.
        s += b({0x13, len(rng)}) +
             std::string(static_cast<std::size_t>(len(rng)), 'p');
        break;
      case 5: {  // a name broken within its first bytes, often by a tag
        // 0x13 appears twice so that a third of the breaks are tags, as the case's comment says.
        const int breaks[] = {0x13, 0x13, 0x00, 0x1F, 0x7F, 0x80};
        s += b({0x13, len(rng)}) +
             std::string(static_cast<std::size_t>(len(rng) % 10), 'p') +
             b({breaks[static_cast<std::size_t>(len(rng)) % 6]});
        break;
      }
      default:
        // From 0 to 90 random bytes.
        for (int i = len(rng); i > 0; --i) s += static_cast<char>(byte(rng));
    }
  }
  return s;
}

TEST(Differential, ScannerMatchesModelOnPlantedInput) {
  // A fixed seed, so that a failure can be replayed. Most rounds are short;
  // the last ones are longer than the 16 KiB a vector search takes at a time.
  std::mt19937 rng(20261211);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  // Short rounds take 0 to 4000 bytes. Long rounds take 16000 to 70000, several of the vector
  // search's chunks.
  std::uniform_int_distribution<std::size_t> size(0, 4000);
  std::uniform_int_distribution<std::size_t> long_size(16000, 70000);
  std::uniform_int_distribution<std::size_t> block(1, 600);
  std::uniform_int_distribution<std::size_t> long_block(1, 40000);
  // Rounds 0 to 299 are short and rounds 300 to 319 are long, each a fresh input from the one
  // generator.
  for (int round = 0; round < 320; ++round) {
    const bool long_round = round >= 300;
    std::string input =
        planted_input(rng, long_round ? long_size(rng) : size(rng));
    std::string expected = model_report(input);
    auto& blocks_of = long_round ? long_block : block;
    // Three block sizes are drawn per round and passed to machine_report together with the input.
    std::vector<std::size_t> blocks = {blocks_of(rng), blocks_of(rng),
                                       blocks_of(rng)};
    for (auto search : available_searches()) {
      ASSERT_EQ(machine_report(input, blocks, search), expected)
          << "round " << round << ", search " << static_cast<int>(search);
      // Long rounds are also fed in one call, so the search runs over its full chunk size rather
      // than the small blocks.
      if (long_round) {
        ASSERT_EQ(machine_report(input, {}, search), expected)
            << "round " << round << " whole, search "
            << static_cast<int>(search);
      }
    }
  }
}

TEST(ScanRecipients, ReportsEveryRecordOfTheSource) {
  std::string input = "xx" + test_record + "yy" + test_record;
  // The source hands out 5-byte reads, so both records straddle reads. The "xx" and "yy" bytes
  // between them add nothing to the report.
  MemorySource source(input, {5});
  StringSink sink;
  EXPECT_EQ(recipscan::scan_recipients(source, sink), ScanStatus::ok);
  EXPECT_EQ(sink.text, test_report + test_report);
}

TEST(ScanRecipients, ReadFailureKeepsTheRecordsBeforeIt) {
  std::string input = test_record + test_record;
  // Fails inside the second serial: the record so far gets its end.
  MemorySource source(input, {4});
  // The read fails with two bytes of the second record left unread. Its serial is 01 02 03, so
  // only 01 has arrived, and the record is still reported with that byte and its line end.
  source.fail_after(input.size() - 2);
  StringSink sink;
  EXPECT_EQ(recipscan::scan_recipients(source, sink), ScanStatus::read_error);
  EXPECT_EQ(sink.text, test_report + "\"Test\"   01 \n\n");
}

TEST(ScanRecipients, WriteFailureIsReported) {
  // Enough records to fill the report buffer several times.
  std::string input;
  // At least four buffers' worth of records, so the report needs several writes.
  while (input.size() < 4 * recipscan::ReportBuffer::capacity)
    input += test_record;
  // The sink fails from write 0, 1 or 3 on, that is on the first write, the second, or a later
  // one. Each must give write_error.
  for (std::size_t fail_at : {0, 1, 3}) {
    MemorySource source(input, {});
    StringSink sink;
    sink.fail_at(fail_at);
    EXPECT_EQ(recipscan::scan_recipients(source, sink), ScanStatus::write_error)
        << "failing from write " << fail_at;
  }
}

TEST(ScanRecipients, WriteFailureOutranksReadFailure) {
  std::string input = test_record + test_record;
  MemorySource source(input, {});
  // The read fails two bytes into the second record, while the sink fails on its first write. The
  // status must be write_error rather than read_error.
  source.fail_after(test_record.size() + 2);
  StringSink sink;
  sink.fail_at(0);
  EXPECT_EQ(recipscan::scan_recipients(source, sink), ScanStatus::write_error);
}

}  // namespace
}  // namespace recipscan_test
