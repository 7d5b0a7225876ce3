// SPDX-License-Identifier: MIT
// Property fuzz target for the unwrapper. For any input it aborts the moment
// one of these fails:
//   - the listener's calls come in the order its contract promises: a file
//     that is not a message gets its kind alone, an enclosed mail's header
//     comes before its parts, each field at most once;
//   - a binary input is handed on whole, byte for byte;
//   - the events are the same whole, one byte at a time and in blocks of
//     sizes the input chooses, and again once padding has taken the input
//     past the sniff window, where the readers see the blocks as they come;
//   - the input's bytes wrapped as base64 (bare, and pasted into a ticket),
//     PEM, an S/MIME mail (plain, forwarded in base64, attached as an .eml),
//     a multipart mail with a binary part and a mailbox unwrap to exactly
//     those bytes, with no damage reported.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "unwrap_recorder.h"
#include "unwrap_wrap.h"

namespace {

using recipscan_test::Recorder;
using recipscan_test::unwrap_text;

[[noreturn]] void fail(const char* how, const std::string& expected,
                       const std::string& actual) {
  std::fprintf(stderr, "unwrap_fuzz: %s\nexpected:\n%s\nactual:\n%s\n", how,
               expected.c_str(), actual.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Recorder whole;
  recipscan_test::unwrap(input, {}, whole);
  const std::string expected = whole.text();
  if (!whole.faults().empty()) fail("call order", "", expected);
  if (whole.input_kind() == recipscan::InputKind::binary && size != 0 &&
      (whole.messages.size() != 1 ||
       whole.messages[0].parts != std::vector<recipscan_test::Part>{input})) {
    fail("binary input not handed on whole", "", expected);
  }

  // Block sizes from the first bytes, so the fuzzer can steer the splits.
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < size && i < 4; ++i) {
    blocks.push_back(data[i] % 97 + 1);
  }
  std::string split = unwrap_text(input, blocks);
  if (split != expected) fail("split input", expected, split);
  split = unwrap_text(input, {1});
  if (split != expected) fail("one byte at a time", expected, split);

  std::string prefix;
  const auto padded = recipscan_test::pad_past_window(
      whole.input_kind(), input, recipscan::Unwrapper::sniff_capacity, prefix);
  if (padded) {
    std::vector<recipscan_test::MessageEvents> messages = whole.messages;
    if (!prefix.empty()) messages[0].parts[0].bytes.insert(0, prefix);
    const std::string padded_expected =
        recipscan_test::render(whole.input_kind(), messages);
    split = unwrap_text(*padded, {});
    if (split != padded_expected) fail("padded input", padded_expected, split);
    split = unwrap_text(*padded, blocks);
    if (split != padded_expected) {
      fail("padded input, split", padded_expected, split);
    }
  }

  for (const recipscan_test::Wrapping& w : recipscan_test::wrappings) {
    if (!w.carries(input)) continue;
    Recorder wrapped;
    recipscan_test::unwrap(w.wrap(input), blocks, wrapped);
    if (wrapped.input_kind() != w.kind || wrapped.messages.size() < w.message ||
        wrapped.messages[w.message - 1].parts.empty()) {
      fail(w.what, "", wrapped.text());
    }
    const std::string bytes = w.unwrapped(input);
    for (const recipscan_test::Part& part :
         wrapped.messages[w.message - 1].parts) {
      if (part.bytes != bytes || part.encoding || part.unterminated) {
        fail(w.what, recipscan_test::printable(bytes),
             recipscan_test::printable(part.bytes));
      }
    }
  }
  return 0;
}
