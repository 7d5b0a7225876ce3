// SPDX-License-Identifier: MIT
// recipscan-lines: prints, for each certificate in the files named, the line
// a recipscan report holds for it, so that `grep -Fx -f` (or `findstr`) finds
// one's own certificates in a report. Lines go to standard output, one each,
// without the report's empty lines; notes and errors to standard error. The
// platform's entry point calls the driver with the command line in UTF-8, as
// for recipscan (io/entry.h), and files are opened as recipscan opens them.
#include <cstdio>
#include <string>
#include <string_view>

#include "certs/certificate.h"
#include "io/entry.h"
#include "io/input_file.h"
#include "io/message.h"

namespace {

using recipscan::certs::Certificate;
using recipscan::certs::CertificateReader;
using recipscan::certs::ReadError;

constexpr int status_unread = 1;  // a file could not be read
constexpr int status_usage = 2;

// Lines prints each certificate's line, or a note for one no report can name.
class Lines final : public recipscan::certs::CertificateListener,
                    public recipscan::BlockConsumer {
 public:
  explicit Lines(const char* path) : path_(path), reader_(*this) {}

  void consume(const std::uint8_t* data, std::size_t size) override {
    reader_.feed({data, size});
  }

  void certificate(const Certificate& cert) override {
    if (cert.reportable()) {
      std::string line = recipscan::certs::report_line(cert);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stdout);
      return;
    }
    // What the note says goes to standard error after the lines before it.
    std::fflush(stdout);
    const std::string_view who =
        cert.subject_cn.empty() ? cert.subject : cert.subject_cn;
    recipscan::write_error_message({"recipscan-lines: ", path_, ": \"", who,
                                    "\" is in no report, as ",
                                    cert.unreportable_reason(), "\n"});
  }

  ReadError finish() { return reader_.finish(); }

 private:
  const char* path_;
  CertificateReader reader_;
};

// read_file prints the lines of the certificates in |path| and returns
// whether the file was read whole.
bool read_file(const char* path) {
  recipscan::InputFile input;
  if (!input.open(path)) {
    recipscan::write_error_message(
        {"recipscan-lines: cannot open ", path, "\n"});
    return false;
  }
  Lines lines(path);
  if (!input.read_all(lines)) {
    std::fflush(stdout);
    recipscan::write_error_message(
        {"recipscan-lines: error reading ", path, "\n"});
    return false;
  }
  const ReadError error = lines.finish();
  if (error != ReadError::none) {
    std::fflush(stdout);
    recipscan::write_error_message({"recipscan-lines: ", path, " ",
                                    recipscan::certs::describe(error), "\n"});
    return false;
  }
  return true;
}

}  // namespace

int recipscan::run_tool(int argc, char** argv) {
  if (argc < 2) {
    write_error_message(
        {"usage: recipscan-lines FILE...\n\nprints the report line of each "
         "certificate in the files (DER, PEM, .p7b), to find it in a "
         "recipscan report with grep -Fx -f\n"});
    return status_usage;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!read_file(argv[i])) status = status_unread;
  }
  // Output that did not reach its end in full must not end in success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    write_error_message({"recipscan-lines: error writing the lines\n"});
    return status_unread;
  }
  return status;
}
