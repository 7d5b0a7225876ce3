// SPDX-License-Identifier: MIT
#include "mail/options.h"

#include <charconv>

namespace recipscan::mail {
namespace {

// parse_jobs sets |jobs| from |text|, a decimal number from 1 to max_jobs.
bool parse_jobs(std::string_view text, unsigned& jobs) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // from_chars reads digits only, with no sign or leading space, so "4x" stops short of the end
  // and fails. "0" fails the range check, and a number too big for unsigned fails as out of range.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < 1 || value > max_jobs) {
    return false;
  }
  // |jobs| is written only on success, so a bad value leaves the earlier one in place.
  jobs = value;
  return true;
}

}  // namespace

std::string_view usage_text() {
  return "usage: recipscan-mail [OPTIONS] PATH...\n"
         "Lists the recipients of every encrypted message in the files and\n"
         "folders given: Maildir, MH and mbox folders, .eml, .msg, .p7m, PEM\n"
         "and base64 files, each read by its content; and in the mailboxes of\n"
         "IMAP servers: imaps://[USER@]HOST[:PORT]/[MAILBOX], or imap://...\n"
         "with STARTTLS (the password from RECIPSCAN_IMAP_PASSWORD, ~/.netrc\n"
         "or the terminal; a bearer token from RECIPSCAN_IMAP_TOKEN, or the\n"
         "first line the command RECIPSCAN_IMAP_TOKEN_COMMAND prints, run for\n"
         "each connection).\n"
         "\n"
         "  --json          one JSON object per line: per message, per error\n"
         "  --all           list the messages without an encrypted part too\n"
         "  --cert FILE     keep the messages encrypted for a certificate in\n"
         "                  FILE (repeatable)\n"
         "  --only          with --cert: keep the messages that no other\n"
         "                  recipient can open\n"
         "  --cacert FILE   trust the CAs in FILE (PEM) for IMAP servers too\n"
         "  -j, --jobs N    read with N workers (default: one per core)\n"
         "  -h, --help      show this help\n"
         "  -V, --version   show the version\n";
}

ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  Options& options = result.options;
  bool options_end = false;
  // The first usage error is kept, but --help and --version still win.
  auto fail = [&result](std::string message) {
    // Only the first error is stored, and none once --help or --version has set the outcome. Those
    // two still overwrite usage_error later, so "-x --help" shows help.
    if (result.outcome == ParseOutcome::run) {
      result.outcome = ParseOutcome::usage_error;
      result.error = std::move(message);
    }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and any word without a leading dash are paths, as is every argument after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options.paths.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // An option's value follows it, or is given after '=' (--jobs=4), or
    // right after a short option (-j4).
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    // Only a long option splits at '=': "--jobs=4" gives name "--jobs" and value "4". "--cert="
    // has a value, but an empty one, which is rejected below.
    if (arg.starts_with("--")) {
      std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        has_value = true;
      }
    } else if (arg.size() > 2) {
      // Any short option longer than two characters takes the rest as its value: "-j4" is "-j"
      // with "4", and "-hx" is "-h" with "x", an error.
      name = arg.substr(0, 2);
      value = arg.substr(2);
      has_value = true;
    }
    // Without an attached value, the next argument is consumed whatever it looks like, so "--cert
    // --json" takes "--json" as the file name.
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      has_value = true;
      return true;
    };
    // Repeating a flag is harmless; giving it a value ("--all=1") is an error.
    auto flag = [&](bool& target) {
      if (has_value) {
        fail(std::string(name) + " takes no value");
      } else {
        target = true;
      }
    };
    if (name == "-h" || name == "--help") {
      if (!has_value) result.outcome = ParseOutcome::help;
      if (has_value) fail(std::string(name) + " takes no value");
    } else if (name == "-V" || name == "--version") {
      // Help wins over version in either order.
      if (!has_value && result.outcome != ParseOutcome::help) {
        result.outcome = ParseOutcome::version;
      }
      if (has_value) fail(std::string(name) + " takes no value");
    } else if (name == "--json") {
      flag(options.json);
    } else if (name == "--all") {
      flag(options.all);
    } else if (name == "--only") {
      flag(options.only);
    } else if (name == "--cert") {
      if (!take_value() || value.empty()) {
        fail("--cert needs a certificate file");
      } else {
        options.certs.emplace_back(value);
      }
    } else if (name == "--cacert") {
      if (!take_value() || value.empty()) {
        fail("--cacert needs a PEM file of CA certificates");
      } else {
        // A later --cacert replaces an earlier one, while each --cert adds a file.
        options.cacert = value;
      }
    } else if (name == "-j" || name == "--jobs") {
      // On a bad number the default jobs count stays, but the outcome becomes usage_error.
      if (!take_value() || !parse_jobs(value, options.jobs)) {
        fail(std::string(name) + " needs a number of workers from 1 to " +
             std::to_string(max_jobs));
      }
    } else {
      fail("unknown option " + std::string(name));
    }
  }
  // These checks run only when no other error, help or version was seen. When both --cert and
  // paths are missing, the --only error is the one reported.
  if (result.outcome == ParseOutcome::run) {
    if (options.only && options.certs.empty()) {
      fail("--only needs --cert");
    } else if (options.paths.empty()) {
      fail("no file or folder given");
    }
  }
  return result;
}

}  // namespace recipscan::mail
