// SPDX-License-Identifier: MIT
#include "imap/mailbox_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "imap/body_structure.h"
#include "unwrap/base64_decoder.h"
#include "unwrap/part_output.h"

namespace recipscan::imap {
namespace {

using unwrap_detail::Base64Lines;
using unwrap_detail::PartOutput;

constexpr std::string_view header_fields =
    "HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)";
// Prefixed to the fields fetched so that the unwrapper takes them for a
// mail's header, whichever of them the message has.
constexpr std::string_view header_lead = "MIME-Version: 1.0\r\n";

// The number of an untagged FETCH response that did not parse: "* N FETCH".
bool fetch_number(std::string_view bytes, std::uint32_t& number) {
  if (!bytes.starts_with("* ")) return false;
  bytes.remove_prefix(2);
  const char* end = bytes.data() + bytes.size();
  const auto [stop, ec] = std::from_chars(bytes.data(), end, number);
  return ec == std::errc() &&
         std::string_view(stop, static_cast<std::size_t>(end - stop))
             .starts_with(" FETCH ");
}

// HeaderForward passes what the unwrapper makes of a message's header
// fields to the session; the message's end is the reader's to give, after
// its parts.
class HeaderForward final : public UnwrapListener {
 public:
  explicit HeaderForward(UnwrapListener& session) : session_(session) {}
  void kind(InputKind kind, FileType what) override {
    session_.kind(kind, what);
  }
  void message_begin(std::uint32_t number) override {
    session_.message_begin(number);
  }
  void header(HeaderField field, std::string_view value) override {
    session_.header(field, value);
  }
  void enclosed_begin() override {}
  void enclosed_header(HeaderField /*field*/,
                       std::string_view /*value*/) override {}
  void part_begin() override {}
  void part_data(const std::uint8_t* /*data*/, std::size_t /*size*/) override {}
  void part_end(PartDamage /*damage*/) override {}
  void message_end() override {}

 private:
  UnwrapListener& session_;
};

// EnclosedForward passes the parts of a mail enclosed in a message (an
// attached .eml) to the session, as parts of the message.
class EnclosedForward final : public UnwrapListener {
 public:
  explicit EnclosedForward(UnwrapListener& session) : session_(session) {}
  void kind(InputKind /*kind*/, FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(HeaderField /*field*/, std::string_view /*value*/) override {}
  void enclosed_begin() override {}
  void enclosed_header(HeaderField /*field*/,
                       std::string_view /*value*/) override {}
  void part_begin() override { session_.part_begin(); }
  void part_data(const std::uint8_t* data, std::size_t size) override {
    session_.part_data(data, size);
  }
  void part_end(PartDamage damage) override { session_.part_end(damage); }
  void message_end() override {}

 private:
  UnwrapListener& session_;
};

struct PartState {
  PartToFetch plan;
  std::string first;  // the first window, fetched ahead
  bool have_first = false;
};

struct Entry {
  std::uint32_t number = 0;
  std::uint32_t uid = 0;
  bool has_uid = false;
  std::string header;
  std::vector<PartState> parts;
  std::string error;
};

// within_window reports whether |data|, the answer to a fetch of |asked|
// bytes, is no longer; else |error| says so. A longer answer is not what was
// asked for, and is not kept: what a batch holds stays bounded.
bool within_window(const std::string& data, std::size_t asked,
                   std::string& error) {
  if (data.size() <= asked) return true;
  error = "the server answered a fetch of " + std::to_string(asked) +
          " bytes with " + std::to_string(data.size());
  return false;
}

std::string window_item(const std::string& section, std::size_t offset,
                        std::size_t length) {
  return "BODY.PEEK[" + section + "]<" + std::to_string(offset) + "." +
         std::to_string(length) + ">";
}

std::string window_name(const std::string& section, std::size_t offset) {
  return "BODY[" + section + "]<" + std::to_string(offset) + ">";
}

class Reader {
 public:
  Reader(Client& client, UnwrapListener& session, PartWatch& watch,
         MailboxObserver& observer)
      : client_(client),
        session_(session),
        watch_(watch),
        observer_(observer),
        header_forward_(session),
        enclosed_forward_(session),
        header_unwrapper_(header_forward_),
        enclosed_unwrapper_(enclosed_forward_),
        out_(&Reader::deliver, this) {}

  bool read(const MailboxInfo& info, std::string& error) {
    for (std::uint32_t first = 1; first != 0 && first <= info.exists;
         first += batch_messages) {
      const std::uint32_t last =
          std::min(info.exists, first + (batch_messages - 1));
      if (!batch(first, last, error)) return false;
    }
    return true;
  }

 private:
  // Where decoded bytes of the part being read go.
  enum class Sink : std::uint8_t { session, enclosed };

  static void deliver(void* context, const std::uint8_t* data,
                      std::size_t size) {
    auto* self = static_cast<Reader*>(context);
    switch (self->sink_) {
      case Sink::session:
        self->session_.part_data(data, size);
        break;
      case Sink::enclosed:
        self->enclosed_unwrapper_.consume(data, size);
        break;
    }
  }

  bool batch(std::uint32_t first, std::uint32_t last, std::string& error) {
    std::vector<Entry> entries;
    std::string tag;
    const std::string command =
        "FETCH " + std::to_string(first) + ":" + std::to_string(last) +
        " (UID BODYSTRUCTURE BODY.PEEK[" + std::string(header_fields) + "])";
    if (!client_.send(command, tag, error)) return false;
    const std::string header_name = "BODY[" + std::string(header_fields) + "]";
    const bool ok = client_.await(
        tag,
        [&](const Response& r, bool parsed, std::string_view bytes,
            const std::string& why) {
          Entry entry;
          if (!parsed) {
            if (!fetch_number(bytes, entry.number)) return true;
            entry.error = "the server's response could not be read: " + why;
            entries.push_back(std::move(entry));
            return true;
          }
          if (r.values.size() != 3 || !r.values[1].is_atom("FETCH") ||
              !r.values[0].number(entry.number)) {
            return true;
          }
          const Value& items = r.values[2];
          const Value* uid = fetch_item(items, "UID");
          entry.has_uid = uid != nullptr && uid->number(entry.uid);
          const Value* header = fetch_item(items, header_name);
          if (header != nullptr) {
            entry.header = header->string();
            // More than any header field shown can use; what is cut is
            // given back, or a batch would hold every header whole.
            if (entry.header.size() > max_header) {
              entry.header.resize(max_header);
              entry.header.shrink_to_fit();
            }
          }
          const Value* body = fetch_item(items, "BODYSTRUCTURE");
          std::vector<PartToFetch> parts;
          if (!entry.has_uid) {
            entry.error = "the server gave no UID";
          } else if (body == nullptr || !plan_parts(*body, parts)) {
            entry.error = "the server's BODYSTRUCTURE could not be read";
          }
          for (PartToFetch& part : parts) {
            entry.parts.push_back(PartState{std::move(part), {}, false});
          }
          entries.push_back(std::move(entry));
          return true;
        },
        error);
    if (!ok) return false;
    std::sort(
        entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.number < b.number; });
    if (!first_windows(entries, error)) return false;
    for (Entry& entry : entries) {
      if (!entry.error.empty()) {
        observer_.message_failed(entry.number, entry.has_uid ? entry.uid : 0,
                                 entry.error);
        continue;
      }
      if (!message(entry, error)) return false;
    }
    return true;
  }

  // first_windows fetches the first window of every part of |entries|,
  // one pipelined command per message.
  bool first_windows(std::vector<Entry>& entries, std::string& error) {
    std::vector<std::pair<std::string, Entry*>> sent;
    std::size_t ahead = 0;
    for (Entry& entry : entries) {
      if (!entry.error.empty() || entry.parts.empty()) continue;
      ahead += entry.parts.size();
      if (ahead > max_parts_ahead) break;
      std::string items;
      for (const PartState& part : entry.parts) {
        if (!items.empty()) items += ' ';
        items += window_item(part.plan.section, 0, first_window);
      }
      std::string tag;
      if (!client_.send(
              "UID FETCH " + std::to_string(entry.uid) + " (" + items + ")",
              tag, error)) {
        return false;
      }
      sent.emplace_back(std::move(tag), &entry);
    }
    for (const auto& sent_command : sent) {
      const std::string& tag = sent_command.first;
      Entry* entry = sent_command.second;
      const bool ok = client_.await(
          tag,
          [&](const Response& r, bool parsed, std::string_view /*bytes*/,
              std::string& /*why*/) {
            if (!parsed || r.values.size() != 3 ||
                !r.values[1].is_atom("FETCH")) {
              return true;
            }
            std::uint32_t uid = 0;
            const Value* uid_value = fetch_item(r.values[2], "UID");
            if (uid_value == nullptr || !uid_value->number(uid) ||
                uid != entry->uid) {
              return true;
            }
            for (PartState& part : entry->parts) {
              const Value* data =
                  fetch_item(r.values[2], window_name(part.plan.section, 0));
              if (data == nullptr) continue;
              std::string text = data->string();
              if (!within_window(text, first_window, entry->error)) return true;
              part.first = std::move(text);
              part.have_first = true;
            }
            return true;
          },
          error);
      if (!ok) return false;
    }
    return true;
  }

  bool message(Entry& entry, std::string& error) {
    observer_.message(entry.number, entry.uid);
    std::string header(header_lead);
    header += entry.header;
    if (!header.ends_with("\r\n\r\n")) header += "\r\n";
    header_unwrapper_.consume(
        reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    header_unwrapper_.finish();
    for (PartState& part : entry.parts) {
      if (!read_part(entry.uid, part, error)) {
        session_.message_end();
        return false;
      }
    }
    session_.message_end();
    return true;
  }

  // read_part passes the part to the session, fetching windows of it until
  // its recipients are all in hand, or to its end.
  bool read_part(std::uint32_t uid, PartState& part, std::string& error) {
    const bool enclosed = part.plan.enclosed;
    base64_.reset(false);
    sink_ = enclosed ? Sink::enclosed : Sink::session;
    if (!enclosed) {
      watch_.part_begin();
      session_.part_begin();
    }
    std::size_t offset = 0;
    std::size_t window = first_window;
    bool stopped = false;  // every recipient came before the part's end
    while (true) {
      std::string data;
      bool answered = true;
      if (part.have_first) {
        part.have_first = false;
        data = std::move(part.first);
      } else if (!fetch(uid, part.plan.section, offset, window, data, answered,
                        error)) {
        return false;
      }
      if (std::string why; !answered || !within_window(data, window, why)) {
        // Not the bytes asked for, or none (a server that names the section
        // otherwise than asked: Cyrus cuts a long one): the part is not read
        // on, and says so.
        out_.flush();
        if (enclosed) {
          enclosed_unwrapper_.finish();
        } else {
          session_.part_end(PartDamage{false, true});
        }
        return true;
      }
      offset += data.size();
      const bool at_end = data.size() < window || offset >= part.plan.size;
      decode(data, part.plan.base64);
      if (at_end && part.plan.base64) base64_.finish(out_);
      out_.flush();
      if (at_end) break;
      if (!enclosed && watch_.recipients_done()) {
        stopped = true;
        break;
      }
      window = std::min(window * 2, max_window);
    }
    if (enclosed) {
      enclosed_unwrapper_.finish();
    } else {
      session_.part_end(PartDamage{!stopped && base64_.damaged(), false});
    }
    return true;
  }

  // decode hands |text|, in the part's transfer encoding, to out_, as the
  // mail reader does: base64 line by line, anything else as it is.
  void decode(const std::string& text, bool base64) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t size = text.size();
    if (!base64) {
      if (size > 0) out_.put(p, size);
      return;
    }
    while (size > 0) {
      const auto* lf =
          static_cast<const std::uint8_t*>(std::memchr(p, '\n', size));
      const std::size_t n =
          lf == nullptr ? size : static_cast<std::size_t>(lf - p);
      base64_.feed(p, n, lf != nullptr, out_);
      const std::size_t step = lf == nullptr ? n : n + 1;
      p += step;
      size -= step;
    }
  }

  // fetch sets |answered| to whether the server's answer held the window.
  bool fetch(std::uint32_t uid, const std::string& section, std::size_t offset,
             std::size_t length, std::string& data, bool& answered,
             std::string& error) {
    answered = false;
    std::string tag;
    if (!client_.send("UID FETCH " + std::to_string(uid) + " (" +
                          window_item(section, offset, length) + ")",
                      tag, error)) {
      return false;
    }
    const std::string name = window_name(section, offset);
    return client_.await(
        tag,
        [&](const Response& r, bool parsed, std::string_view /*bytes*/,
            std::string& /*why*/) {
          if (!parsed || r.values.size() != 3 ||
              !r.values[1].is_atom("FETCH")) {
            return true;
          }
          const Value* value = fetch_item(r.values[2], name);
          if (value != nullptr) {
            data = value->string();
            answered = true;
          }
          return true;
        },
        error);
  }

  Client& client_;
  UnwrapListener& session_;
  PartWatch& watch_;
  MailboxObserver& observer_;
  HeaderForward header_forward_;
  EnclosedForward enclosed_forward_;
  Unwrapper header_unwrapper_;
  Unwrapper enclosed_unwrapper_;
  PartOutput out_;
  Base64Lines base64_;
  Sink sink_ = Sink::session;
};

}  // namespace

bool read_mailbox(Client& client, const MailboxInfo& info,
                  UnwrapListener& session, PartWatch& watch,
                  MailboxObserver& observer, std::string& error) {
  // The Reader holds two unwrappers: on the heap, not the stack.
  auto reader = std::make_unique<Reader>(client, session, watch, observer);
  return reader->read(info, error);
}

}  // namespace recipscan::imap
