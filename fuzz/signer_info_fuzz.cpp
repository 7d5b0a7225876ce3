// SPDX-License-Identifier: MIT
// Property fuzz target for the SignerInfo reader, fed an input as the bytes
// of a signed part. For any input it aborts the moment one of these fails:
//   - every byte is handed on exactly once, in order, whether passed at once
//     or held with the start of a SignerInfo (so the scanner sees the part
//     whole);
//   - what names a certificate is a signer or a key preference named by
//     issuer and serial or key id; an issuer's text comes with the name it
//     is made from, except for an identifier past the bytes held; a record's
//     end lies inside the bytes held, and its issuer's last value is a
//     PrintableString;
//   - a signer named by a certificate the part carries names a person
//     (a name or an address) and is no key preference;
//   - the calls, and the certificates kept, are the same fed whole, one
//     byte at a time and in blocks of sizes the input chooses.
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
  Recorder(const recipscan::SignerIdReader& reader,
           const recipscan::SignerCertificates& certificates)
      : reader_(reader), certificates_(certificates) {}

  void pass(Bytes bytes) override {
    handed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void signer(const recipscan::FoundSigner& s) override {
    const recipscan::FoundRecipient& f = s.found;
    const recipscan::OtherRecipient& o = f.info;
    if (o.id != recipscan::RecipientId::issuer_serial &&
        o.id != recipscan::RecipientId::key_id) {
      fail("a signer named neither by issuer and serial nor by key id");
    }
    if (!o.issuer.empty() && o.issuer_der.empty() && !s.after_rest) {
      fail("an issuer's text without its name");
    }
    if (s.after_rest && (f.record || s.role != recipscan::SignerRole::signer)) {
      fail("a signer past the bytes held given as more than a signer");
    }
    if (f.record && o.string != recipscan::der::StringType::printable) {
      fail("a record whose issuer does not end in a PrintableString");
    }
    if (f.record && (f.record_end == 0 || f.record_end > f.held.size())) {
      fail("a record's end outside the bytes held");
    }
    events +=
        std::string(s.role == recipscan::SignerRole::signer ? "signer "
                                                            : "prefers ") +
        std::string(recipscan::id_name(o.id)) + " [" + std::string(o.issuer) +
        "] " + hex(o.issuer_der) + " " +
        std::string(recipscan::der::string_type_name(o.string)) + " " +
        hex(o.serial) + " " + hex(o.key_id) + (o.cut ? " cut" : "") +
        (f.record ? " record " + std::to_string(f.record_end) : "") +
        (s.after_rest ? " after rest" : "") + "\n";
    // What the table holds is the part's once its field has begun.
    const recipscan::SignerCertificate* c =
        reader_.carries_certificates() ? certificates_.find(o) : nullptr;
    if (c != nullptr && s.role == recipscan::SignerRole::signer) {
      if (c->name.empty() && c->email.empty()) fail("a certificate of no one");
      events += "signed by [" + std::string(c->name.text()) + "] [" +
                std::string(c->email.text()) + "]\n";
    }
  }
  void held_end(Bytes held, recipscan::SignerRest rest) override {
    handed.append(reinterpret_cast<const char*>(held.data()), held.size());
    events += "held " + std::to_string(static_cast<int>(rest)) + "\n";
  }
  void attributes_unread() override { events += "attributes unread\n"; }
  void identifier_end() override { events += "identifier end\n"; }

  std::string handed;
  std::string events;

 private:
  const recipscan::SignerIdReader& reader_;
  const recipscan::SignerCertificates& certificates_;
};

std::string run(const std::uint8_t* data, std::size_t size,
                const std::vector<std::size_t>& blocks) {
  static const auto reader = std::make_unique<recipscan::SignerIdReader>();
  static const auto certificates =
      std::make_unique<recipscan::SignerCertificates>();
  Recorder recorder(*reader, *certificates);
  reader->start(certificates.get());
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
  if (reader->carries_certificates()) {
    recorder.events += "kept " + std::to_string(certificates->size()) + "\n";
  }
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
