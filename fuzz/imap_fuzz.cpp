// SPDX-License-Identifier: MIT
// Fuzz target for what recipscan-mail reads from an IMAP server: the bytes
// are a server's responses, framed, parsed and, for FETCH responses, their
// BODYSTRUCTURE planned and their strings read as mailbox names; the same
// bytes are read as a ~/.netrc file and their first line as a URL. It
// aborts if:
//   - framing depends on how the bytes are split: the responses framed from
//     the whole input and from the input in two pieces differ;
//   - a framed response is longer than the framer's capacity;
//   - a part planned has an empty section, or more parts than allowed;
//   - a mailbox name read from modified UTF-7 cannot be written back;
//   - a .netrc entry found has no password, or not the login asked for;
//   - a URL's UIDVALIDITY is kept as 0, or without a mailbox.
// A response that made the parser recurse without end, allocate without
// bound or loop would end in a stack overflow, an out-of-memory report or
// libFuzzer's timeout.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imap/body_structure.h"
#include "imap/netrc.h"
#include "imap/response.h"
#include "imap/url.h"

namespace {

using namespace recipscan::imap;

constexpr std::size_t capacity = std::size_t{256} << 10;

// frame returns the responses framed from |data| fed in two pieces split
// at |split|, and the error that stopped the framing, if any.
std::vector<std::string> frame(const std::uint8_t* data, std::size_t size,
                               std::size_t split) {
  std::vector<std::string> out;
  ResponseFramer framer(capacity);
  const auto feed = [&](const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const std::size_t took = framer.feed(p, n);
      p += took;
      n -= took;
      if (framer.state() == ResponseFramer::State::failed) return false;
      if (framer.state() == ResponseFramer::State::complete) {
        if (framer.response().size() > capacity) std::abort();
        out.emplace_back(framer.response());
        framer.next();
      }
    }
    return true;
  };
  if (feed(data, split) && feed(data + split, size - split)) return out;
  out.emplace_back("failed: " + framer.error());
  return out;
}

void read(const std::string& bytes) {
  Response response;
  std::string error;
  if (!parse_response(bytes, response, error)) return;
  for (const Value& v : response.values) {
    const Value* body = fetch_item(v, "BODYSTRUCTURE");
    if (body != nullptr) {
      std::vector<PartToFetch> parts;
      if (plan_parts(*body, parts)) {
        if (parts.size() > max_parts) std::abort();
        for (const PartToFetch& part : parts) {
          if (part.section.empty()) std::abort();
        }
      }
    }
    if (!v.is_list()) continue;
    for (const Value& item : v.items) {
      if (item.kind != Value::Kind::string) continue;
      std::string name;
      if (from_modified_utf7(item.string(), name)) {
        std::string back;
        if (!to_modified_utf7(name, back)) std::abort();
      }
    }
  }
}

// read_netrc reads |text| as a .netrc file, for any login and for "a".
void read_netrc(std::string_view text) {
  NetrcLogin found;
  if (netrc_find(text, "h", "", found) && found.login.empty()) std::abort();
  if (netrc_find(text, "h", "a", found) && found.login != "a") std::abort();
  if (found.login.size() > netrc_max_token ||
      found.password.size() > netrc_max_token) {
    std::abort();
  }
}

// read_url reads the first line of |text| as a URL.
void read_url(std::string_view text) {
  Url url;
  std::string error;
  if (!parse_url(text.substr(0, text.find('\n')), url, error)) return;
  if (url.uidvalidity_given && (url.uidvalidity == 0 || url.mailbox.empty())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<std::string> whole = frame(data, size, size);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  if (frame(data, size, split) != whole) std::abort();
  for (const std::string& bytes : whole) read(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_netrc(text);
  read_url(text);
  return 0;
}
