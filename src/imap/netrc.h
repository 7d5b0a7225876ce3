// SPDX-License-Identifier: MIT
// The login and password ~/.netrc gives for a server, read by the rules
// libcurl and ftp(1) follow, so that a file that works with curl works
// here: tokens apart by white space, a token in double quotes may hold
// white space and \" \\ \n \r \t; the keywords (machine, default, login,
// password, account, macdef) in any case; the host compared without case;
// a macdef's lines skipped to the first empty line. The first machine entry
// for the host wins (with a user in the URL: the first whose login is that
// user, compared exactly), else the default entry. What is found is handed
// to libcurl as the login, so the file has one reader. Linear in the text,
// each token kept to a fixed length.
#ifndef RECIPSCAN_IMAP_NETRC_H
#define RECIPSCAN_IMAP_NETRC_H

#include <cstddef>
#include <string>
#include <string_view>

namespace recipscan::imap {

struct NetrcLogin {
  std::string login;
  std::string password;
};

// The longest token kept; the rest of a longer one is dropped.
inline constexpr std::size_t netrc_max_token = 4096;
// The most of a .netrc file read.
inline constexpr std::size_t netrc_max_file = std::size_t{1} << 20;

// netrc_find looks in the .netrc text |text| for the entry of |host| and
// |user| (empty: any user), which must have a password, and a login when
// |user| is empty. It fills |out| and returns true if there is one.
bool netrc_find(std::string_view text, std::string_view host,
                std::string_view user, NetrcLogin& out);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_NETRC_H
