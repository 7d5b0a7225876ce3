// SPDX-License-Identifier: MIT
// Throughput of the .msg reader, in memory, on an Outlook message with a
// 40 MiB encrypted attachment, its sectors in order (as Outlook writes them)
// or scattered in random order: served range by range, each copied into a
// buffer as a read would (recipscan-mail, the page's larger files), or from
// the file held whole (give_from, the page's files up to 64 MiB). The
// requests made are counted: a scattered file asks for each sector and the
// structure leading to it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cfb_writer.h"
#include "msg_fixtures.h"
#include "unwrap/msg_reader.h"

namespace {

// Takes the reader's events and keeps nothing but the part's size.
class Sink final : public recipscan::UnwrapListener {
 public:
  void kind(recipscan::InputKind /*kind*/,
            recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(recipscan::HeaderField /*field*/,
              std::string_view /*value*/) override {}
  void enclosed_begin() override {}
  void enclosed_header(recipscan::HeaderField /*field*/,
                       std::string_view /*value*/) override {}
  void part_begin() override {}
  void part_data(const std::uint8_t* /*data*/, std::size_t size) override {
    bytes += size;
  }
  void part_end(recipscan::PartDamage /*damage*/) override {}
  void message_end() override {}
  std::uint64_t bytes = 0;
};

const std::string& file(bool scattered) {
  static const std::string files[2] = {
      recipscan_test::write_cfb(
          recipscan_test::large_msg(RECIPSCAN_TEST_DATA, 1 << 20, 40 << 20),
          {3, false, 8}),
      recipscan_test::write_cfb(
          recipscan_test::large_msg(RECIPSCAN_TEST_DATA, 1 << 20, 40 << 20),
          {3, true, 8})};
  return files[scattered ? 1 : 0];
}

void BM_MsgRanges(benchmark::State& state) {
  const std::string& f = file(state.range(0) != 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
  std::vector<std::uint8_t> buffer(recipscan::MsgReader::max_request);
  Sink sink;
  recipscan::MsgReader reader(sink);
  std::uint64_t requests = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    reader.begin(f.size());
    while (reader.need()) {
      std::memcpy(buffer.data(), bytes + reader.offset(), reader.size());
      reader.give(buffer.data(), reader.size());
      ++requests;
    }
    if (reader.failed()) state.SkipWithError("the file failed");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * f.size()));
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(requests) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MsgRanges)
    ->ArgName("scattered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_MsgHeld(benchmark::State& state) {
  const std::string& f = file(state.range(0) != 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
  Sink sink;
  recipscan::MsgReader reader(sink);
  std::uint64_t requests = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    reader.begin(f.size());
    while (reader.need()) {
      requests += reader.give_from(bytes, 0, f.size(), 65536);
    }
    if (reader.failed()) state.SkipWithError("the file failed");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * f.size()));
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(requests) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MsgHeld)
    ->ArgName("scattered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
