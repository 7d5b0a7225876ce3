// SPDX-License-Identifier: MIT
#include "unwrap/pem_reader.h"

#include <cstring>
#include <string_view>

#include "unwrap/text.h"
#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {

// One PEM input is one message: message_begin is sent here, and message_end only in finish.
void PemReader::start() {
  state_ = State::outside;
  pos_ = Pos::start;
  line_.clear();
  listener_.message_begin(1);
}

// The bytes may come in chunks of any size; pos_ keeps the place within the current line across
// calls. At a line start, the first byte picks the mode: an empty line is ended at once, a '-'
// line or any head line is collected for end_line, other lines are skipped outside a block and
// decoded straight through inside one.
void PemReader::feed(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  while (p < end) {
    if (pos_ == Pos::start) {
      const std::uint8_t c = *p;
      line_.clear();
      if (c == '\n') {
        end_line();
        ++p;
      } else if (c != '-' && state_ == State::outside) {
        pos_ = Pos::skip;
      } else if (c != '-' && state_ == State::data) {
        pos_ = Pos::decode;
      } else {
        pos_ = Pos::collect;
      }
      continue;
    }
    // Work runs up to the next newline or the chunk's end, whichever comes first.
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const std::uint8_t* stop =
        nl != nullptr ? static_cast<const std::uint8_t*>(nl) : end;
    switch (pos_) {
      case Pos::collect: {
        const auto left = static_cast<std::size_t>(stop - p);
        // line_ holds at most its capacity; the rest of a longer line is dropped, except in the
        // head case below.
        const std::size_t n = left < line_.room() ? left : line_.room();
        line_.append(p, n);
        p += n;
        const std::uint8_t* line = line_.data();
        // The check needs line_ full with bytes still left on the line; the buffered start is then
        // decoded and the rest goes through the decode mode.
        if (line_.full() && p < stop && state_ == State::head &&
            line[0] != '-' && !(armour_headers_ && is_space(line[0])) &&
            std::memchr(line, ':', line_.size()) == nullptr) {
          // A long line with no colon is base64, not an armour header.
          base64_.decode(line, line_.size(), out_);
          state_ = State::data;
          pos_ = Pos::decode;
          continue;
        }
        break;
      }
      case Pos::decode:
        base64_.decode(p, static_cast<std::size_t>(stop - p), out_);
        break;
      case Pos::skip:
      case Pos::start:
        break;
    }
    // A chunk ending mid-line keeps pos_, so the next feed goes on with the same line.
    if (nl == nullptr) return;
    if (pos_ == Pos::collect) end_line();
    pos_ = Pos::start;
    p = stop + 1;
  }
}

void PemReader::finish() {
  // A last line with no newline is still judged, so an END line there closes the block as
  // terminated; any block still open is closed as unterminated.
  if (pos_ == Pos::collect) end_line();
  if (state_ != State::outside) close_block(false);
  listener_.message_end();
  pos_ = Pos::start;
}

// Trimming trailing spaces drops a CR too. Any '-' line inside a block closes it, so the switch
// below then sees outside, and a BEGIN line that closes a block opens the next one at once.
void PemReader::end_line() {
  const std::uint8_t* line = line_.data();
  std::size_t n = line_.size();
  while (n != 0 && is_space(line[n - 1])) --n;
  if (state_ != State::outside && n != 0 && line[0] == '-') {
    close_block(starts_with(line, n, "-----END "));
  }
  switch (state_) {
    case State::outside:
      if (accepted_begin(n)) open_block();
      break;
    case State::head:
      // A colon marks an armour header; a blank line after headers starts the data, but is ignored
      // before any; an indented line after headers is a continuation; any other line is the first
      // base64 line.
      if (std::memchr(line, ':', n) != nullptr) {
        armour_headers_ = true;
      } else if (n == 0) {
        if (armour_headers_) state_ = State::data;
      } else if (!(armour_headers_ && is_space(line[0]))) {
        base64_.decode(line, n, out_);
        state_ = State::data;
      }
      break;
    case State::data:
      break;
  }
}

// "-----BEGIN PKCS7-----" gives the label PKCS7; the size check stops the two dash runs
// overlapping, and "-----BEGIN -----" gives an empty label, which no test accepts. Labels compare
// with case.
bool PemReader::accepted_begin(std::size_t size) const {
  constexpr std::string_view begin = "-----BEGIN ";
  constexpr std::string_view dashes = "-----";
  const std::uint8_t* line = line_.data();
  if (!starts_with(line, size, begin) || size < begin.size() + dashes.size() ||
      std::memcmp(line + size - dashes.size(), dashes.data(), dashes.size()) !=
          0) {
    return false;
  }
  const std::uint8_t* label = line + begin.size();
  const std::size_t label_size = size - begin.size() - dashes.size();
  const std::string_view text(reinterpret_cast<const char*>(label), label_size);
  return text == "PKCS7" || text == "CMS" || text.starts_with("PKCS7 ") ||
         text.starts_with("PKCS #7") || text.starts_with("CMS ");
}

void PemReader::open_block() {
  out_.begin();
  base64_.reset();
  armour_headers_ = false;
  state_ = State::head;
}

void PemReader::close_block(bool terminated) {
  base64_.finish(out_);
  // The damage passes the decoder's own flag and whether the END line was missing.
  out_.end(PartDamage{base64_.damaged(), !terminated});
  state_ = State::outside;
}

}  // namespace recipscan::unwrap_detail
