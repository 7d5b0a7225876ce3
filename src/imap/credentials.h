// SPDX-License-Identifier: MIT
// Where the secret for a server comes from, never the command line: an
// OAuth 2.0 bearer token in RECIPSCAN_IMAP_TOKEN, else the password in
// RECIPSCAN_IMAP_PASSWORD, else ~/.netrc (read by libcurl) when it names
// the host, else a prompt on the terminal, without echo, when there is one.
#ifndef RECIPSCAN_IMAP_CREDENTIALS_H
#define RECIPSCAN_IMAP_CREDENTIALS_H

#include <string>

#include "imap/connection.h"
#include "imap/url.h"

namespace recipscan::imap {

// find_credentials fills |out| (all but cacert) for |url|; it fails with
// |error| saying how to give a password when there is no way to get one.
bool find_credentials(const Url& url, Credentials& out, std::string& error);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_CREDENTIALS_H
