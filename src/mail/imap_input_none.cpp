// SPDX-License-Identifier: MIT
// recipscan-mail built without libcurl: no IMAP.
#include "imap/url.h"
#include "mail/imap_input.h"

namespace recipscan::mail {

struct ImapInputs::Server {};

ImapInputs::ImapInputs() = default;
ImapInputs::~ImapInputs() = default;

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool ImapInputs::open(const std::vector<std::string>& paths,
                      const std::string& /*cacert*/, std::string& error) {
  for (const std::string& path : paths) {
    if (imap::is_url(path)) {
      error = path + ": this recipscan-mail was built without IMAP";
      return false;
    }
  }
  return true;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool ImapInputs::has(std::string_view /*path*/) const { return false; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void ImapInputs::read(std::string_view /*path*/, const CertFilter& /*filter*/,
                      bool /*all*/, ImapVisitor& /*visitor*/) {}

}  // namespace recipscan::mail
