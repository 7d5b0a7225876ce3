// SPDX-License-Identifier: MIT
// Where the secret for a server comes from, never the command line: an
// OAuth 2.0 bearer token from RECIPSCAN_IMAP_TOKEN_COMMAND (a shell command
// run for each new connection, whose first line of output is the token) or
// RECIPSCAN_IMAP_TOKEN, else the password in RECIPSCAN_IMAP_PASSWORD, else
// the entry ~/.netrc has for the host (imap/netrc.h), else a prompt on the
// terminal, without echo, when there is one.
#ifndef RECIPSCAN_IMAP_CREDENTIALS_H
#define RECIPSCAN_IMAP_CREDENTIALS_H

#include <cstddef>
#include <string>

#include "imap/connection.h"
#include "imap/url.h"

namespace recipscan::imap {

// The most of a token command's output read: a token is a few KiB.
inline constexpr std::size_t max_token_output = std::size_t{64} << 10;

// find_credentials fills |out| (all but cacert) for |url|; it fails with
// |error| saying how to give a password when there is no way to get one.
bool find_credentials(const Url& url, Credentials& out, std::string& error);

// run_token_command runs |command| with /bin/sh -c and sets |token| to the
// first line it prints. It fails, with |error| in one line, if the command
// cannot be run, exits other than with status 0, or prints no token.
bool run_token_command(const std::string& command, std::string& token,
                       std::string& error);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_CREDENTIALS_H
