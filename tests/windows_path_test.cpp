// SPDX-License-Identifier: MIT
// The rule by which a Windows path is opened as given or resolved and made
// verbatim: short paths stay as they are, long ones open past MAX_PATH.
#include "io/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recipscan_test {
namespace {

using recipscan::windows_long_path;
using recipscan::windows_path_needs_full_form;
using recipscan::windows_path_to_open;

// A path of |size| units: |head|, then 'a's.
std::u16string path_of(const std::u16string& head, std::size_t size) {
  return head + std::u16string(size - head.size(), u'a');
}

// The longest path that counts as short, its terminating zero counted.
const std::size_t short_max = windows_long_path - 2;

TEST(WindowsPath, WhichPathsAreResolved) {
  struct Case {
    std::u16string path;
    bool resolved;
  };
  const std::vector<Case> cases = {
      {u"", false},
      {u"C:\\m.p7m", false},
      {u"c:/m.p7m", false},
      {u"\\\\server\\share\\m.p7m", false},
      {u"//server/share/m.p7m", false},
      {u"\\\\.\\pipe\\m", false},
      {path_of(u"C:\\", short_max), false},
      {path_of(u"\\\\?\\C:\\", 1000), false},
      {path_of(u"\\??\\C:\\", 1000), false},
      // Relative paths: the current directory may make them long.
      {u"m.p7m", true},
      {u"dir/m.p7m", true},
      {u"..\\m.p7m", true},
      {u"\\m.p7m", true},
      {u"C:m.p7m", true},
      {u"C:", true},
      // Long paths, whatever their form.
      {path_of(u"C:\\", short_max + 1), true},
      {path_of(u"\\\\server\\share\\", 300), true},
      {path_of(u"\\\\.\\C:\\", 300), true},
      {path_of(u"//?/C:/", 300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(windows_path_needs_full_form(c.path), c.resolved);
  }
}

TEST(WindowsPath, WhatIsOpened) {
  struct Case {
    const char* what;
    std::u16string path;
    std::u16string full;
    std::u16string opened;
  };
  const std::u16string tail(300, u'a');
  const std::vector<Case> cases = {
      {"short stays as given", u"m.p7m", u"C:\\dir\\m.p7m", u"m.p7m"},
      {"short in a long directory", u"m.p7m", u"C:\\" + tail + u"\\m.p7m",
       u"\\\\?\\C:\\" + tail + u"\\m.p7m"},
      {"longest short", path_of(u"C:\\", short_max),
       path_of(u"C:\\", short_max), path_of(u"C:\\", short_max)},
      {"shortest long", path_of(u"C:\\", short_max + 1),
       path_of(u"C:\\", short_max + 1),
       u"\\\\?\\" + path_of(u"C:\\", short_max + 1)},
      {"long, relative", u"d/" + tail, u"C:\\w\\d\\" + tail,
       u"\\\\?\\C:\\w\\d\\" + tail},
      {"long, resolving to short", u"d/" + tail + u"/..", u"C:\\w\\d",
       u"\\\\?\\C:\\w\\d"},
      {"long share", u"\\\\srv\\share\\" + tail, u"\\\\srv\\share\\" + tail,
       u"\\\\?\\UNC\\srv\\share\\" + tail},
      {"long device path", u"\\\\.\\C:\\" + tail, u"\\\\.\\C:\\" + tail,
       u"\\\\?\\C:\\" + tail},
      {"long, resolving to verbatim", u"//?/C:/" + tail, u"\\\\?\\C:\\" + tail,
       u"\\\\?\\C:\\" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windows_path_to_open(c.path, c.full), c.opened);
  }
}

}  // namespace
}  // namespace recipscan_test
