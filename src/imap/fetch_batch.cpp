// SPDX-License-Identifier: MIT
#include "imap/fetch_batch.h"

#include <algorithm>
#include <charconv>

namespace recipscan::imap {

// Counts only an untagged response of three values whose second is the atom FETCH, as in "* 12
// FETCH (...)"; a UID of 0 is rejected.
bool fetch_uid(const Response& r, std::uint32_t& uid) {
  if (r.type != Response::Type::untagged || r.values.size() != 3 ||
      !r.values[1].is_atom("FETCH")) {
    return false;
  }
  const Value* value = fetch_item(r.values[2], "UID");
  return value != nullptr && value->number(uid) && uid != 0;
}

bool fetch_number(std::string_view bytes, std::uint32_t& number) {
  // from_chars takes digits only: "* 7 FETCH (" gives 7, while "* 7 EXISTS", a sign, or a number
  // past 32 bits fails.
  if (!bytes.starts_with("* ")) return false;
  bytes.remove_prefix(2);
  const char* end = bytes.data() + bytes.size();
  const auto [stop, ec] = std::from_chars(bytes.data(), end, number);
  return ec == std::errc() &&
         std::string_view(stop, static_cast<std::size_t>(end - stop))
             .starts_with(" FETCH ");
}

bool batch_range(std::uint32_t exists, std::uint64_t from, std::uint32_t& first,
                 std::uint32_t& last) {
  // |from| is 64-bit, so from + batch_messages - 1 cannot wrap: exists 2500 and from 2001 give
  // 2001 to 2500, while from 3000 is false.
  if (from == 0 || from > exists) return false;
  first = static_cast<std::uint32_t>(from);
  last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(exists, from + batch_messages - 1));
  return true;
}

std::string uid_set(std::vector<std::uint32_t> uids) {
  // Sorting puts runs side by side; duplicates differ by 0 and join their run: {9, 3, 4, 5, 5}
  // gives "3:5,9". An empty list gives an empty string.
  std::sort(uids.begin(), uids.end());
  std::string out;
  std::size_t i = 0;
  while (i < uids.size()) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] - uids[j] <= 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (uids[j] != uids[i]) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

void FetchBatch::begin(std::uint32_t first, std::uint32_t last) {
  first_ = first;
  last_ = last;
  parts_ = 0;
  messages_.clear();
  // |first| must not exceed |last|; counting in size_t keeps last - first + 1 from wrapping when
  // |last| is the largest 32-bit number.
  messages_.resize(std::size_t{last} - first + 1);
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    messages_[i].number = first + static_cast<std::uint32_t>(i);
  }
  // by_uid_ is filled only by finish, so find before finish finds nothing.
  by_uid_.clear();
}

std::string FetchBatch::structure_command() const {
  return "FETCH " + std::to_string(first_) + ":" + std::to_string(last_) +
         " (UID BODYSTRUCTURE)";
}

void FetchBatch::take(const Response& r, bool parsed, std::string_view bytes,
                      std::string_view why) {
  std::uint32_t number = 0;
  if (!parsed) {
    // An unreadable response fails its message, only the first time and only if it names a number
    // in the batch; anything else is dropped.
    if (!fetch_number(bytes, number) || number < first_ || number > last_) {
      return;
    }
    BatchMessage& m = messages_[number - first_];
    if (m.answered) return;
    m.answered = true;
    m.error = "the server's response could not be read: ";
    m.error += why;
    return;
  }
  if (r.values.size() != 3 || !r.values[1].is_atom("FETCH") ||
      !r.values[0].number(number) || number < first_ || number > last_) {
    return;  // not about the batch: an update, or for another command
  }
  BatchMessage& m = messages_[number - first_];
  m.answered = true;
  // A failed message stays failed; later responses only mark it answered.
  if (!m.error.empty()) return;
  // The items of a message may come in more than one response.
  const Value& items = r.values[2];
  if (const Value* value = fetch_item(items, "UID")) {
    std::uint32_t uid = 0;
    // A UID that differs from one already given for this message fails it.
    if (!value->number(uid) || uid == 0 || (m.uid != 0 && m.uid != uid)) {
      m.error = "the server gave it no valid UID";
      return;
    }
    m.uid = uid;
  }
  const Value* body = fetch_item(items, "BODYSTRUCTURE");
  // Planned at most once: a repeated BODYSTRUCTURE for a planned or deferred message is ignored.
  if (body == nullptr || m.planned || m.deferred) return;
  std::vector<PartToFetch> parts;
  if (!plan_parts(*body, parts, &m.too_deep)) {
    m.error = "the server's BODYSTRUCTURE could not be read";
    return;
  }
  // Counted over the whole batch; a message that would pass the budget is deferred whole: with
  // 4000 planned, one of 100 parts is deferred while a later one of 96 still fits.
  if (parts_ + parts.size() > max_batch_parts) {
    m.deferred = true;
    return;
  }
  parts_ += parts.size();
  m.planned = true;
  m.parts.reserve(parts.size());
  for (PartToFetch& part : parts) {
    m.parts.push_back(PartState{std::move(part), {}, false});
  }
}

bool FetchBatch::finish(std::string& error) {
  bool any = false;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    BatchMessage& m = messages_[i];
    any = any || m.answered;
    if (!m.error.empty()) continue;
    if (!m.answered) {
      m.error = "the server announced it but did not send it";
    } else if (m.uid == 0) {
      m.error = "the server gave no UID";
    } else if (!m.planned && !m.deferred) {
      m.error = "the server's BODYSTRUCTURE could not be read";
    } else {
      by_uid_.emplace_back(m.uid, i);
    }
  }
  // Only a batch with no message answered fails whole; otherwise failures stay on their messages.
  if (!any) {
    error = "the server announced messages " + std::to_string(first_) + " to " +
            std::to_string(last_) + " but sent none of them";
    return false;
  }
  // Two messages with one UID: an answer by UID could be either's.
  std::sort(by_uid_.begin(), by_uid_.end());
  std::vector<std::pair<std::uint32_t, std::size_t>> unique;
  unique.reserve(by_uid_.size());
  // Equal UIDs sit side by side after the sort, and every message of such a run fails: UIDs 5, 7,
  // 7, 9 keep only 5 and 9.
  for (std::size_t i = 0; i < by_uid_.size(); ++i) {
    const bool twin =
        (i > 0 && by_uid_[i - 1].first == by_uid_[i].first) ||
        (i + 1 < by_uid_.size() && by_uid_[i + 1].first == by_uid_[i].first);
    if (twin) {
      BatchMessage& m = messages_[by_uid_[i].second];
      m.error = "the server gave its UID to another message too";
      m.parts.clear();
    } else {
      unique.push_back(by_uid_[i]);
    }
  }
  by_uid_ = std::move(unique);
  return true;
}

// The parts planned here are not added to parts_: the budget applies only in take.
void FetchBatch::plan(BatchMessage& m, const Value* body) {
  std::vector<PartToFetch> parts;
  if (body == nullptr || !plan_parts(*body, parts, &m.too_deep)) {
    m.error = "the server's BODYSTRUCTURE could not be read";
    return;
  }
  m.deferred = false;
  m.planned = true;
  m.parts.reserve(parts.size());
  for (PartToFetch& part : parts) {
    m.parts.push_back(PartState{std::move(part), {}, false});
  }
}

BatchMessage* FetchBatch::find(std::uint32_t uid) {
  // Binary search on the UID; a message found that has failed since finish still gives nullptr.
  const auto it =
      std::lower_bound(by_uid_.begin(), by_uid_.end(), uid,
                       [](const std::pair<std::uint32_t, std::size_t>& entry,
                          std::uint32_t key) { return entry.first < key; });
  if (it == by_uid_.end() || it->first != uid) return nullptr;
  BatchMessage& m = messages_[it->second];
  return m.error.empty() ? &m : nullptr;
}

}  // namespace recipscan::imap
