// SPDX-License-Identifier: MIT
#include "mail/walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "io/wtf8.h"
#else
#include <sys/stat.h>
#endif

namespace recipscan::mail {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char separator = '\\';

bool is_separator(char c) { return c == '/' || c == separator; }

fs::path to_path(const std::string& text) {
  std::u16string units;
  utf16_from_wtf8(text, units);
  return fs::path(std::wstring(units.begin(), units.end()));
}

std::string name_of(const fs::path& path) {
  const std::wstring name = path.filename().native();
  return wtf8_from_utf16(std::u16string(name.begin(), name.end()));
}

// The identity of a folder, to tell when a link leads back into one being
// walked: its canonical path.
std::string folder_id(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return {};
  const std::wstring& text = canonical.native();
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}
#else
constexpr char separator = '/';

bool is_separator(char c) { return c == separator; }

fs::path to_path(const std::string& text) { return {text}; }

std::string name_of(const fs::path& path) { return path.filename().native(); }

// The identity of a folder: its device and inode numbers.
std::string folder_id(const fs::path& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino);
}
#endif

// A folder's entry: its name alone, since a folder of a Maildir may hold a
// hundred thousand, and a std::filesystem::path keeps each of its parts.
struct Entry {
  std::string name;
  bool folder = false;
};

// A folder being walked: its sorted entries and how far the walk is.
struct Level {
  fs::path path;
  std::string shown;  // its path as shown, ending in a separator
  std::string id;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

std::string joined(std::string shown) {
  if (!shown.empty() && !is_separator(shown.back())) {
    shown += separator;
  }
  return shown;
}

// skip_maildir_tmp drops the tmp folder of a Maildir (a folder holding cur
// and new): mail being delivered lies there half written, and is not yet a
// message.
void skip_maildir_tmp(std::vector<Entry>& entries) {
  auto folder = [&](std::string_view name) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return e.folder && e.name == name;
    });
  };
  const auto tmp = folder("tmp");
  if (tmp != entries.end() && folder("cur") != entries.end() &&
      folder("new") != entries.end()) {
    entries.erase(tmp);
  }
}

// list reads the entries of |level|'s folder at |path| worth walking,
// sorted by name. It returns false, with |what| set, if it cannot.
bool list(const fs::path& path, Level& level, std::string& what) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    bool folder = false;
    if (fs::is_symlink(status)) {
      // A link is followed; a link to nothing is kept, so that opening it
      // reports it.
      fs::file_status target = entry.status(type_ec);
      if (type_ec && type_ec != std::errc::no_such_file_or_directory) continue;
      folder = !type_ec && fs::is_directory(target);
      if (!type_ec && !folder && !fs::is_regular_file(target)) continue;
    } else if (fs::is_directory(status)) {
      folder = true;
    } else if (!fs::is_regular_file(status)) {
      continue;
    }
    level.entries.push_back(Entry{name_of(entry.path()), folder});
  }
  if (ec) {
    what = "cannot list the folder: " + ec.message();
    return false;
  }
  std::sort(level.entries.begin(), level.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  skip_maildir_tmp(level.entries);
  return true;
}

void walk_folder(const fs::path& root, const std::string& shown,
                 WalkVisitor& visitor) {
  std::vector<Level> levels;
  auto enter = [&](const fs::path& path, const std::string& shown_path,
                   std::string id) {
    Level level;
    level.path = path;
    level.shown = joined(shown_path);
    level.id = std::move(id);
    std::string what;
    if (!list(path, level, what)) {
      visitor.error(shown_path, what);
      return;
    }
    levels.push_back(std::move(level));
  };
  enter(root, shown, folder_id(root));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    std::string path = level.shown + entry.name;
    if (!entry.folder) {
      visitor.file(path);
      continue;
    }
    fs::path next = level.path / to_path(entry.name);
    std::string id = folder_id(next);
    const bool loop =
        !id.empty() && std::any_of(levels.begin(), levels.end(),
                                   [&](const Level& l) { return l.id == id; });
    if (loop) continue;                // a link back into a folder being walked
    enter(next, path, std::move(id));  // may reallocate |levels|
  }
}

}  // namespace

void walk(const std::vector<std::string>& roots, WalkVisitor& visitor) {
  for (const std::string& root : roots) {
    const fs::path path = to_path(root);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      walk_folder(path, root, visitor);
    } else {
      visitor.file(root);  // opening it tells what it is, or why not
    }
  }
}

}  // namespace recipscan::mail
