// SPDX-License-Identifier: MIT
// recipscan-read-loop: the floor for reading a file, as a command to time
// beside the tool. It reads the file with read() into one buffer and loads
// every byte once, with AVX2 where the processor has it, interpreting nothing;
// the tool can do no better than this plus its scan.
//
// Two more modes give the floor of any scan for the pattern, on processors
// with AVX2: "tags" compares every byte with the name tag, and "pairs" also
// tests the byte after each for an accepted name length, as the tool's search
// does first; both count the 128-byte blocks with a hit, without a branch, and
// look no further.
//
// Usage: recipscan-read-loop FILE [BLOCK_KIB [load|tags|pairs]]
//        (the read size, default 256; what is done with the bytes)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// fold_plain combines |size| bytes at |data| into |sum|, eight at a time.
std::uint64_t fold_plain(const std::uint8_t* data, std::size_t size,
                         std::uint64_t sum) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    sum ^= word;
  }
  for (; i < size; ++i) sum ^= data[i];
  return sum;
}

#if defined(__x86_64__) || defined(__i386__)
// fold_avx2 is fold_plain with 32-byte loads, four at a time.
__attribute__((target("avx2"))) std::uint64_t fold_avx2(
    const std::uint8_t* data, std::size_t size, std::uint64_t sum) {
  __m256i a = _mm256_setzero_si256();
  __m256i b = a;
  __m256i c = a;
  __m256i d = a;
  std::size_t i = 0;
  for (; i + 128 <= size; i += 128) {
    const auto* p = reinterpret_cast<const __m256i*>(data + i);
    a = _mm256_xor_si256(a, _mm256_loadu_si256(p));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(p + 1));
    c = _mm256_xor_si256(c, _mm256_loadu_si256(p + 2));
    d = _mm256_xor_si256(d, _mm256_loadu_si256(p + 3));
  }
  __m256i all =
      _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  sum ^= lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
  return fold_plain(data + i, size - i, sum);
}

// fold_tags counts the 128-byte blocks of |data| with a byte 0x13.
__attribute__((target("avx2"))) std::uint64_t fold_tags(
    const std::uint8_t* data, std::size_t size, std::uint64_t sum) {
  const __m256i tag = _mm256_set1_epi8(0x13);
  for (std::size_t i = 0; i + 128 <= size; i += 128) {
    __m256i any = _mm256_setzero_si256();
    for (std::size_t k = 0; k < 128; k += 32) {
      any = _mm256_or_si256(
          any,
          _mm256_cmpeq_epi8(_mm256_loadu_si256(
                                reinterpret_cast<const __m256i*>(data + i + k)),
                            tag));
    }
    sum += _mm256_testz_si256(any, any) == 0 ? 1 : 0;
  }
  return sum;
}

// fold_pairs counts the 128-byte blocks of |data| with a byte 0x13 followed
// by one of 1 to 79 (the block's last byte is followed by the next block's
// first, or not counted at the end).
__attribute__((target("avx2"))) std::uint64_t fold_pairs(
    const std::uint8_t* data, std::size_t size, std::uint64_t sum) {
  const __m256i tag = _mm256_set1_epi8(0x13);
  const __m256i bias = _mm256_set1_epi8(0x7F);  // 1 to 79 become -128 to -50
  const __m256i limit = _mm256_set1_epi8(-49);
  for (std::size_t i = 0; i + 129 <= size; i += 128) {
    __m256i any = _mm256_setzero_si256();
    for (std::size_t k = 0; k < 128; k += 32) {
      const std::uint8_t* p = data + i + k;
      __m256i tags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i lengths =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      any = _mm256_or_si256(
          any, _mm256_and_si256(
                   _mm256_cmpeq_epi8(tags, tag),
                   _mm256_cmpgt_epi8(limit, _mm256_add_epi8(lengths, bias))));
    }
    sum += _mm256_testz_si256(any, any) == 0 ? 1 : 0;
  }
  return sum;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [BLOCK_KIB [load|tags|pairs]]\n",
                 argv[0]);
    return 2;
  }
  const char* mode = argc > 3 ? argv[3] : "load";
  if (std::strcmp(mode, "load") != 0 && std::strcmp(mode, "tags") != 0 &&
      std::strcmp(mode, "pairs") != 0) {
    std::fprintf(stderr, "%s: no mode %s: load, tags or pairs\n", argv[0],
                 mode);
    return 2;
  }
  std::size_t block = 256;
  if (argc > 2) block = std::strtoul(argv[2], nullptr, 10);
  if (block == 0) block = 256;
  block <<= 10;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Left unfilled and starting on a cache line, as the tool's buffer.
  std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[block + 64]);
  std::uint8_t* buffer =
      storage.get() +
      (64 - reinterpret_cast<std::uintptr_t>(storage.get()) % 64) % 64;
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  auto* fold = avx2 ? fold_avx2 : fold_plain;
  if (std::strcmp(mode, "tags") == 0 && avx2) fold = fold_tags;
  if (std::strcmp(mode, "pairs") == 0 && avx2) fold = fold_pairs;
#else
  auto* fold = fold_plain;
#endif
  if (fold == fold_plain && std::strcmp(mode, "load") != 0) {
    std::fprintf(stderr, "%s: %s needs AVX2\n", argv[0], mode);
    return 2;
  }
  std::uint64_t sum = 0;
  for (;;) {
    ssize_t got = read(fd, buffer, block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror(argv[1]);
      return 1;
    }
    sum = fold(buffer, static_cast<std::size_t>(got), sum);
  }
  close(fd);
  // Printed so that the loads cannot be left out.
  std::printf("%016llx\n", static_cast<unsigned long long>(sum));
  return 0;
}
