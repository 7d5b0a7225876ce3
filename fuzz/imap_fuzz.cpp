// SPDX-License-Identifier: MIT
// Fuzz target for what recipscan-mail reads from an IMAP server: the bytes
// are a server's responses, framed, parsed and, for FETCH responses, their
// BODYSTRUCTURE planned and their strings read as mailbox names; the
// responses are also taken as the answer to a batch's FETCH of UIDs and
// structures, and each EXISTS they announce is counted in batches; the same
// bytes are read as a ~/.netrc file and their first line as a URL. It
// aborts if:
//   - framing depends on how the bytes are split: the responses framed from
//     the whole input and from the input in two pieces differ;
//   - a framed response is longer than the framer's capacity;
//   - a part planned has an empty section, or more parts than allowed;
//   - a mailbox name read from modified UTF-7 cannot be written back;
//   - a batch holds another number of messages than it asked for, or a
//     message that can be read without a UID, or planned, or more parts
//     than the batch's budget, or one UID for two messages; finding a UID
//     gives another message; a batch that failed had an answered message;
//   - the batches of an EXISTS leave a message out, count one twice, or go
//     past it; a UID set written from UIDs names others;
//   - a .netrc entry found has no password, or not the login asked for;
//   - a URL's UIDVALIDITY is kept as 0, or without a mailbox.
// A response that made the parser recurse without end, allocate without
// bound or loop would end in a stack overflow, an out-of-memory report or
// libFuzzer's timeout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imap/body_structure.h"
#include "imap/fetch_batch.h"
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

// The batch the responses answer: messages 1 to 8.
constexpr std::uint32_t batch_last = 8;

// parse_set reads back a set uid_set wrote: "3:5,9".
std::vector<std::uint32_t> parse_set(const std::string& set) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < set.size()) {
    const std::size_t comma = std::min(set.find(',', at), set.size());
    const std::string piece = set.substr(at, comma - at);
    const std::size_t colon = piece.find(':');
    const auto low = static_cast<std::uint32_t>(std::stoul(piece));
    const auto high =
        colon == std::string::npos
            ? low
            : static_cast<std::uint32_t>(std::stoul(piece.substr(colon + 1)));
    for (std::uint64_t uid = low; uid <= high; ++uid) {
      out.push_back(static_cast<std::uint32_t>(uid));
    }
    at = comma + 1;
  }
  return out;
}

// read_batch takes |responses| as the answer to the FETCH of a batch's UIDs
// and structures, and counts the batches of each EXISTS among them.
void read_batch(const std::vector<std::string>& responses) {
  FetchBatch batch;
  batch.begin(1, batch_last);
  bool answered = false;
  for (const std::string& bytes : responses) {
    Response r;
    std::string why;
    const bool parsed = parse_response(bytes, r, why);
    batch.take(r, parsed, bytes, why);
    std::uint32_t number = 0;
    answered =
        answered ||
        (parsed && r.values.size() == 3 && r.values[1].is_atom("FETCH") &&
         r.values[0].number(number) && number >= 1 && number <= batch_last) ||
        (!parsed && fetch_number(bytes, number) && number >= 1 &&
         number <= batch_last);
    std::uint32_t uid = 0;
    if (parsed && fetch_uid(r, uid) && uid == 0) std::abort();
    std::uint32_t exists = 0;
    if (parsed && r.values.size() == 2 && r.values[1].is_atom("EXISTS") &&
        r.values[0].number(exists)) {
      // The batches from the first and from near the end cover each
      // message once, and end at the last.
      for (const std::uint64_t from :
           {std::uint64_t{1},
            std::uint64_t{exists} - exists % batch_messages + 1}) {
        std::uint64_t next = from;
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        for (int i = 0; i < 3 && batch_range(exists, next, first, last); ++i) {
          if (first != next || last < first || last > exists ||
              last - first >= batch_messages) {
            std::abort();
          }
          next = std::uint64_t{last} + 1;
        }
      }
      std::uint32_t first = 0;
      std::uint32_t last = 0;
      if (batch_range(exists, std::uint64_t{exists} + 1, first, last)) {
        std::abort();
      }
    }
  }
  std::string error;
  const bool ok = batch.finish(error);
  if (ok != answered) std::abort();
  if (batch.messages().size() != batch_last) std::abort();
  std::size_t parts = 0;
  std::vector<std::uint32_t> uids;
  for (std::size_t i = 0; i < batch.messages().size(); ++i) {
    BatchMessage& m = batch.messages()[i];
    if (m.number != i + 1) std::abort();
    parts += m.parts.size();
    if (!m.error.empty()) continue;
    if (m.uid == 0 || m.planned == m.deferred) std::abort();
    if (!ok) continue;
    if (batch.find(m.uid) != &m) std::abort();
    uids.push_back(m.uid);
  }
  if (parts > max_batch_parts) std::abort();
  std::sort(uids.begin(), uids.end());
  if (std::adjacent_find(uids.begin(), uids.end()) != uids.end()) {
    std::abort();
  }
  if (!uids.empty() && parse_set(uid_set(uids)) != uids) std::abort();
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
  read_batch(whole);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_netrc(text);
  read_url(text);
  return 0;
}
