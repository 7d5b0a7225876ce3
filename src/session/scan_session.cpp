// SPDX-License-Identifier: MIT
#include "session/scan_session.h"

#include <algorithm>

namespace recipscan {

bool RecordSplitter::write(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      // A record line ends in two newlines: the second completes it.
      if (line_ended_) {
        emit();
      } else if (used_ > 0) {
        line_ended_ = true;
      }
      continue;
    }
    if (line_ended_) emit();  // a record end cut to one newline
    // A line is never longer than max_line; were it so, the rest is dropped
    // rather than written past the buffer.
    if (used_ < max_line) line_[used_++] = c;
  }
  return true;
}

void RecordSplitter::emit() {
  line_[used_] = '\n';
  line_[used_ + 1] = '\n';
  std::string_view line(line_, used_);
  // The name may hold quotes and spaces, but the serial part never holds a
  // quote, so the line's last quote ends the name.
  std::size_t close = line.rfind('"');
  if (close == std::string_view::npos || close == 0) close = line.size();
  std::string_view name = line.substr(1, close - 1);
  std::string_view serial = line.substr(std::min(line.size(), close + 4));
  if (!serial.empty() && serial.back() == ' ') serial.remove_suffix(1);
  on_record_(context_,
             ReportRecord{std::string_view(line_, used_ + 2), name, serial});
  used_ = 0;
  line_ended_ = false;
}

ScanSession::ScanSession(SessionListener& listener)
    : listener_(listener),
      splitter_(&ScanSession::on_record, this),
      out_(splitter_) {}

void ScanSession::on_record(void* context, const ReportRecord& record) {
  static_cast<ScanSession*>(context)->listener_.record(record);
}

void ScanSession::part_begin() {
  machine_ = RecipientMachine();
  listener_.part_begin();
}

void ScanSession::part_data(const std::uint8_t* data, std::size_t size) {
  machine_.feed(data, size, out_);
  // The block's records go out with it, so a long part shows them as they
  // are found.
  out_.flush();
}

void ScanSession::part_end(PartDamage /*damage*/) {
  machine_.finish(out_);
  out_.flush();
  listener_.part_end();
}

}  // namespace recipscan
