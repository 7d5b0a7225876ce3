// SPDX-License-Identifier: MIT
// Drives a MsgReader over a file held in memory, as a front end does with
// its reads, and checks every request it makes: within the file, never empty,
// never more than MsgReader::max_request bytes.
#ifndef RECIPSCAN_TESTS_SUPPORT_MSG_DRIVE_H
#define RECIPSCAN_TESTS_SUPPORT_MSG_DRIVE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "unwrap/msg_reader.h"

namespace recipscan_test {

struct MsgDrive {
  std::size_t rounds = 0;   // requests served
  std::uint64_t bytes = 0;  // bytes served
  std::string bad_request;  // the first request out of bounds, if any
  std::string error;        // the reader's error
};

// drive_msg reads |file| with a MsgReader reporting to |listener|. With
// |copy|, each request is served from a buffer of its own rather than from
// the file's bytes in place. |file_size| is the size told to the reader
// (the file's own if larger than the bytes there are: the rest is missing).
inline MsgDrive drive_msg(std::string_view file,
                          recipscan::UnwrapListener& listener,
                          bool copy = false,
                          std::uint64_t file_size = ~std::uint64_t{0}) {
  MsgDrive d;
  if (file_size == ~std::uint64_t{0}) file_size = file.size();
  recipscan::MsgReader reader(listener);
  std::vector<std::uint8_t> buffer;
  reader.begin(file_size);
  while (reader.need()) {
    const std::uint64_t at = reader.offset();
    const std::size_t size = reader.size();
    if (size == 0 || size > recipscan::MsgReader::max_request ||
        at > file_size || size > file_size - at) {
      d.bad_request = std::to_string(size) + " bytes at " + std::to_string(at);
      break;
    }
    ++d.rounds;
    d.bytes += size;
    const std::size_t have =
        at >= file.size() ? 0
                          : static_cast<std::size_t>(std::min<std::uint64_t>(
                                size, file.size() - at));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data()) + at;
    if (copy) {
      buffer.assign(bytes, bytes + have);
      buffer.resize(recipscan::MsgReader::max_request, 0xA5);
      reader.give(buffer.data(), have);
    } else {
      reader.give(have != 0 ? bytes : buffer.data(), have);
    }
  }
  d.error = std::string(reader.error());
  return d;
}

// drive_msg_held reads |file| as a caller that holds some of its bytes does:
// those from |held| on are served by give_from, at most |budget| requests a
// call, the rest one request at a time.
inline MsgDrive drive_msg_held(std::string_view file,
                               recipscan::UnwrapListener& listener,
                               std::size_t held, std::size_t budget) {
  MsgDrive d;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  held = std::min(held, file.size());
  recipscan::MsgReader reader(listener);
  reader.begin(file.size());
  while (reader.need()) {
    const std::size_t given =
        reader.give_from(bytes + held, held, file.size() - held, budget);
    d.rounds += given;
    if (given != 0 || !reader.need()) continue;
    const std::uint64_t at = reader.offset();
    const std::size_t size = reader.size();
    if (size == 0 || size > recipscan::MsgReader::max_request ||
        at > file.size() || size > file.size() - at) {
      d.bad_request = std::to_string(size) + " bytes at " + std::to_string(at);
      break;
    }
    ++d.rounds;
    reader.give(bytes + at, size);
  }
  d.error = std::string(reader.error());
  return d;
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_MSG_DRIVE_H
