// SPDX-License-Identifier: MIT
// Throughput of the scan session, in memory, on one large part handed over
// in the page's blocks: enveloped data streamed in 1000-byte chunks, as
// OpenSSL writes it, beside the bare scanner on the same bytes, so the cost
// of following the CMS structure shows; and signed data whose content is the
// same enveloped message, unwrapped and scanned again; and signed data that
// carries a large certificates field (the signers' certificates are read
// from it), as a .p7b of many certificates is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "session/scan_session.h"

namespace {

constexpr std::size_t chunks = 64 << 10;  // 64 MiB of content
constexpr std::size_t block_size = 2 << 20;

std::string header(int tag, std::size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) return h + static_cast<char>(length);
  return h + '\x82' + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF);
}

const std::string eoc(2, '\0');
const std::string indefinite_sequence("\x30\x80", 2);

// Enveloped data in indefinite lengths, its encrypted content in chunks of
// random bytes, the same in every run.
std::string streamed_enveloped() {
  std::mt19937_64 rng(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::string s = indefinite_sequence +
                  "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03\xA0\x80" +
                  indefinite_sequence + std::string("\x02\x01\x00\xA0\x80", 5);
  for (std::size_t i = 0; i < chunks; ++i) {
    s += header(0x04, 1024);
    for (int k = 0; k < 128; ++k) {
      const std::uint64_t v = rng();
      for (int b = 0; b < 8; ++b) s += static_cast<char>(v >> (8 * b));
    }
  }
  return s + eoc + eoc + eoc + eoc;
}

// Signed data in indefinite lengths whose content is |message|, in chunks.
std::string streamed_signed(const std::string& message) {
  std::string s =
      indefinite_sequence +
      "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0\x80" +
      indefinite_sequence + std::string("\x02\x01\x01\x31\x00", 5) +
      indefinite_sequence +
      "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\xA0\x80\x24\x80";
  for (std::size_t at = 0; at < message.size(); at += 1000) {
    const std::string piece = message.substr(at, 1000);
    s += header(0x04, piece.size()) + piece;
  }
  return s + eoc + eoc + eoc + std::string("\x31\x00", 2) + eoc + eoc + eoc;
}

// Signed data in indefinite lengths carrying 64 MiB of certificates, each
// a SEQUENCE of 2000 random bytes (the reader holds and reads the first of
// them, and passes over those past the number it keeps), its one signer
// named by subject key identifier.
std::string signed_with_certificates() {
  std::mt19937_64 rng(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::string s =
      indefinite_sequence +
      "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0\x80" +
      indefinite_sequence + std::string("\x02\x01\x01\x31\x00", 5) +
      std::string("\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01") +
      std::string("\xA0\x80", 2);
  for (std::size_t i = 0; i < (chunks << 10) / 2000; ++i) {
    s += header(0x30, 2000);
    for (int k = 0; k < 250; ++k) {
      const std::uint64_t v = rng();
      for (int b = 0; b < 8; ++b) s += static_cast<char>(v >> (8 * b));
    }
  }
  const std::string signer =
      std::string("\x30\x15\x02\x01\x03\x80\x02\x61\x8A", 9) +
      std::string("\x30\x00\x30\x00\x04\x08", 6) + std::string(8, 'x');
  return s + eoc + std::string("\x31\x17", 2) + signer + eoc + eoc + eoc;
}

class Counter final : public recipscan::SessionListener {
 public:
  void kind(recipscan::InputKind /*kind*/,
            recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(recipscan::HeaderField /*field*/,
              std::string_view /*value*/) override {}
  void part_begin(const recipscan::PartInfo& /*part*/) override { ++parts; }
  void record(const recipscan::ReportRecord& /*record*/) override { ++records; }
  void part_end(const recipscan::PartStatus& /*status*/) override {}
  void message_end() override {}

  std::size_t parts = 0;
  std::size_t records = 0;
};

void run_session(benchmark::State& state, const std::string& input) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    Counter counter;
    auto session = std::make_unique<recipscan::ScanSession>(counter);
    session->kind(recipscan::InputKind::binary, recipscan::FileType::unknown);
    session->message_begin(1);
    session->part_begin();
    for (std::size_t at = 0; at < input.size(); at += block_size) {
      session->part_data(data + at, std::min(block_size, input.size() - at));
    }
    session->part_end(recipscan::PartDamage{});
    session->message_end();
    benchmark::DoNotOptimize(counter.records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

class NullSink final : public recipscan::ReportSink {
 public:
  bool write(const char* data, std::size_t /*size*/) override {
    benchmark::DoNotOptimize(data);
    return true;
  }
};

void BM_BareScan(benchmark::State& state) {
  static const std::string input = streamed_enveloped();
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  NullSink sink;
  auto out = std::make_unique<recipscan::ReportBuffer>(sink);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    recipscan::RecipientMachine machine;
    for (std::size_t at = 0; at < input.size(); at += block_size) {
      machine.feed(data + at, std::min(block_size, input.size() - at), *out);
    }
    machine.finish(*out);
    out->flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond);

void BM_SessionEnveloped(benchmark::State& state) {
  static const std::string input = streamed_enveloped();
  run_session(state, input);
}
BENCHMARK(BM_SessionEnveloped)->Unit(benchmark::kMillisecond);

void BM_SessionSigned(benchmark::State& state) {
  static const std::string input = streamed_signed(streamed_enveloped());
  run_session(state, input);
}
BENCHMARK(BM_SessionSigned)->Unit(benchmark::kMillisecond);

void BM_SessionCertificates(benchmark::State& state) {
  static const std::string input = signed_with_certificates();
  run_session(state, input);
}
BENCHMARK(BM_SessionCertificates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
