// SPDX-License-Identifier: MIT
// recipscan-lines: prints, for each certificate in the files named, the line
// a recipscan report holds for it, so that `grep -Fx -f` (or `findstr`) finds
// one's own certificates in a report. Lines go to standard output, one each,
// without the report's empty lines; notes and errors to standard error. The
// platform's entry point calls the driver with the command line in UTF-8, as
// for recipscan (io/entry.h), and files are opened as recipscan opens them.
// It answers --help and --version as recipscan-mail does.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::string_view usage_text =
    "usage: recipscan-lines [OPTIONS] FILE...\n"
    "Prints the report line of each certificate in the files (DER, PEM,\n"
    ".p7b), to find it in a recipscan report with grep -Fx -f.\n"
    "\n"
    "  -h, --help      show this help\n"
    "  -V, --version   show the version\n"
    "  --              what follows is files, even if it begins with -\n";

// Command is what the command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  std::string error;  // the first usage error, if any
  std::vector<const char*> files;
};

// parse reads the command line. --help and --version win over a usage error,
// as for recipscan-mail; "-" alone is a file of that name.
Command parse(int argc, char** argv) {
  Command command;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      command.files.push_back(argv[i]);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "-V" || arg == "--version") {
      command.version = true;
    } else if (command.error.empty()) {
      command.error = "unknown option " + std::string(arg) +
                      " (a file whose name begins with - is ./" +
                      std::string(arg) + ", or follows --)";
    }
  }
  return command;
}

// Lines prints each certificate's line, or a note for one no report can name;
// one reader serves every file.
class Lines final : public recipscan::certs::CertificateListener,
                    public recipscan::BlockConsumer {
 public:
  Lines() : reader_(*this) {}

  // start begins the file at |path|.
  void start(const char* path) { path_ = path; }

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
  const char* path_ = "";
  CertificateReader reader_;
};

// read_file prints the lines of the certificates in |path| and returns
// whether the file was read whole.
bool read_file(Lines& lines, const char* path) {
  recipscan::InputFile input;
  if (!input.open(path)) {
    recipscan::write_error_message(
        {"recipscan-lines: cannot open ", path, "\n"});
    return false;
  }
  lines.start(path);
  if (!input.read_all(lines)) {
    lines.finish();  // for the next file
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
  Command command = parse(argc, argv);
  if (command.help || command.version) {
    if (command.help) {
      std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
    } else {
      std::fputs("recipscan-lines " RECIPSCAN_VERSION "\n", stdout);
    }
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0
                                                                : status_unread;
  }
  if (command.error.empty() && command.files.empty()) {
    command.error = "no file given";
  }
  if (!command.error.empty()) {
    write_error_message({"recipscan-lines: ", command.error, "\n\n"});
    write_error_message({usage_text});
    return status_usage;
  }
  int status = 0;
  Lines lines;
  for (const char* file : command.files) {
    if (!read_file(lines, file)) status = status_unread;
  }
  // Output that did not reach its end in full must not end in success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    write_error_message({"recipscan-lines: error writing the lines\n"});
    return status_unread;
  }
  return status;
}
