// SPDX-License-Identifier: MIT
#include "imap/mailbox_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "imap/body_structure.h"
#include "imap/fetch_batch.h"
#include "unwrap/base64_decoder.h"
#include "unwrap/part_output.h"
#include "unwrap/qp_decoder.h"

namespace recipscan::imap {
namespace {

using unwrap_detail::Base64Lines;
using unwrap_detail::PartOutput;

constexpr std::string_view header_fields =
    "HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)";
constexpr std::string_view header_name =
    "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)]";
// Prefixed to the fields fetched so that the unwrapper takes them for a
// mail's header, whichever of them the message has.
constexpr std::string_view header_lead = "MIME-Version: 1.0\r\n";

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
         MailboxObserver& observer, bool all_headers)
      : all_(all_headers),
        client_(client),
        session_(session),
        watch_(watch),
        observer_(observer),
        header_forward_(session),
        enclosed_forward_(session),
        header_unwrapper_(header_forward_),
        enclosed_unwrapper_(enclosed_forward_),
        out_(&Reader::deliver, this) {}

  bool read(const MailboxInfo& info, std::string& error) {
    const bool ok = read_batches(info, error);
    // A mailbox given up on may leave commands in flight: their answers
    // are not the next mailbox's.
    requested_.clear();
    client_.settle();
    return ok;
  }

 private:
  bool read_batches(const MailboxInfo& info, std::string& error) {
    exists_ = info.exists;
    // Two batches' structures are asked for ahead of the one being read,
    // so that the server always has one on its way.
    if (!request(0, error)) return false;
    if (requested_.empty()) return true;  // an empty mailbox
    if (!request(1, error) || !await_next(error)) return false;
    for (std::uint64_t k = 0;; ++k) {
      FetchBatch& current = batches_[k % batches_.size()];
      Group group;
      if (!ask_group(current, 0, group, error) || !request(k + 2, error) ||
          !await_group(current, group, error)) {
        return false;
      }
      // A next batch the server did not answer ends the mailbox, after the
      // messages of this one.
      const bool more = !requested_.empty();
      std::string next_error;
      if (more) await_next(next_error);
      if (!deliver_batch(current, error)) return false;
      if (!next_error.empty()) {
        error = std::move(next_error);
        return false;
      }
      if (!more) return true;
    }
  }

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

  // The fetches of a group of messages: their header fields in one
  // command, the first windows of their parts in one command each.
  struct Group {
    std::string header_tag;  // empty: no header fields asked for
    std::vector<std::pair<std::string, BatchMessage*>> windows;
    std::size_t header_bytes = 0;  // header fields held
    BatchMessage* lead = nullptr;  // the message the group is for
  };

  // request asks for the structures of the batch |k| (from 0), if the
  // mailbox has it.
  bool request(std::uint64_t k, std::string& error) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!batch_range(exists_, k * batch_messages + 1, first, last)) {
      return true;
    }
    FetchBatch& batch = batches_[k % batches_.size()];
    batch.begin(first, last);
    std::string tag;
    if (!client_.send(batch.structure_command(), tag, error)) return false;
    requested_.push_back(Requested{&batch, std::move(tag)});
    return true;
  }

  // await_next reads the rest of the answer to the first batch asked for.
  bool await_next(std::string& error) {
    const Requested next = requested_.front();
    const bool ok = client_.await(
        next.tag,
        [this](const Response& r, bool parsed, std::string_view bytes,
               const std::string& why) {
          route(r, parsed, bytes, why);
          return true;
        },
        error);
    requested_.pop_front();
    return ok && next.batch->finish(error);
  }

  // route gives an untagged response to the batch whose structures are on
  // their way that it is for, if any: a server may mix its answers to
  // pipelined commands, and finish them in any order.
  void route(const Response& r, bool parsed, std::string_view bytes,
             const std::string& why) {
    for (const Requested& requested : requested_) {
      requested.batch->take(r, parsed, bytes, why);
    }
  }

  bool wants_header(const BatchMessage& m) const {
    return m.error.empty() && !m.deferred && !m.has_header && !m.header_asked &&
           (all_ || !m.parts.empty() || m.too_deep);
  }
  static bool wants_windows(const BatchMessage& m) {
    return m.error.empty() && !m.deferred && !m.windows_asked &&
           !m.parts.empty();
  }

  // ask_group asks for the header fields and first windows of the messages
  // of |batch| from the index |from| on that want them, as many as the
  // bounds on what is fetched ahead allow, and at least the first.
  bool ask_group(FetchBatch& batch, std::size_t from, Group& group,
                 std::string& error) {
    std::vector<BatchMessage>& messages = batch.messages();
    std::vector<std::uint32_t> header_uids;
    std::size_t parts_ahead = 0;
    for (std::size_t i = from; i < messages.size(); ++i) {
      BatchMessage& m = messages[i];
      const bool header = wants_header(m);
      const bool windows = wants_windows(m);
      if (!header && !windows) continue;
      if (i != from && (header_uids.size() >= max_group_messages ||
                        group.windows.size() >= max_group_messages ||
                        parts_ahead + m.parts.size() > max_parts_ahead)) {
        break;
      }
      if (group.lead == nullptr) group.lead = &m;
      if (header) {
        m.header_asked = true;
        header_uids.push_back(m.uid);
      }
      if (windows) {
        m.windows_asked = true;
        parts_ahead += m.parts.size();
        group.windows.emplace_back(std::string(), &m);
      }
    }
    if (!header_uids.empty() &&
        !client_.send("UID FETCH " + uid_set(std::move(header_uids)) +
                          " (UID BODY.PEEK[" + std::string(header_fields) +
                          "])",
                      group.header_tag, error)) {
      return false;
    }
    for (auto& [tag, m] : group.windows) {
      std::string items;
      for (const PartState& part : m->parts) {
        if (!items.empty()) items += ' ';
        items += window_item(part.plan.section, 0, first_window);
      }
      if (!client_.send(
              "UID FETCH " + std::to_string(m->uid) + " (UID " + items + ")",
              tag, error)) {
        return false;
      }
    }
    return true;
  }

  // take_group takes the header fields and first windows in |r| for the
  // message of |batch| whose UID it names, if they were asked for.
  static void take_group(FetchBatch& batch, Group& group, const Response& r) {
    std::uint32_t uid = 0;
    if (!fetch_uid(r, uid)) return;
    BatchMessage* m = batch.find(uid);
    if (m == nullptr) return;  // not a message asked for
    const Value& items = r.values[2];
    const Value* header = fetch_item(items, header_name);
    if (header != nullptr && m->header_asked && !m->has_header) {
      // Past the bound on header fields held, a header is dropped and
      // asked for again when its message's turn comes; the first
      // message's is always kept, so that reading goes on.
      if (group.header_bytes >= max_headers_ahead && m != group.lead) {
        m->header_asked = false;
      } else {
        m->header = header->string();
        // More than any header field shown can use; what is cut is given
        // back, or the group would hold every header whole.
        if (m->header.size() > max_header) {
          m->header.resize(max_header);
          m->header.shrink_to_fit();
        }
        group.header_bytes += m->header.size();
        m->has_header = true;
      }
    }
    if (!m->windows_asked) return;
    for (PartState& part : m->parts) {
      const Value* data = fetch_item(items, window_name(part.plan.section, 0));
      if (data == nullptr || part.have_first || !m->error.empty()) continue;
      std::string text = data->string();
      if (!within_window(text, first_window, m->error)) return;
      part.first = std::move(text);
      part.have_first = true;
    }
  }

  // await_group reads the answers to |group|'s fetches; the structures
  // of the batches asked for ahead may come among them.
  bool await_group(FetchBatch& batch, Group& group, std::string& error) {
    const Client::Untagged untagged =
        [this, &batch, &group](const Response& r, bool parsed,
                               std::string_view bytes, const std::string& why) {
          route(r, parsed, bytes, why);
          if (parsed) take_group(batch, group, r);
          return true;
        };
    if (!group.header_tag.empty()) {
      if (!client_.await(group.header_tag, untagged, error)) return false;
      // A header asked for that did not come is the server's fault.
      for (BatchMessage& m : batch.messages()) {
        if (m.header_asked && !m.has_header && m.error.empty()) {
          m.error = "the server did not send its header fields";
        }
        m.header_asked = false;
      }
    }
    for (const auto& sent : group.windows) {
      if (!client_.await(sent.first, untagged, error)) return false;
    }
    return true;
  }

  // replan fetches the BODYSTRUCTURE of the deferred message |m| again.
  bool replan(BatchMessage& m, std::string& error) {
    std::string tag;
    if (!client_.send(
            "UID FETCH " + std::to_string(m.uid) + " (UID BODYSTRUCTURE)", tag,
            error)) {
      return false;
    }
    bool planned = false;
    const bool ok = client_.await(
        tag,
        [&](const Response& r, bool parsed, std::string_view bytes,
            const std::string& why) {
          route(r, parsed, bytes, why);
          std::uint32_t uid = 0;
          if (planned || !parsed || !fetch_uid(r, uid) || uid != m.uid) {
            return true;
          }
          const Value* body = fetch_item(r.values[2], "BODYSTRUCTURE");
          if (body == nullptr) return true;
          FetchBatch::plan(m, body);
          planned = true;
          return true;
        },
        error);
    if (!ok) return false;
    if (!planned) FetchBatch::plan(m, nullptr);
    return true;
  }

  // deliver_batch passes the messages of |batch| to the session in order,
  // fetching what was not fetched ahead as their turn comes.
  bool deliver_batch(FetchBatch& batch, std::string& error) {
    std::vector<BatchMessage>& messages = batch.messages();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      BatchMessage& m = messages[i];
      if (m.error.empty() && m.deferred && !replan(m, error)) return false;
      if (wants_header(m) || wants_windows(m)) {
        Group group;
        if (!ask_group(batch, i, group, error) ||
            !await_group(batch, group, error)) {
          return false;
        }
      }
      if (!m.error.empty()) {
        observer_.message_failed(m.number, m.uid, m.error);
      } else if (!message(m, error)) {
        return false;
      }
      // What the message held is given back now, not with the batch.
      m.parts = std::vector<PartState>();
      m.header = std::string();
    }
    return true;
  }

  bool message(BatchMessage& entry, std::string& error) {
    observer_.message(entry.number, entry.uid);
    std::string header(header_lead);
    header += entry.header;
    if (!header.ends_with("\r\n\r\n")) header += "\r\n";
    header_unwrapper_.consume(
        reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    header_unwrapper_.finish();
    // As the mail reader, which passes over what it cannot keep and says so.
    if (entry.too_deep) session_.unread(Unread::too_deep);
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
    qp_.reset();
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
      bool found = true;
      if (part.have_first) {
        part.have_first = false;
        data = std::move(part.first);
      } else if (!fetch(uid, part.plan.section, offset, window, data, found,
                        error)) {
        return false;
      }
      if (std::string why; !found || !within_window(data, window, why)) {
        // Not the bytes asked for, or none: the part is not read on, and
        // says so, rather than pass for read to its end.
        out_.flush();
        if (enclosed) {
          enclosed_unwrapper_.finish();
          // The enclosed mail's parts are its own; that it was not read to
          // its end is the message's, as a part cut short.
          session_.part_begin();
        }
        session_.part_end(PartDamage{false, true});
        return true;
      }
      offset += data.size();
      const bool at_end = data.size() < window || offset >= part.plan.size;
      decode(data, part.plan);
      if (at_end && part.plan.base64) base64_.finish(out_);
      if (at_end && part.plan.quoted_printable) qp_.finish(out_);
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
  // mail reader does: base64 and quoted-printable line by line, anything
  // else as it is.
  void decode(const std::string& text, const PartToFetch& plan) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t size = text.size();
    if (!plan.base64 && !plan.quoted_printable) {
      if (size > 0) out_.put(p, size);
      return;
    }
    while (size > 0) {
      const auto* lf =
          static_cast<const std::uint8_t*>(std::memchr(p, '\n', size));
      const std::size_t n =
          lf == nullptr ? size : static_cast<std::size_t>(lf - p);
      if (plan.base64) {
        base64_.feed(p, n, lf != nullptr, out_);
      } else {
        qp_.feed(p, n, lf != nullptr, out_);
      }
      const std::size_t step = lf == nullptr ? n : n + 1;
      p += step;
      size -= step;
    }
  }

  // fetch fetches a window of the part |section| of the message |uid|;
  // |found| says whether the server sent it, for that message.
  bool fetch(std::uint32_t uid, const std::string& section, std::size_t offset,
             std::size_t length, std::string& data, bool& found,
             std::string& error) {
    std::string tag;
    if (!client_.send("UID FETCH " + std::to_string(uid) + " (UID " +
                          window_item(section, offset, length) + ")",
                      tag, error)) {
      return false;
    }
    const std::string name = window_name(section, offset);
    found = false;
    return client_.await(
        tag,
        [&](const Response& r, bool parsed, std::string_view bytes,
            const std::string& why) {
          route(r, parsed, bytes, why);
          std::uint32_t got = 0;
          if (found || !parsed || !fetch_uid(r, got) || got != uid) {
            return true;
          }
          const Value* value = fetch_item(r.values[2], name);
          if (value == nullptr) return true;
          data = value->string();
          found = true;
          return true;
        },
        error);
  }

  // Every message's header fields are fetched, not only those of messages
  // with a part to read.
  bool all_;
  std::uint32_t exists_ = 0;
  // The batch being read and two ahead, batch k in batches_[k % 3].
  std::array<FetchBatch, 3> batches_;
  // The batches whose structures are on their way, in the order asked.
  struct Requested {
    FetchBatch* batch;
    std::string tag;
  };
  std::deque<Requested> requested_;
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
  unwrap_detail::QuotedPrintable qp_;
  Sink sink_ = Sink::session;
};

}  // namespace

bool read_mailbox(Client& client, const MailboxInfo& info,
                  UnwrapListener& session, PartWatch& watch,
                  MailboxObserver& observer, bool all_headers,
                  std::string& error) {
  // The Reader holds two unwrappers: on the heap, not the stack.
  auto reader =
      std::make_unique<Reader>(client, session, watch, observer, all_headers);
  return reader->read(info, error);
}

}  // namespace recipscan::imap
