// SPDX-License-Identifier: MIT
#include "mail/cert_filter.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "certs/certificate.h"
#include "der/record_rule.h"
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
      close == std::string_view::npos || close - 1 > der::record_name_max ||
      line.substr(close + 1, 3) != "   ") {
    return false;
  }
  name = line.substr(1, close - 1);
  serial = line.substr(close + 4);
  if (name.empty() || serial.empty() ||
      serial.size() > 3 * der::record_serial_max - 1 ||
      serial.size() % 3 != 2) {
    return false;
  }
  for (std::size_t i = 0; i < serial.size(); ++i) {
    if (i % 3 == 2 ? serial[i] != ' ' : !is_hex_digit(serial[i])) return false;
  }
  return true;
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
    // Every certificate matches the other recipients it is, whatever its
    // issuer's name ends in, and its record where it has one.
    filter_.add_certificate(cert);
    ++certificates;
  }

  certs::ReadError finish() { return reader_.finish(); }

  std::string text;
  bool too_large = false;
  // Certificates read, whether or not the filter had them already.
  std::size_t certificates = 0;

 private:
  CertFilter& filter_;
  certs::CertificateReader reader_;
};

}  // namespace

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void CertFilter::add(std::string_view name, std::string_view serial) {
  matcher_.add_record(name, serial);
}

void CertFilter::add_certificate(const certs::Certificate& cert) {
  matcher_.add(cert);
}

certs::Mine CertFilter::match(const Record& record) const {
  return matcher_.record(record.name, record.serial, record.cut).mine;
}

certs::Mine CertFilter::match(const Other& other) const {
  switch (other.id) {
    case OtherId::issuer_serial:
      return matcher_
          .issuer_serial(bytes_of(other.issuer_der), bytes_of(other.serial),
                         other.cut)
          .mine;
    case OtherId::key_id:
      return matcher_.key_id(bytes_of(other.key_id), other.cut).mine;
    case OtherId::password:
    case OtherId::shared_key:
    case OtherId::other:
      break;
  }
  return certs::Mine::no;
}

void CertFilter::count(certs::Mine mine, Message& message) const {
  message.any_recipient = true;
  if (empty()) return;
  switch (mine) {
    case certs::Mine::yes:
      message.any_match = true;
      break;
    case certs::Mine::cut:
      message.any_cut_match = true;
      break;
    case certs::Mine::no:
      message.all_match = false;
      break;
  }
}

void CertFilter::note(const Other& other, Message& message) const {
  count(empty() ? certs::Mine::no : match(other), message);
}

void CertFilter::note(const Record& record, Message& message) const {
  if (record.role != Role::recipient) return;
  count(empty() ? certs::Mine::no : match(record), message);
}

Keep CertFilter::decide(const Message& message, bool only) const {
  if (empty()) return {};
  // Another key opens it for certain: --only drops it.
  if (only && !message.all_match) return {false, {}};
  if (message.any_match &&
      (!only || (!message.any_cut_match && !message.recipients_unsure))) {
    return {};
  }
  if (message.any_cut_match) return {true, keep_cut_note};
  if (message.recipients_unsure) return {true, keep_unsure_note};
  return {false, {}};
}

bool load_certificate_lines(std::string_view text, CertFilter& filter,
                            std::string& error, std::size_t* count) {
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
    if (count != nullptr) ++*count;
  }
  return true;
}

bool load_certificates(const std::string& path, CertFilter& filter,
                       std::string& error) {
  FileReader file;
  if (!file.open(path, error)) return false;
  CertificateCollector collector(filter);
  if (!file.read_all(collector)) {
    error = "read failed";
    return false;
  }
  const certs::ReadError read = collector.finish();
  // Text without a certificate may be report lines, as recipscan-lines
  // prints them.
  if (read == certs::ReadError::no_certificate && !collector.too_large) {
    std::size_t lines = 0;
    if (!load_certificate_lines(collector.text, filter, error, &lines)) {
      return false;
    }
    if (lines == 0) {
      error = "holds no certificate";
      return false;
    }
    return true;
  }
  if (read != certs::ReadError::none) {
    error = std::string(certs::describe(read));
    return false;
  }
  // A certificate given twice, in two files, still counts in each.
  if (collector.certificates == 0) {
    error = "holds no certificate";
    return false;
  }
  return true;
}

}  // namespace recipscan::mail
