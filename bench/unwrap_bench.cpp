// SPDX-License-Identifier: MIT
// Throughput of the unwrapper, in memory, on what the browser page reads: a
// mailbox of plain and encrypted mails, one mail with a large base64 part,
// one with a large binary part, and a binary file passed through; and on a
// crafted mail that would stall a reader whose boundary matching is not
// linear, against the same mail with ordinary lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "unwrap/unwrap.h"

namespace {

constexpr std::size_t input_size = 64 << 20;
// The size of the blocks the page reads a file in.
constexpr std::size_t block_size = 2 << 20;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string s(size, '\0');
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

std::string base64(const std::string& bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  std::size_t column = 0;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    s += alphabet[v >> 18 & 63];
    s += alphabet[v >> 12 & 63];
    s += alphabet[v >> 6 & 63];
    s += alphabet[v & 63];
    if ((column += 4) == 76) {
      s += "\r\n";
      column = 0;
    }
  }
  return s + "\r\n";
}

const char* const smime_head =
    "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\n"
    "Subject: sealed\r\nMIME-Version: 1.0\r\n"
    "Content-Type: application/pkcs7-mime; smime-type=enveloped-data;\r\n"
    " name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";

// A mailbox of mails of some 100 KiB: plain ones with a base64 attachment,
// every third encrypted.
std::string mailbox() {
  const std::string attachment = base64(random_bytes(75 << 10, 1));
  std::string s;
  s.reserve(input_size + (256 << 10));
  for (int i = 0; s.size() < input_size; ++i) {
    s += "From - Fri Dec 11 15:04:00 2026\r\n";
    if (i % 3 == 2) {
      s += smime_head + attachment + "\r\n";
      continue;
    }
    s += "From: Carol <carol@example.org>\r\nSubject: photos\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n--=_b\r\n"
         "Content-Type: text/plain\r\n\r\nSee attached.\r\n--=_b\r\n"
         "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n" +
         attachment + "--=_b--\r\n\r\n";
  }
  return s;
}

std::string base64_mail() {
  return smime_head + base64(random_bytes(input_size / 4 * 3, 2));
}

std::string binary_mail() {
  return "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n--=_b\r\n"
         "Content-Type: application/pkcs7-mime\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\n" +
         random_bytes(input_size, 3) + "\r\n--=_b--\r\n";
}

// Twelve nested multiparts whose boundaries share a 70-byte prefix, and in the
// innermost a body of |line|s up to the input size.
std::string nested_multiparts(const std::string& line) {
  const std::string shared(70, '=');
  std::string s;
  for (char c = 'a'; c < 'a' + 12; ++c) {
    const std::string b = shared + c;
    s += "Content-Type: multipart/mixed; boundary=\"";
    s += b;
    s += "\"\r\n\r\n--";
    s += b;
    s += "\r\n";
  }
  s += "Content-Type: text/plain\r\n\r\n";
  s.reserve(input_size + line.size());
  while (s.size() < input_size) s += line;
  return s;
}

// Lines that match every boundary up to their last byte.
std::string near_boundary_lines() {
  return nested_multiparts("--" + std::string(70, '=') + "z\r\n");
}

// Lines of the same length that are plainly content.
std::string ordinary_lines() {
  return nested_multiparts(std::string(72, 'x') + "z\r\n");
}

class CountingListener final : public recipscan::UnwrapListener {
 public:
  void kind(recipscan::InputKind /*kind*/,
            recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override { ++messages; }
  void header(recipscan::HeaderField /*field*/,
              std::string_view value) override {
    benchmark::DoNotOptimize(value.data());
  }
  void enclosed_begin() override {}
  void enclosed_header(recipscan::HeaderField /*field*/,
                       std::string_view value) override {
    benchmark::DoNotOptimize(value.data());
  }
  void part_begin() override { ++parts; }
  void part_data(const std::uint8_t* data, std::size_t size) override {
    benchmark::DoNotOptimize(data);
    bytes += size;
  }
  void part_end(recipscan::PartDamage /*damage*/) override {}
  void message_end() override {}

  std::size_t messages = 0;
  std::size_t parts = 0;
  std::size_t bytes = 0;
};

void BM_Unwrap(benchmark::State& state, std::string (*make)()) {
  const std::string data = make();
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  CountingListener listener;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    listener = CountingListener();
    recipscan::Unwrapper unwrapper(listener);
    for (std::size_t at = 0; at < data.size(); at += block_size) {
      unwrapper.consume(p + at, std::min(block_size, data.size() - at));
    }
    unwrapper.finish();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["messages"] = static_cast<double>(listener.messages);
  state.counters["parts"] = static_cast<double>(listener.parts);
  state.counters["part_bytes"] = static_cast<double>(listener.bytes);
}

BENCHMARK_CAPTURE(BM_Unwrap, mailbox, mailbox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unwrap, base64_part, base64_mail)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unwrap, binary_part, binary_mail)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unwrap, ordinary_lines, ordinary_lines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unwrap, near_boundary_lines, near_boundary_lines)
    ->Unit(benchmark::kMillisecond);
// A binary message starts with a SEQUENCE; other binary files are only named.
BENCHMARK_CAPTURE(BM_Unwrap, binary_file, [] {
  return "\x30\x80" + random_bytes(input_size, 4);
})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
