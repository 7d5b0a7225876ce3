// SPDX-License-Identifier: MIT
// Fuzz target for the .msg reader. The input is either a file as it is, or,
// when its first byte is odd, damage to a small valid .msg file made by the
// test writer: pairs of a position and a byte to put there, so that the
// fuzzer reaches the directory and the chains without first finding the
// whole format. For any input it aborts the moment one of these fails:
//   - the listener's calls come in the order its contract promises;
//   - every request lies within the file and is at most max_request bytes;
//   - the events, parts and error are the same whether each request is served
//     from the file in place, from a buffer of its own, or from bytes the
//     caller holds (give_from: the file's second half, a few requests a
//     call);
//   - the number of requests is bounded linearly by the file size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cfb_writer.h"
#include "msg_drive.h"
#include "unwrap_recorder.h"

namespace {

using recipscan_test::Recorder;

[[noreturn]] void fail(const char* how, const std::string& a,
                       const std::string& b) {
  std::fprintf(stderr, "msg_fuzz: %s\n%s\n---\n%s\n", how, a.c_str(),
               b.c_str());
  std::abort();
}

// A small message with a CMS-looking attachment in the mini stream and a
// second one in regular sectors.
std::string base_file(int version, bool lists) {
  recipscan_test::MsgSpec mail;
  mail.subject = "s";
  mail.sender_name = "n";
  mail.sender_smtp = "a@b";
  mail.display_to = "t";
  mail.submit_time = recipscan_test::filetime(0);
  const std::string cms = std::string("\x30\x82\x01\x00", 4) +
                          std::string("\x13\x04Test\x02\x03\x01\x02\x03", 11);
  mail.attachments = {{cms, "smime.p7m", "application/pkcs7-mime", true, {}},
                      {cms + std::string(5000, 'x'), "b.p7m", "", false, {}}};
  return recipscan_test::write_cfb(recipscan_test::msg_tree(mail),
                                   {version, true, 1, lists});
}

struct Run {
  std::string text;
  recipscan_test::MsgDrive drive;
};

// How a run serves the reader's requests.
enum class Serve { in_place, copy, held };

Run run(std::string_view file, Serve serve) {
  Recorder recorder;
  Run r{{},
        serve == Serve::held
            ? recipscan_test::drive_msg_held(file, recorder, file.size() / 2, 5)
            : recipscan_test::drive_msg(file, recorder, serve == Serve::copy)};
  r.text = recorder.text() + "error: " + r.drive.error + "\n";
  if (!r.drive.bad_request.empty()) {
    fail("request out of bounds", r.drive.bad_request, r.text);
  }
  if (!recorder.faults().empty()) fail("call order", r.text, "");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && (data[0] & 1) != 0) {
    static const std::string bases[] = {base_file(3, false), base_file(3, true),
                                        base_file(4, false)};
    file = bases[data[1] % 3];
    for (std::size_t i = 2; i + 3 <= size; i += 3) {
      const std::size_t at = (data[i] | data[i + 1] << 8) % file.size();
      file[at] = static_cast<char>(data[i + 2]);
    }
  }
  const Run in_place = run(file, Serve::in_place);
  const Run copied = run(file, Serve::copy);
  if (copied.text != in_place.text) {
    fail("served from another buffer", in_place.text, copied.text);
  }
  const Run held = run(file, Serve::held);
  if (held.text != in_place.text) {
    fail("served from held bytes", in_place.text, held.text);
  }
  // The number of requests: each reads at least a mini sector's worth of a
  // stream or a piece of the structure that leads to one, a bounded number
  // of times over.
  const std::size_t bound =
      8 * (recipscan::MsgReader::max_attachments + 8) * (file.size() / 64 + 8);
  if (in_place.drive.rounds > bound) {
    fail("too many requests", std::to_string(in_place.drive.rounds),
         std::to_string(file.size()));
  }
  return 0;
}
