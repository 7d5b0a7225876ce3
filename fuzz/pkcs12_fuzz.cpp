// SPDX-License-Identifier: MIT
// The PKCS #12 reader on any bytes: read as a file, then each plain section's
// SafeContents read for its certificates, and the input read as decrypted
// SafeContents too. No crash, no read outside the input or the scratch
// buffer, and a refused file hands nothing on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "certs/pkcs12.h"

namespace {

using recipscan::certs::CertificateBagListener;
using recipscan::certs::EncryptedSafe;
using recipscan::certs::MacData;
using recipscan::certs::Pkcs12Listener;
using recipscan::certs::Pkcs12Status;

// Touches every byte handed on, so that a view outside its buffer is caught.
unsigned touch(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

class Listener final : public Pkcs12Listener, public CertificateBagListener {
 public:
  std::vector<std::vector<std::uint8_t>> plain;
  unsigned sum = 0;
  int events = 0;

  void plain_safe(std::span<const std::uint8_t> safe) override {
    ++events;
    plain.emplace_back(safe.begin(), safe.end());
  }
  void encrypted_safe(const EncryptedSafe& s) override {
    ++events;
    if (s.iterations == 0) std::abort();
    sum += touch(s.salt) + touch(s.iv) + touch(s.ciphertext);
  }
  void mac(const MacData& m) override {
    ++events;
    sum += touch(m.mac) + touch(m.salt) + touch(m.covered);
  }
  void certificate(std::span<const std::uint8_t> der) override {
    ++events;
    sum += touch(der);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> scratch(2 * size);
  Listener listener;
  const Pkcs12Status status =
      recipscan::certs::read_pkcs12(input, scratch, listener);
  if (status != Pkcs12Status::ok && listener.events != 0) std::abort();
  for (const auto& safe : listener.plain) {
    std::vector<std::uint8_t> bag_scratch(safe.size());
    recipscan::certs::read_safe_contents(safe, bag_scratch, listener);
  }
  Listener bags;
  std::vector<std::uint8_t> bag_scratch(size);
  if (recipscan::certs::read_safe_contents(input, bag_scratch, bags) !=
          Pkcs12Status::ok &&
      bags.events != 0) {
    std::abort();
  }
  return 0;
}
