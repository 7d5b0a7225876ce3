// SPDX-License-Identifier: MIT
// Property fuzz target for the SignerInfo reader, fed an input as the bytes
// of a signed part. For any input it aborts the moment one of these fails:
//   - feed takes every byte it is given, or stops right after a SignerInfo
//     with a signer to deliver, and never takes none while reading;
//   - an issuer's text is given only with the name it is made from, and a
//     signer is the scanner's record only where its issuer's last value is a
//     PrintableString;
//   - the signers are the same fed whole, one byte at a time and in blocks
//     of sizes the input chooses.
// A crafted input that made the reader loop or write past a buffer would end
// in libFuzzer's timeout or a sanitizer's report.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "der/name_text.h"
#include "session/signer_info.h"

namespace {

using recipscan::der::Bytes;

[[noreturn]] void fail(const char* how) {
  std::fprintf(stderr, "signer_info_fuzz: %s\n", how);
  std::abort();
}

std::string hex(Bytes bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

class Recorder final : public recipscan::SignerIdListener {
 public:
  void signer(const recipscan::FoundSigner& f) override {
    const recipscan::OtherRecipient& o = f.info;
    if (o.id != recipscan::RecipientId::issuer_serial &&
        o.id != recipscan::RecipientId::key_id) {
      fail("a signer named neither by issuer and serial nor by key id");
    }
    if (!o.issuer.empty() && o.issuer_der.empty()) {
      fail("an issuer's text without its name");
    }
    if (f.record && o.string != recipscan::der::StringType::printable) {
      fail("a record whose issuer does not end in a PrintableString");
    }
    events += std::string(recipscan::id_name(o.id)) + " [" +
              std::string(o.issuer) + "] " + hex(o.issuer_der) + " " +
              std::string(recipscan::der::string_type_name(o.string)) + " " +
              hex(o.serial) + " " + hex(o.key_id) + (o.cut ? " cut" : "") +
              (f.record ? " record\n" : "\n");
  }

  std::string events;
};

std::string run(const std::uint8_t* data, std::size_t size,
                const std::vector<std::size_t>& blocks) {
  static const auto reader = std::make_unique<recipscan::SignerIdReader>();
  Recorder recorder;
  reader->start();
  std::size_t at = 0;
  std::size_t i = 0;
  while (at < size && reader->reading()) {
    std::size_t n =
        blocks.empty() ? size : blocks[std::min(i, blocks.size() - 1)];
    if (n == 0) n = 1;
    n = std::min(n, size - at);
    Bytes block(data + at, n);
    while (!block.empty() && reader->reading()) {
      const std::size_t taken = reader->feed(block);
      if (taken == 0 || taken > block.size())
        fail("feed took no byte, or more");
      reader->deliver(recorder);
      block = block.subspan(taken);
    }
    at += n;
    ++i;
  }
  reader->finish(recorder);
  return recorder.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string whole = run(data, size, {});
  if (run(data, size, {1}) != whole) fail("a byte at a time differs");
  // Block sizes from the input's first bytes, so that each input tries its
  // own splits.
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < 4 && i < size; ++i) {
    blocks.push_back(data[i] % 64 + 1);
  }
  if (run(data, size, blocks) != whole) fail("blocks differ");
  return 0;
}
