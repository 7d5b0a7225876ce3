// SPDX-License-Identifier: MIT
// Property fuzz target for the RecipientInfo reader, fed an input as the
// structure bytes of an enveloped part. For any input it aborts the moment
// one of these fails:
//   - every byte is handed on exactly once, in order, whether passed at once
//     or held with a RecipientInfo (so the scanner sees the part whole);
//   - a recipient's record offset lies inside the RecipientInfo held, and
//     the list ends (done or a note) at most once, with nothing after it;
//   - the calls are the same fed whole, one byte at a time and in blocks of
//     sizes the input chooses.
// A crafted input that made the reader loop, recurse or write past a buffer
// would end in libFuzzer's timeout or a sanitizer's report.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "der/name_text.h"
#include "session/recipient_info.h"

namespace {

using recipscan::der::Bytes;

[[noreturn]] void fail(const char* how) {
  std::fprintf(stderr, "recipient_info_fuzz: %s\n", how);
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

class Recorder final : public recipscan::RecipientInfoListener {
 public:
  void pass(Bytes bytes) override {
    handed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void recipient(const recipscan::FoundRecipient& f) override {
    if (ended_) fail("a recipient after the list ended");
    if (f.record && (f.record_end == 0 || f.record_end > f.held.size())) {
      fail("a record's end outside its RecipientInfo");
    }
    const recipscan::OtherRecipient& o = f.info;
    // The page reads an issuer with name_lead: whatever name_text reads as
    // a Name, it reads too, and nothing else.
    if (!o.issuer_der.empty()) {
      recipscan::der::NameText text;
      recipscan::der::NameText lead;
      recipscan::der::NameText rest;
      const bool named = recipscan::der::name_text(
          o.issuer_der, recipscan::der::Rules::ber, text);
      if (recipscan::der::name_lead(o.issuer_der, recipscan::der::Rules::ber,
                                    lead, rest) != named) {
        fail("name_lead and name_text disagree on what is a Name");
      }
    }
    events += std::string(recipscan::id_name(o.id)) + " [" +
              std::string(o.issuer) + "] " + hex(o.issuer_der) + " " +
              std::string(recipscan::der::string_type_name(o.string)) + " " +
              hex(o.serial) + " " + hex(o.key_id) + " " + std::string(o.oid) +
              (o.cut ? " cut" : "") + (f.record ? " record " : " ") +
              std::to_string(f.record_end) + hex(f.record_name) + "\n";
  }
  void held_end(Bytes held) override {
    handed.append(reinterpret_cast<const char*>(held.data()), held.size());
  }
  void skipped(recipscan::RecipientsNote why) override {
    if (ended_) fail("a RecipientInfo passed over after the list ended");
    events += "skipped " + std::to_string(static_cast<int>(why)) + "\n";
  }
  void note(recipscan::RecipientsNote note) override {
    if (ended_) fail("the list ended twice");
    ended_ = true;
    events += "note " + std::to_string(static_cast<int>(note)) + "\n";
  }
  void recipients_end() override {
    if (ended_) fail("the list ended twice");
    ended_ = true;
    events += "done\n";
  }

  std::string handed;
  std::string events;

 private:
  bool ended_ = false;
};

std::string run(const std::uint8_t* data, std::size_t size,
                const std::vector<std::size_t>& blocks) {
  // About 14 KiB: on the heap rather than the stack.
  static const auto reader = std::make_unique<recipscan::RecipientInfoReader>();
  Recorder recorder;
  reader->start();
  std::size_t at = 0;
  std::size_t i = 0;
  while (at < size) {
    std::size_t n =
        blocks.empty() ? size : blocks[std::min(i, blocks.size() - 1)];
    if (n == 0) n = 1;
    n = std::min(n, size - at);
    if (reader->reading()) {
      reader->feed(Bytes(data + at, n), recorder);
    } else {
      recorder.pass(Bytes(data + at, n));
    }
    at += n;
    ++i;
  }
  reader->finish(recorder);
  if (recorder.handed.size() != size ||
      recorder.handed.compare(0, size, reinterpret_cast<const char*>(data),
                              size) != 0) {
    fail("the bytes handed on are not the input");
  }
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
