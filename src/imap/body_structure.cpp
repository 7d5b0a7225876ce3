// SPDX-License-Identifier: MIT
#include "imap/body_structure.h"

#include <cstddef>
#include <string_view>

#include "unwrap/part_rule.h"

namespace recipscan::imap {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// name_kind_of returns what the file name parameter |attribute| ("name" or
// "filename", or their RFC 2231 forms, which servers may pass on undecoded)
// of |params| says, by the shared rule.
NameKind name_kind_of(const Value& params, std::string_view attribute) {
  if (!params.is_list()) return NameKind::none;
  NameKind kind = NameKind::none;
  for (std::size_t i = 0; i + 1 < params.items.size(); i += 2) {
    const std::string key = params.items[i].string();
    if (!equal_nocase(key, attribute) &&
        !(key.size() > attribute.size() &&
          equal_nocase(std::string_view(key).substr(0, attribute.size()),
                       attribute) &&
          key[attribute.size()] == '*')) {
      continue;
    }
    const NameKind k = recipscan::name_kind(params.items[i + 1].string());
    if (k != NameKind::none) kind = k;
  }
  return kind;
}

class Planner {
 public:
  explicit Planner(std::vector<PartToFetch>& out) : out_(out) {}

  // body reads the body structure |b| at |section| ("" for the message's
  // own). The server gives the parts of a digest their default type.
  bool body(const Value& b, const std::string& section) {
    if (!b.is_list() || b.items.empty()) return false;
    if (b.items[0].is_list()) return multipart(b, section);
    return single(b, section.empty() ? "1" : section);
  }

 private:
  bool multipart(const Value& b, const std::string& section) {
    if (depth_ >= max_multipart_depth) {
      too_deep_ = true;
      return true;
    }
    ++depth_;
    const bool ok = children(b, section);
    --depth_;
    return ok;
  }

  bool children(const Value& b, const std::string& section) {
    std::size_t children = 0;
    while (children < b.items.size() && b.items[children].is_list()) {
      ++children;
    }
    if (children == b.items.size()) return false;  // no subtype
    for (std::size_t i = 0; i < children; ++i) {
      const std::string child =
          (section.empty() ? "" : section + ".") + std::to_string(i + 1);
      if (!body(b.items[i], child)) return false;
    }
    return true;
  }

  bool single(const Value& b, const std::string& section) {
    if (b.items.size() < 7) return false;
    const std::string type = b.items[0].string();
    const std::string subtype = b.items[1].string();
    const Value& params = b.items[2];
    const bool base64 = equal_nocase(b.items[5].string(), "base64");
    const bool qp = equal_nocase(b.items[5].string(), "quoted-printable");
    std::uint32_t size = 0;
    if (!b.items[6].number(size)) return false;
    const bool message =
        equal_nocase(type, "message") &&
        (equal_nocase(subtype, "rfc822") || equal_nocase(subtype, "global"));
    // The extension fields come after the type's own: the line count of a
    // text part; the envelope, body and line count of an enclosed mail.
    std::size_t extension = 7;
    if (equal_nocase(type, "text")) extension = 8;
    if (message) extension = 10;
    const Value* disposition =
        b.items.size() > extension + 1 ? &b.items[extension + 1] : nullptr;
    if (message && b.items.size() >= 9 && b.items[8].is_list() && !base64) {
      // The parts of an enclosed mail are numbered below its own section.
      const Value& inner = b.items[8];
      if (inner.items.empty()) return false;
      if (inner.items[0].is_list()) return multipart(inner, section);
      return single(inner, section + ".1");
    }
    const NameKind filename =
        disposition != nullptr && disposition->is_list() &&
                disposition->items.size() >= 2
            ? name_kind_of(disposition->items[1], "filename")
            : NameKind::none;
    switch (part_use(media_of(type, subtype), name_kind_of(params, "name"),
                     filename)) {
      case PartUse::cms:
        return add(section, base64, qp, false, size);
      case PartUse::enclosed:
        return add(section, base64, qp, true, size);
      case PartUse::skip:
        break;
    }
    return true;
  }

  bool add(const std::string& section, bool base64, bool qp, bool enclosed,
           std::uint64_t size) {
    if (out_.size() >= max_parts) return false;
    out_.push_back(PartToFetch{section, base64, qp, enclosed, size});
    return true;
  }

 public:
  bool too_deep() const { return too_deep_; }

 private:
  std::vector<PartToFetch>& out_;
  std::size_t depth_ = 0;  // multiparts open
  bool too_deep_ = false;
};

}  // namespace

bool plan_parts(const Value& body, std::vector<PartToFetch>& out,
                bool* too_deep) {
  Planner planner(out);
  const bool ok = planner.body(body, "");
  if (too_deep != nullptr) *too_deep = planner.too_deep();
  return ok;
}

}  // namespace recipscan::imap
