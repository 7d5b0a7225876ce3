// SPDX-License-Identifier: MIT
// Property fuzz target for the scan session and its CMS walker. For any
// input it aborts the moment one of these fails:
//   - the listener's calls come in the order its contract promises, parts
//     nested only in signed parts, and each record's text is the one its
//     name and serial make;
//   - the calls are the same whole, one byte at a time and in blocks of
//     sizes the input chooses;
//   - a binary input whose part is not signed gives recipients' records
//     only, and they make the console tool's report for the input, or,
//     where its RecipientInfos were read whole, the start of it: past them
//     the session gives no record (its horizon);
//   - all of this holds again for the input as the content of signed data,
//     in definite and indefinite lengths, where it is unwrapped again.
// A crafted input that made the session loop or recurse without end would
// end in libFuzzer's timeout or a stack overflow.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ber.h"
#include "model_scan.h"
#include "session_recorder.h"

namespace {

using recipscan_test::SessionRecorder;

[[noreturn]] void fail(const char* how, const std::string& expected,
                       const std::string& actual) {
  std::fprintf(stderr, "session_fuzz: %s\nexpected:\n%s\nactual:\n%s\n", how,
               expected.c_str(), actual.c_str());
  std::abort();
}

void check(const std::string& input, const std::vector<std::size_t>& blocks) {
  SessionRecorder whole;
  recipscan_test::scan_session(input, {}, whole);
  const std::string expected = whole.text();
  if (!whole.faults().empty()) fail("call order", "", expected);
  if (expected.rfind("kind binary\n", 0) == 0 && !whole.parts.empty() &&
      whole.parts[0].type != recipscan::ContentType::signed_data) {
    const std::string report = recipscan_test::model_report(input);
    const recipscan_test::SessionRecorder::Part& part = whole.parts[0];
    const bool same = part.recipients_done ? report.starts_with(part.recipients)
                                           : part.recipients == report;
    if (!same || !part.signers.empty()) {
      fail("records of a part that is not signed", report,
           part.recipients + part.signers);
    }
  }
  std::string split = recipscan_test::session_text(input, blocks);
  if (split != expected) fail("split input", expected, split);
  split = recipscan_test::session_text(input, {1});
  if (split != expected) fail("one byte at a time", expected, split);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Block sizes from the first bytes, so the fuzzer can steer the splits.
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < size && i < 4; ++i) {
    blocks.push_back(data[i] % 97 + 1);
  }
  check(input, blocks);
  const std::string signer("\x13\x01S\x02\x01\x07", 6);
  using recipscan_test::ber::tlv;
  check(
      recipscan_test::ber::signed_data(tlv(0x04, input), signer, size % 2 == 1),
      blocks);
  return 0;
}
