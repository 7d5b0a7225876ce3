// SPDX-License-Identifier: MIT
// recipscan-mail: lists the recipients of every encrypted message in a mail
// store. The driver: reads the command line, loads the certificates to
// filter by, and runs the store's walk (mail/run.h). The platform's entry
// point calls it (io/entry.h) with the command line in UTF-8 (WTF-8 on
// Windows).
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "io/entry.h"
#include "mail/cert_filter.h"
#include "mail/imap_input.h"
#include "mail/options.h"
#include "mail/run.h"

namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int recipscan::run_tool(int argc, char** argv) {
  using namespace recipscan::mail;
  const ParseResult parsed = parse_options(argc, argv);
  switch (parsed.outcome) {
    case ParseOutcome::help:
      std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
      return std::fflush(stdout) == 0 && std::ferror(stdout) == 0
                 ? status_ok
                 : status_unread;
    case ParseOutcome::version:
      std::fputs("recipscan-mail " RECIPSCAN_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 && std::ferror(stdout) == 0
                 ? status_ok
                 : status_unread;
    case ParseOutcome::usage_error:
      std::fprintf(stderr, "recipscan-mail: %s\n\n", parsed.error.c_str());
      std::fwrite(usage_text().data(), 1, usage_text().size(), stderr);
      return status_usage;
    case ParseOutcome::run:
      break;
  }
  Options options = parsed.options;
  if (options.jobs == 0) {
    options.jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  CertFilter filter;
  for (const std::string& path : options.certs) {
    std::string error;
    if (!load_certificates(path, filter, error)) {
      // Without its certificates the filter would keep the wrong messages.
      std::fprintf(stderr, "recipscan-mail: --cert %s: %s\n", path.c_str(),
                   error.c_str());
      return status_usage;
    }
  }
  // Servers are logged in to before anything is printed: a failure there
  // ends the run as a usage error does.
  ImapInputs imap;
  std::string imap_error;
  if (!imap.open(options.paths, options.cacert, imap_error)) {
    std::fprintf(stderr, "recipscan-mail: %s\n", imap_error.c_str());
    return status_usage;
  }
  RunSettings settings;
  settings.progress = stderr_is_terminal();
  settings.imap = &imap;
  return run(options, filter, settings);
}
