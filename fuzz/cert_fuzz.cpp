// SPDX-License-Identifier: MIT
// Property fuzz target for the certificate reader. For any input it aborts the
// moment one of these fails:
//   - the certificates found and the file's error are the same whether the
//     input comes whole, one byte at a time or in blocks the input chooses;
//   - a certificate found reads again, alone, to the same fields;
//   - its subject texts are valid UTF-8 within their buffers;
//   - a certificate has a report line exactly when it is reportable, and that
//     line is the record the scan reports for its issuer's last value and
//     serial, written as a message stores them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate.h"
#include "model_scan.h"

namespace {

using recipscan::certs::Certificate;
using recipscan::certs::CertificateReader;
using recipscan::certs::CertificateText;
using recipscan::certs::ReadError;

[[noreturn]] void fail(const char* how) {
  std::fprintf(stderr, "cert_fuzz: %s\n", how);
  std::abort();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80                ? 1
                    : b >= 0xC2 && b < 0xE0 ? 2
                    : b >= 0xE0 && b < 0xF0 ? 3
                    : b >= 0xF0 && b < 0xF5 ? 4
                                            : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// describe_cert: every field, as one string, to compare two readings.
std::string describe_cert(const Certificate& cert) {
  std::string out(cert.der.begin(), cert.der.end());
  out.append(cert.serial.begin(), cert.serial.end());
  out.append(cert.issuer_last.begin(), cert.issuer_last.end());
  out += static_cast<char>(cert.issuer_last_type);
  out.append(cert.subject).append("|").append(cert.subject_cn).append("|");
  out.append(cert.subject_email).append("|");
  out += std::to_string(cert.not_before) + "|" + std::to_string(cert.not_after);
  out += cert.encryption_allowed ? "+" : "-";
  return out;
}

struct Checked final : recipscan::certs::CertificateListener {
  std::vector<std::string> found;
  void certificate(const Certificate& cert) override {
    const std::string fields = describe_cert(cert);
    CertificateText text;
    Certificate again;
    if (recipscan::certs::parse_certificate(cert.der, text, again) !=
            ReadError::none ||
        describe_cert(again) != fields) {
      fail("a certificate found does not read again alone");
    }
    if (!valid_utf8(cert.subject) || !valid_utf8(cert.subject_cn) ||
        !valid_utf8(cert.subject_email) ||
        cert.subject.size() > CertificateText::subject_capacity ||
        cert.subject_cn.size() > CertificateText::field_capacity ||
        cert.subject_email.size() > CertificateText::field_capacity) {
      fail("a subject text is not UTF-8 within its buffer");
    }
    const std::string line = recipscan::certs::report_line(cert);
    if (line.empty() == cert.reportable() ||
        line.size() > recipscan::certs::report_line_capacity ||
        cert.unreportable_reason().empty() != cert.reportable()) {
      fail("report line and reportable disagree");
    }
    if (cert.reportable()) {
      // The record as a message stores it: the name's PrintableString, then
      // the serial's INTEGER.
      std::string record = {0x13, static_cast<char>(cert.issuer_last.size())};
      record.append(cert.issuer_last.begin(), cert.issuer_last.end());
      record += {0x02, static_cast<char>(cert.serial.size())};
      record.append(cert.serial.begin(), cert.serial.end());
      if (recipscan_test::model_report(record) != line + "\n\n") {
        fail("the report line is not what the scan reports");
      }
    }
    found.push_back(fields);
  }
};

// read reads the input, in blocks of the sizes in |blocks| in turn (none:
// whole), with one reader for every run, which saves allocating its buffer.
ReadError read(const std::uint8_t* data, std::size_t size,
               const std::vector<std::size_t>& blocks,
               std::vector<std::string>& found) {
  static Checked checked;
  static CertificateReader reader(checked);
  checked.found.clear();
  std::size_t at = 0;
  for (std::size_t i = 0; at < size; ++i) {
    const std::size_t n = blocks.empty()
                              ? size - at
                              : std::min(blocks[i % blocks.size()], size - at);
    reader.feed({data + at, n});
    at += n;
  }
  const ReadError error = reader.finish();
  found = checked.found;
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> whole;
  const ReadError error = read(data, size, {}, whole);
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < size && i < 4; ++i) {
    blocks.push_back(data[i] % 97 + 1);
  }
  for (const auto& split : {blocks, std::vector<std::size_t>{1}}) {
    std::vector<std::string> parts;
    if (read(data, size, split, parts) != error || parts != whole) {
      fail("the result depends on how the input is split");
    }
  }
  return 0;
}
