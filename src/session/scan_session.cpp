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

namespace session_detail {

Level::Level(SessionListener& listener, ReportBuffer& out, RecordRouter& router,
             Level* next, std::uint8_t depth)
    : listener_(listener),
      out_(out),
      router_(router),
      depth_(depth),
      splitter_(&Level::on_record, this) {
  if (next != nullptr) {
    inner_.emplace(*next);
    // Signed content that is no message is still scanned, for its signer.
    inner_->scan_unnamed();
  }
}

void Level::on_record(void* context, const ReportRecord& record) {
  auto* level = static_cast<Level*>(context);
  ReportRecord r = record;
  r.role = level->role_;
  r.cut = level->ending_cut_;
  level->listener_.record(r);
}

void Level::part_begin() {
  walker_.reset(inner_.has_value());
  machine_ = RecipientMachine();
  shown_ = false;
  role_ = Role::recipient;
}

void Level::part_data(const std::uint8_t* data, std::size_t size) {
  walker_.feed(data, size, *this);
}

void Level::part_end(PartDamage damage) {
  walker_.finish(*this);
  restart();
  if (shown_) listener_.part_end(PartStatus{walker_.cut(), damage.encoding});
  shown_ = false;
}

void Level::content_type(ContentType type) {
  role_ = type == ContentType::signed_data ? Role::signer : Role::recipient;
  // Signed content that is neither a MIME entity nor CMS holds nothing to
  // unwrap: it is scanned as the signer's, with no part of its own. (Plain
  // text may pass for base64, and its bytes for a part.)
  if (depth_ > 0 && kind_ != InputKind::mail && kind_ != InputKind::mbox &&
      !walker_.cms()) {
    role_ = Role::signer;
    return;
  }
  shown_ = true;
  listener_.part_begin(PartInfo{type, depth_});
}

void Level::structure(const std::uint8_t* data, std::size_t size) {
  router_.splitter = &splitter_;
  machine_.feed(data, size, out_);
  // The block's records go out with it, so a long part shows them as they
  // are found.
  out_.flush();
}

// The scan restarts on each side of the content, so that no record spans
// it.
void Level::content_begin() { restart(); }

void Level::content(const std::uint8_t* data, std::size_t size) {
  if (inner_) inner_->consume(data, size);
}

void Level::content_end() {
  if (inner_) inner_->finish();
}

void Level::restart() {
  router_.splitter = &splitter_;
  ending_cut_ = machine_.finish(out_);
  out_.flush();
  ending_cut_ = false;
  machine_ = RecipientMachine();
}

}  // namespace session_detail

static_assert(ScanSession::max_depth == 3, "one level below another");

ScanSession::ScanSession(SessionListener& listener)
    : listener_(listener),
      out_(router_),
      levels_{{listener, out_, router_, &levels_[1], 0},
              {listener, out_, router_, &levels_[2], 1},
              {listener, out_, router_, &levels_[3], 2},
              {listener, out_, router_, nullptr, 3}} {}

}  // namespace recipscan
