// SPDX-License-Identifier: MIT
// Walking the files and folders given on the command line, in a fixed order:
// the paths in the order given, and in a folder its entries sorted by name
// (byte by byte), each subfolder walked where its name falls. So the same
// store gives the same order on every run, whatever the file system's own
// order. Symbolic links are followed, but never into a folder already being
// walked, which would loop. A folder that cannot be listed is reported and
// the walk goes on. Only regular files are read inside folders (a named pipe
// there would block); a path named on the command line is read whatever it
// is, so that `recipscan-mail <(command)` works.
#ifndef RECIPSCAN_MAIL_WALK_H
#define RECIPSCAN_MAIL_WALK_H

#include <string>
#include <string_view>
#include <vector>

namespace recipscan::mail {

class WalkVisitor {
 public:
  // file is called for each file to read, in order; |path| is the path as
  // given, joined with the names below it (bytes; WTF-8 on Windows).
  virtual void file(const std::string& path) = 0;

  // error is called, in order, for a folder that cannot be listed, with a
  // short message.
  virtual void error(const std::string& path, std::string_view what) = 0;

 protected:
  ~WalkVisitor() = default;
};

// walk walks |roots| (bytes; WTF-8 on Windows) and calls |visitor| for
// what it finds. It throws nothing but std::bad_alloc.
void walk(const std::vector<std::string>& roots, WalkVisitor& visitor);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_WALK_H
