// SPDX-License-Identifier: MIT
// Differential fuzz target for the mailbox splitter. Any mailbox, cut where
// the splitter cuts it (at split sizes the input chooses, down to a few
// bytes) and each range read by a reader of its own, must give exactly the
// messages one reader gives for the whole: a cut inside a message would
// split it in two, or join its start to the message before. It aborts the
// moment the two differ.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mail/mbox_split.h"
#include "unwrap_recorder.h"

namespace {

class MemoryBytes final : public recipscan::mail::ByteSource {
 public:
  explicit MemoryBytes(const std::string& bytes) : bytes_(bytes) {}
  std::size_t read_at(std::uint64_t offset, std::uint8_t* data,
                      std::size_t size, bool& /*failed*/) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(
        size, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes_.data() + offset, n);
    return n;
  }

 private:
  const std::string& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the split size; the rest is the mailbox.
  const std::uint64_t split = std::uint64_t{data[0]} * 7 + 16;
  std::string box(reinterpret_cast<const char*>(data + 1), size - 1);
  if (box.rfind("From ", 0) != 0)
    box.insert(0, "From - Thu Dec 10 10:00:00 2026\n");

  recipscan_test::Recorder whole;
  recipscan_test::unwrap(box, {}, whole);

  const std::vector<std::uint64_t> cuts =
      recipscan::mail::mailbox_cuts(MemoryBytes(box), box.size(), split);
  std::vector<recipscan_test::MessageEvents> messages;
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::uint64_t end = i < cuts.size() ? cuts[i] : box.size();
    if (end <= begin ||
        (end != box.size() && box.compare(end, 5, "From ") != 0)) {
      std::fprintf(stderr, "mbox_split_fuzz: cut %llu is not at a From line\n",
                   static_cast<unsigned long long>(end));
      std::abort();
    }
    recipscan_test::Recorder range;
    recipscan_test::unwrap(std::string_view(box).substr(begin, end - begin), {},
                           range);
    messages.insert(messages.end(), range.messages.begin(),
                    range.messages.end());
    begin = end;
  }
  const std::string expected = whole.text();
  const std::string actual =
      recipscan_test::render(whole.input_kind(), messages);
  if (actual != expected) {
    std::fprintf(stderr,
                 "mbox_split_fuzz: ranges differ\nwhole:\n%s\nranges:\n%s\n",
                 expected.c_str(), actual.c_str());
    std::abort();
  }
  return 0;
}
