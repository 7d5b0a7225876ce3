// SPDX-License-Identifier: MIT
// Cutting a large mailbox into ranges that several workers read at once. A
// range may begin only where the mail reader itself separates messages (the
// one separator test both use), so a cut never falls inside a message, and
// the messages of the ranges, read one after another, are the mailbox's.
#ifndef RECIPSCAN_MAIL_MBOX_SPLIT_H
#define RECIPSCAN_MAIL_MBOX_SPLIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recipscan::mail {

// ByteSource reads a file's bytes at any offset.
class ByteSource {
 public:
  // read_at reads up to |size| bytes at |offset| into |data| and returns how
  // many it read: fewer only at the end, or on a failure, when |failed| is
  // set.
  virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* data,
                              std::size_t size, bool& failed) const = 0;

 protected:
  ~ByteSource() = default;
};

// mailbox_cuts returns the offsets, in order, at which the |size|-byte
// mailbox |source| is cut: each the start of a message at or after a
// multiple of about |split_size| bytes, none in the last half |split_size|.
// It reads the source through a fixed window, and stops at a failed read.
std::vector<std::uint64_t> mailbox_cuts(const ByteSource& source,
                                        std::uint64_t size,
                                        std::uint64_t split_size);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_MBOX_SPLIT_H
