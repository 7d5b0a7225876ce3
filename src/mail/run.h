// SPDX-License-Identifier: MIT
// Running recipscan-mail over the paths given: the walk, the workers that
// read the files (a large mailbox split among them at message boundaries),
// and the output, put back into path order and message order whatever the
// number of workers, so that two runs can be compared with diff.
//
// Memory is fixed per worker: a read buffer, the unwrapper and the scanner,
// the messages of a file waiting for their turn to be printed (up to a cap;
// past it the worker waits for its turn and prints as it goes), and the
// records of one message (capped). A file read to its end waits for its turn
// without its worker, which goes on to the next (up to a cap of such files
// and of their messages), so one long file does not hold the others up. The
// walk holds the sorted names of the folders it is in; the summary holds the
// distinct recipients, up to a cap.
#ifndef RECIPSCAN_MAIL_RUN_H
#define RECIPSCAN_MAIL_RUN_H

#include <cstdint>
#include <cstdio>

#include "mail/cert_filter.h"
#include "mail/imap_input.h"
#include "mail/options.h"

namespace recipscan::mail {

// Where and how a run prints; the defaults are the program's.
struct RunSettings {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool progress = false;  // show a progress line on |err|
  // A mailbox at least this large is split among the workers, in ranges of
  // about split_size bytes, each starting at a message.
  std::uint64_t split_min = std::uint64_t{64} << 20;
  std::uint64_t split_size = std::uint64_t{32} << 20;
  // The IMAP URLs among the paths, opened; null: none.
  ImapInputs* imap = nullptr;
};

// Exit statuses.
inline constexpr int status_ok = 0;
inline constexpr int status_unread = 1;  // some file could not be read
inline constexpr int status_usage = 2;

// run reads |options.paths| with |options.jobs| workers (at least one),
// keeping the messages |filter| keeps, and prints as |options| says. It
// returns status_ok if every file was read and the output written, else
// status_unread.
int run(const Options& options, const CertFilter& filter,
        const RunSettings& settings);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_RUN_H
