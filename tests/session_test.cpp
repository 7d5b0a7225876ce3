// SPDX-License-Identifier: MIT
// The scan session: the report cut back into records, a fresh scan for each
// part, and the real messages giving the console tool's report record by
// record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/scan_session.h"
#include "test_record.h"

namespace recipscan_test {
namespace {

using recipscan::HeaderField;
using recipscan::InputKind;
using recipscan::RecordSplitter;
using recipscan::ReportRecord;
using recipscan::ScanSession;
using recipscan::SessionListener;
using recipscan::Unwrapper;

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

// Logs what a session passes on, one line per call.
class LogListener final : public SessionListener {
 public:
  void kind(InputKind kind) override {
    log << "kind " << static_cast<int>(kind) << "\n";
  }
  void message_begin(std::uint32_t number) override {
    log << "message " << number << "\n";
  }
  void header(HeaderField field, std::string_view value) override {
    log << "header " << static_cast<int>(field) << " " << value << "\n";
  }
  void part_begin() override { log << "part\n"; }
  void record(const ReportRecord& record) override {
    log << "record [" << record.name << "] [" << record.serial << "]\n";
    texts += record.text;
  }
  void part_end() override { log << "part end\n"; }
  void message_end() override { log << "message end\n"; }

  std::ostringstream log;
  std::string texts;  // every record's text, in order
};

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
// passed on before the part ends.
TEST(ScanSessionTest, ScansEachPartOnItsOwn) {
  LogListener listener;
  ScanSession session(listener);
  session.kind(InputKind::mbox, recipscan::FileType::unknown);
  session.message_begin(1);
  session.header(HeaderField::subject, "Keys");
  session.part_begin();
  part_data(session, "abc" + test_record.substr(0, 5));
  listener.log << "|\n";
  part_data(session, test_record.substr(5) + "x");
  listener.log << "|\n";
  part_data(session, test_record.substr(0, 5));  // ends within a name
  session.part_end(recipscan::PartDamage{});
  session.part_begin();
  part_data(session, test_record.substr(5));  // the rest of it: no record
  part_data(session, bytes({0x13, 0x01, 'Z', 0x02, 0x03, 0xAB}));
  session.part_end(recipscan::PartDamage{});
  session.message_end();
  session.message_begin(2);
  session.part_begin();
  part_data(session, bytes({0x13, 0x01, 'Y', 0x02, 0x02}));
  session.part_end(recipscan::PartDamage{});
  session.message_end();

  EXPECT_EQ(listener.log.str(),
            "kind 4\nmessage 1\nheader 2 Keys\npart\n|\n"
            "record [Test] [01 02 03]\n|\npart end\npart\n"
            "record [Z] [AB]\npart end\nmessage end\n"
            "message 2\npart\nrecord [Y] []\npart end\nmessage end\n");
  EXPECT_EQ(listener.texts, test_report + "\"Z\"   AB \n\n\"Y\"   \n\n");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FixtureTest : public testing::TestWithParam<const char*> {};

// A binary message through the unwrapper and the session gives the console
// tool's report, record by record, however the file is cut into blocks.
TEST_P(FixtureTest, RecordsMakeTheConsoleReport) {
  std::string base = std::string(RECIPSCAN_TEST_DATA) + "/" + GetParam();
  std::string message = read_file(base + ".p7m");
  std::string expected = read_file(base + ".expected");
  ASSERT_FALSE(message.empty());
  for (std::size_t block :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, message.size()}) {
    LogListener listener;
    ScanSession session(listener);
    Unwrapper unwrapper(session);
    for (std::size_t at = 0; at < message.size(); at += block) {
      unwrapper.consume(
          reinterpret_cast<const std::uint8_t*>(message.data()) + at,
          std::min(block, message.size() - at));
    }
    unwrapper.finish();
    EXPECT_EQ("\n" + listener.texts, expected) << "blocks of " << block;
    EXPECT_EQ(listener.log.str().rfind("kind 0\nmessage 1\npart\n", 0), 0U)
        << listener.log.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, FixtureTest,
                         testing::Values("several-recipients", "streamed",
                                         "pkcs7-smime", "key-identifier"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace recipscan_test
