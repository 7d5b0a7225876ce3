// SPDX-License-Identifier: MIT
#include "mail/cert_filter.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "certs/certificate.h"
#include "mail/file_reader.h"
#include "scanner/scanner.h"

namespace recipscan::mail {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// parse_report_line splits |line| ("name"   HH HH , the trailing space
// optional) into |name| and |serial| ("HH HH").
bool parse_report_line(std::string_view line, std::string_view& name,
                       std::string_view& serial) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  // The name may hold quotes; the serial never does, so the last quote ends
  // the name.
  const std::size_t close = line.rfind('"');
  if (line.size() < 2 || line[0] != '"' || close == 0 ||
      close == std::string_view::npos || close - 1 > 79 ||
      line.substr(close + 1, 3) != "   ") {
    return false;
  }
  name = line.substr(1, close - 1);
  serial = line.substr(close + 4);
  if (name.empty() || serial.empty() || serial.size() > 3 * 20 - 1 ||
      serial.size() % 3 != 2) {
    return false;
  }
  for (std::size_t i = 0; i < serial.size(); ++i) {
    if (i % 3 == 2 ? serial[i] != ' ' : !is_hex_digit(serial[i])) return false;
  }
  return true;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads a certificate file into the filter, keeping the file's bytes (up to
// a limit: a certificate file is small) in case they are report lines.
class CertificateCollector final : public BlockConsumer,
                                   public certs::CertificateListener {
 public:
  static constexpr std::size_t limit = std::size_t{16} << 20;

  explicit CertificateCollector(CertFilter& filter)
      : filter_(filter), reader_(*this) {}

  void consume(const std::uint8_t* data, std::size_t size) override {
    reader_.feed({data, size});
    if (text.size() + size > limit) {
      too_large = true;
    } else {
      text.append(reinterpret_cast<const char*>(data), size);
    }
  }

  void certificate(const certs::Certificate& cert) override {
    std::string_view name;
    std::string_view serial;
    const std::string line = certs::report_line(cert);
    if (parse_report_line(line, name, serial)) filter_.add(name, serial);
    // Every certificate matches the other recipients it is, whatever its
    // issuer's name ends in.
    filter_.add_certificate(as_text(cert.issuer), as_text(cert.serial),
                            as_text(cert.subject_key_id));
  }

  certs::ReadError finish() { return reader_.finish(); }

  std::string text;
  bool too_large = false;

 private:
  CertFilter& filter_;
  certs::CertificateReader reader_;
};

}  // namespace

namespace {

std::string key_of(std::string_view name, std::string_view serial) {
  std::string key(name);
  key += '\0';
  key += serial;
  return key;
}

}  // namespace

void CertFilter::add(std::string_view name, std::string_view serial) {
  keys_.insert(key_of(name, serial));
}

void CertFilter::add_certificate(std::string_view issuer,
                                 std::string_view serial,
                                 std::string_view key_id) {
  std::string key(issuer);
  key += serial;
  certificates_.insert(std::move(key));
  if (!key_id.empty()) key_ids_.emplace(key_id);
}

namespace {

// has returns whether |set| holds |key|, or, where |cut|, a key that starts
// with it.
bool has(const std::set<std::string, std::less<>>& set, const std::string& key,
         bool cut) {
  if (!cut) return set.contains(key);
  auto it = set.lower_bound(key);
  return it != set.end() && it->starts_with(key);
}

}  // namespace

bool CertFilter::matches(const Other& other) const {
  switch (other.id) {
    case OtherId::issuer_serial:
      return has(certificates_, other.issuer_der + other.serial, other.cut);
    case OtherId::key_id:
      return !other.key_id.empty() && has(key_ids_, other.key_id, other.cut);
    case OtherId::password:
    case OtherId::shared_key:
    case OtherId::other:
      break;
  }
  return false;
}

void CertFilter::note(const Other& other, Message& message) const {
  message.any_recipient = true;
  if (empty()) return;
  if (matches(other)) {
    message.any_match = true;
  } else {
    message.all_match = false;
  }
}

bool CertFilter::matches(const Record& record) const {
  if (!record.cut) return keys_.contains(key_of(record.name, record.serial));
  const std::string prefix = key_of(record.name, record.serial);
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->starts_with(prefix);
}

void CertFilter::note(const Record& record, Message& message) const {
  if (record.role != Role::recipient) return;
  message.any_recipient = true;
  if (empty()) return;
  if (matches(record)) {
    message.any_match = true;
  } else {
    message.all_match = false;
  }
}

bool CertFilter::keeps(const Message& message, bool only) const {
  if (empty()) return true;
  if (!message.any_match) return false;
  return !only || message.all_match;
}

bool load_certificate_lines(std::string_view text, CertFilter& filter,
                            std::string& error) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::string_view name;
    std::string_view serial;
    if (!parse_report_line(line, name, serial)) {
      error = "line " + std::to_string(line_number) +
              " is not a certificate's report line";
      return false;
    }
    filter.add(name, serial);
  }
  return true;
}

bool load_certificates(const std::string& path, CertFilter& filter,
                       std::string& error) {
  FileReader file;
  if (!file.open(path, error)) return false;
  const std::size_t before = filter.size();
  CertificateCollector collector(filter);
  if (!file.read_all(collector)) {
    error = "read failed";
    return false;
  }
  const certs::ReadError read = collector.finish();
  // Text without a certificate may be report lines, as recipscan-lines
  // prints them.
  if (read == certs::ReadError::no_certificate && !collector.too_large) {
    if (!load_certificate_lines(collector.text, filter, error)) return false;
    if (filter.size() == before) {
      error = "holds no certificate";
      return false;
    }
    return true;
  }
  if (read != certs::ReadError::none) {
    error = std::string(certs::describe(read));
    return false;
  }
  if (filter.size() == before) {
    error = "holds no certificate";
    return false;
  }
  return true;
}

}  // namespace recipscan::mail
