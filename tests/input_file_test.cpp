// SPDX-License-Identifier: MIT
// Reading message files: records across every block boundary, files that
// change while they are read, one reader for several files, and paths that
// are not files.
#include "io/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "model_scan.h"
#include "scan_harness.h"
#include "test_record.h"

namespace recipscan_test {
namespace {

namespace fs = std::filesystem;
using recipscan::ScanStatus;

// Each test gets its own path under the temporary directory, named from the process id and the
// test's name, so parallel test processes and the tests in one run never share a file.
class InputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the name is made here; each test decides whether path_ becomes a file, through write,
    // or a directory.
    path_ = (fs::temp_directory_path() /
             ("recipscan-input-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
  }
  // remove_all takes the file or the whole directory a test made, and does nothing when the test
  // made neither.
  void TearDown() override { fs::remove_all(path_); }

  void write(const std::string& content) {
    // The unnamed stream is flushed and closed at the end of the statement, so the file holds all
    // of content before the next line opens it; binary mode keeps every byte as given.
    std::ofstream(path_, std::ios::binary) << content;
  }

  std::string path_;
};

// Records planted so that one straddles each multiple of |step| up to |size|,
// at every offset of the record in turn.
std::string straddling_input(std::size_t size, std::size_t step) {
  std::string s(size, '\x55');
  std::size_t shift = 1;
  // With step B, the first record starts 1 byte before B, the next 2 bytes before 2B, and so on,
  // so each boundary falls one byte deeper into a record than the last.
  for (std::size_t at = step; at + 20 < size; at += step) {
    s.replace(at - shift, test_record.size(), test_record);
    // shift runs 1, 2, ..., N and back to 1, where N is test_record.size(); with N = 3 it goes 1,
    // 2, 3, 1, so every split point inside a record is reached.
    shift = shift % test_record.size() + 1;
  }
  return s;
}

// The same content is scanned through the reader under test and compared with model_report, which
// is the reference; a fresh File is made for each call.
template <class File>
void expect_scan(const std::string& path, const std::string& content) {
  File file;
  // ASSERT in a void helper returns from the helper only, and the calling test carries on.
  ASSERT_TRUE(file.open(path.c_str()));
  StringSink sink;
  EXPECT_EQ(recipscan::scan_recipients(file, sink), ScanStatus::ok);
  EXPECT_EQ(sink.text, model_report(content));
}

TEST_F(InputFileTest, RecordsAcrossReadBlocks) {
  // Five whole blocks and 99 more bytes: a record straddles each of the five boundaries, and the
  // last block is partial.
  std::string content = straddling_input(5 * recipscan::read_block_size + 99,
                                         recipscan::read_block_size);
  write(content);
  expect_scan<recipscan::StdioFile>(path_, content);
#ifdef RECIPSCAN_HAVE_POSIX_FILE
  // PosixFile reads the same file, so both readers are held to one expected report.
  expect_scan<recipscan::PosixFile>(path_, content);
#endif
}

TEST_F(InputFileTest, DirectoriesAndMissingFilesDoNotOpen) {
  // path_ is a directory here, so opening it must fail; path_ + "/missing" names an entry that was
  // never created.
  fs::create_directory(path_);
  recipscan::StdioFile stdio_dir;
  EXPECT_FALSE(stdio_dir.open(path_.c_str()));
  recipscan::StdioFile stdio_missing;
  EXPECT_FALSE(stdio_missing.open((path_ + "/missing").c_str()));
#ifdef RECIPSCAN_HAVE_POSIX_FILE
  recipscan::PosixFile posix_dir;
  EXPECT_FALSE(posix_dir.open(path_.c_str()));
  recipscan::PosixFile posix_missing;
  EXPECT_FALSE(posix_missing.open((path_ + "/missing").c_str()));
#endif
}

// One reader reads files in turn: each whole, a failed open in between
// changing nothing.
template <class File>
void expect_files_in_turn(const std::string& dir) {
  const std::string large = straddling_input(2 * recipscan::read_block_size + 7,
                                             recipscan::read_block_size);
  // Two records back to back, far shorter than a block, so this file ends inside the reader's
  // first block.
  const std::string small = test_record + test_record;
  std::ofstream(dir + "/large", std::ios::binary) << large;
  std::ofstream(dir + "/small", std::ios::binary) << small;
  // content refers to large and small, which outlive the array; the entry for "missing" never
  // reads its content because it does not open.
  struct {
    std::string name;
    bool opens;
    const std::string& content;
  } const files[] = {
      {"large", true, large},
      {"missing", false, small},
      {"small", true, small},
      {"large", true, large},
  };
  // One File serves every open. Reading small after large, and then large again, shows that
  // nothing from an earlier file, including a longer one, carries over.
  File file;
  for (const auto& f : files) {
    // ASSERT stops the helper at the first open that does not behave as listed, so no scan runs on
    // a file that failed to open.
    ASSERT_EQ(file.open((dir + "/" + f.name).c_str()), f.opens) << f.name;
    if (!f.opens) continue;
    StringSink sink;
    EXPECT_EQ(recipscan::scan_recipients(file, sink), ScanStatus::ok) << f.name;
    EXPECT_EQ(sink.text, model_report(f.content)) << f.name;
  }
}

TEST_F(InputFileTest, OneReaderReadsFilesInTurn) {
  fs::create_directory(path_);
  // Both readers use the same directory; the second call rewrites the same two files.
  expect_files_in_turn<recipscan::StdioFile>(path_);
#ifdef RECIPSCAN_HAVE_POSIX_FILE
  expect_files_in_turn<recipscan::PosixFile>(path_);
#endif
}

#ifdef RECIPSCAN_HAVE_POSIX_FILE
using recipscan::PosixFile;
using recipscan::read_block_size;

TEST_F(InputFileTest, BytesAppendedAfterOpeningAreRead) {
  std::string content = test_record + "..";
  write(content);
  PosixFile file;
  ASSERT_TRUE(file.open(path_.c_str()));
  // The record is appended after open but before any read, and the expected report includes it, so
  // the reader must read up to the end it finds, not to a size taken at open.
  std::ofstream(path_, std::ios::binary | std::ios::app) << test_record;
  StringSink sink;
  EXPECT_EQ(recipscan::scan_recipients(file, sink), ScanStatus::ok);
  EXPECT_EQ(sink.text, model_report(content + test_record));
}

// Cuts the file to |keep| bytes when the first block arrives, and counts the
// bytes handed over.
class ShrinkingConsumer final : public recipscan::BlockConsumer {
 public:
  ShrinkingConsumer(std::string path, off_t keep)
      : path_(std::move(path)), keep_(keep) {}
  // truncate is tried on each block until it first succeeds; shrunk_ records that success, and
  // from then on the file is left alone.
  void consume(const std::uint8_t* /*data*/, std::size_t size) override {
    if (!shrunk_) shrunk_ = truncate(path_.c_str(), keep_) == 0;
    // Every block counts, including the first, which was read before the cut.
    received_ += size;
  }
  bool shrunk_ = false;
  std::size_t received_ = 0;

 private:
  std::string path_;
  off_t keep_;
};

TEST_F(InputFileTest, FileThatShrinksWhileReadEndsAsAShortFile) {
  // Example with block size B: the file holds 3B bytes and is cut to B + 10 when the first B
  // arrive, so only 10 more bytes remain and received_ must come to B + 10.
  write(std::string(3 * read_block_size, 'x'));
  const std::size_t keep = read_block_size + 10;
  PosixFile file;
  ASSERT_TRUE(file.open(path_.c_str()));
  ShrinkingConsumer consumer(path_, static_cast<off_t>(keep));
  // read_all returns true: a file that shrinks while it is read ends early and is not treated as
  // an error.
  EXPECT_TRUE(file.read_all(consumer));
  EXPECT_TRUE(consumer.shrunk_);
  EXPECT_EQ(consumer.received_, keep);
}

TEST_F(InputFileTest, FilesPast4GiB) {
#ifdef RECIPSCAN_EMULATOR
  GTEST_SKIP() << "4 GiB takes half a minute to scan under emulation, more "
                  "than the rest of the suite; the native build runs this test";
#endif
  // A sparse file: records just before the end, and across the 4 GiB mark.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 3 * read_block_size;
  {
    // Seeking past the end leaves a hole, so the file takes little disk space. The first record
    // starts 5 bytes before 2^32 and crosses that mark; the second ends exactly at size.
    std::ofstream out(path_, std::ios::binary);
    out.seekp(static_cast<std::streamoff>((std::uint64_t{1} << 32) - 5));
    out << test_record;
    out.seekp(static_cast<std::streamoff>(size - test_record.size()));
    out << test_record;
  }
  // The size comes from the last write, so the hole counts in it.
  ASSERT_EQ(fs::file_size(path_), size);
  PosixFile file;
  ASSERT_TRUE(file.open(path_.c_str()));
  StringSink sink;
  EXPECT_EQ(recipscan::scan_recipients(file, sink), ScanStatus::ok);
  // Only the two planted records, in file order, are expected; the hole adds none.
  EXPECT_EQ(sink.text, model_report(test_record + test_record));
}
#endif

}  // namespace
}  // namespace recipscan_test
