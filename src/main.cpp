// SPDX-License-Identifier: MIT
// recipscan: lists the certificates an encrypted message was encrypted for.
// The driver: takes the message path from the command line, opens it, frames
// the report, runs the scan and turns the outcome into the exit status. The
// platform's entry point calls it (io/entry.h), with the command line as
// UTF-8 on every platform, so nothing here depends on the platform.
#include <cstdio>

#include "io/entry.h"
#include "io/input_file.h"
#include "io/message.h"
#include "io/stdio_sink.h"
#include "scanner/scanner.h"

namespace {

// Exit statuses; with eight bits kept they read 255, 254, 253 and 252.
constexpr int status_usage = -1;
constexpr int status_open_error = -2;
constexpr int status_read_error = -3;
constexpr int status_write_error = -4;

// Standard output is checked once, at the end of the report: a report that
// did not reach it in full must not end in success.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return status_write_error;
  }
  return status;
}

}  // namespace

int recipscan::run_tool(int argc, char** argv) {
  if (argc < 2) {
    // Some platforms start a program with no invocation name, or an empty one.
    const char* name = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0'
                           ? argv[0]
                           : "recipscan";
    write_message({"usage: ", name,
                   "  message.msg\n\nscans encrypted message to find "
                   "certificate serial numbers it was encrypted for\n"});
    std::fflush(stdout);
    return status_usage;
  }
  const char* path = argv[1];
  InputFile input;
  if (!input.open(path)) {
    write_message({"error opening ", path, "\n"});
    std::fflush(stdout);
    return status_open_error;
  }
  std::fputc('\n', stdout);
  StdioSink report(stdout);
  switch (scan_recipients(input, report)) {
    case ScanStatus::ok:
      return finish(0);
    case ScanStatus::read_error: {
      bool shown = write_message({"error reading ", path, "\n"});
      int status = finish(status_read_error);
      return shown ? status : status_write_error;
    }
    case ScanStatus::write_error:
      break;
  }
  finish(0);
  return status_write_error;
}
