// SPDX-License-Identifier: MIT
// The command line of recipscan-mail: which paths to read, how to print what
// is found, which messages to keep and how many workers read. Parsing is kept
// apart from running so that every case is checked without starting a
// process.
#ifndef RECIPSCAN_MAIL_OPTIONS_H
#define RECIPSCAN_MAIL_OPTIONS_H

#include <string>
#include <string_view>
#include <vector>

namespace recipscan::mail {

// The most workers --jobs accepts.
inline constexpr unsigned max_jobs = 1024;

struct Options {
  bool json = false;  // JSON Lines instead of text
  bool all = false;   // list messages without an encrypted part too
  bool only = false;  // keep messages no recipient outside the certificates
  unsigned jobs = 0;  // workers; 0: one per core
  std::vector<std::string> certs;  // certificate files, in the order given
  std::vector<std::string> paths;  // files, folders and IMAP URLs, in order
  std::string cacert;  // CAs to trust for IMAP servers, besides the system's
};

enum class ParseOutcome {
  run,          // read the paths
  help,         // print the help text to standard output, exit 0
  version,      // print the version to standard output, exit 0
  usage_error,  // print |error| and the usage text to standard error, exit 2
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::run;
  Options options;
  std::string error;  // for usage_error: what was wrong, one line, no newline
};

// parse_options reads the |argc| arguments in |argv|, argv[0] being the
// program's name. Options and paths may be mixed; "--" ends the options.
// --help or --version anywhere wins over everything else, a usage error
// included, as users of other console programs expect.
ParseResult parse_options(int argc, const char* const* argv);

// usage_text returns the usage and the options, each line ending in '\n'.
std::string_view usage_text();

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_OPTIONS_H
