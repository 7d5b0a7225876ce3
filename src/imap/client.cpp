// SPDX-License-Identifier: MIT
#include "imap/client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace recipscan::imap {

bool Client::open(const Url& url, const Credentials& credentials,
                  std::string& error) {
  // The test hook RECIPSCAN_IMAP_TEST_COMMAND_SECONDS shortens the time a
  // command's answer may take. Read before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* text = std::getenv("RECIPSCAN_IMAP_TEST_COMMAND_SECONDS")) {
    // Values outside 1 to 3600, and any text that atoi reads as 0, leave the default of
    // default_command_seconds.
    const int seconds = std::atoi(text);  // NOLINT(cert-err34-c)
    if (seconds > 0 && seconds <= 3600) command_seconds_ = seconds;
  }
  return connection_.open(url, credentials, error);
}

// Each double quote and backslash gets a backslash before it, so a"b becomes "a\"b" with its
// quotes.
std::string Client::quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Tags are R and a counter from 1 (R1, R2, ...). A tag joins sent_ only once its whole line is
// written. A failed write marks the connection broken, so every later send and await fails at
// once.
bool Client::send(std::string_view text, std::string& tag, std::string& error) {
  if (broken_) {
    error = "the connection was lost";
    return false;
  }
  // Written by to_chars: GCC 12 takes a short literal assigned to a string
  // here for an overlapping copy (-Wrestrict).
  std::array<char, 16> digits{};
  // A 32-bit counter has at most 10 digits, so the 16-byte buffer always holds it.
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), next_tag_++);
  tag.assign(1, 'R');
  tag.append(digits.data(), written.ptr);
  std::string line = tag;
  line += ' ';
  line += text;
  line += "\r\n";
  if (!connection_.send(line, error)) {
    broken_ = true;
    return false;
  }
  sent_.push_back(tag);
  return true;
}

namespace {

// take removes |tag| from |tags|; false if it was not there.
bool take(std::vector<std::string>& tags, std::string_view tag) {
  const auto it = std::find(tags.begin(), tags.end(), tag);
  if (it == tags.end()) return false;
  tags.erase(it);
  return true;
}

std::string refusal(std::string_view text) {
  return text.empty() ? "the server refused the command" : std::string(text);
}

}  // namespace

// Looks in done_ first, since this tag's answer may have come during an earlier await. Otherwise
// it reads one response per round until its own, under a deadline of command_seconds_ from now,
// which the connection also gets so that its polls never wait past it.
bool Client::await(const std::string& tag, const Untagged& untagged,
                   std::string& error) {
  for (auto it = done_.begin(); it != done_.end(); ++it) {
    if (it->tag != tag) continue;
    const bool ok = it->ok;
    if (!ok) error = refusal(it->text);
    done_.erase(it);
    return ok;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(command_seconds_);
  connection_.set_deadline(deadline, command_seconds_);
  while (true) {
    if (broken_) {
      error = "the connection was lost";
      return false;
    }
    // Checked every round as well, because responses that keep arriving never make the
    // connection's wait run out.
    if (Clock::now() >= deadline) {
      broken_ = true;
      error = "the server's answer to a command went on for more than " +
              std::to_string(command_seconds_) + " s";
      return false;
    }
    // Each round frames one whole response: receive feeds buffered and newly read bytes to the
    // framer until it is complete or fails.
    framer_.next();
    if (!connection_.receive(framer_, error)) {
      broken_ = true;
      return false;
    }
    const std::string_view bytes = framer_.response();
    Response response;
    std::string why;
    const bool parsed = parse_response(bytes, response, why);
    if (!parsed) {
      // A tagged response cannot be told from the rest: the exchange is
      // lost. An untagged one spoils only its message.
      if (bytes.starts_with("* ")) {
        // The handler gets the unparsed bytes with parsed false. Only its refusal fails the await,
        // with the reason it wrote into why.
        if (untagged && !untagged(response, false, bytes, why)) {
          error = why;
          return false;
        }
        continue;
      }
      broken_ = true;
      error = why;
      return false;
    }
    switch (response.type) {
      // A continuation request means part of the exchange is out of step with what was sent, so
      // the connection is given up.
      case Response::Type::continuation:
        broken_ = true;
        error = "the server asked for more of a command";
        return false;
      case Response::Type::untagged:
        if (response.status == "BYE") {
          broken_ = true;
          error =
              "the server closed the connection: " + std::string(response.text);
          return false;
        }
        if (untagged && !untagged(response, true, bytes, error)) return false;
        break;
      case Response::Type::tagged:
        if (response.tag != tag) {
          // Another command in flight, finished first: kept for its
          // await. A tag never sent is no answer to anything.
          if (take(sent_, response.tag)) {
            // Kept with its status, so that the await for that tag returns at once without
            // reading.
            done_.push_back(Done{std::string(response.tag),
                                 response.status == "OK",
                                 std::string(response.text)});
          }
          break;
        }
        // The own tag leaves sent_ whatever the status, so settle does not wait for it again.
        take(sent_, tag);
        if (response.status != "OK") {
          error = refusal(response.text);
          return false;
        }
        return true;
    }
  }
}

// Keeps only parsed LIST lines of four values whose second is a flag list. It skips mailboxes
// flagged \Noselect or \NonExistent, and takes the name from the fourth value. Passing
// max_mailboxes fails the whole command.
bool Client::list(std::vector<std::string>& names, std::string& error) {
  std::string tag;
  if (!send(R"(LIST "" "*")", tag, error)) return false;
  return await(
      tag,
      [&](const Response& r, bool parsed, std::string_view /*bytes*/,
          std::string& why) {
        if (!parsed || r.values.size() != 4 || !r.values[0].is_atom("LIST") ||
            !r.values[1].is_list()) {
          return true;
        }
        for (const Value& flag : r.values[1].items) {
          if (flag.is_atom("\\Noselect") || flag.is_atom("\\NonExistent")) {
            return true;
          }
        }
        if (names.size() >= max_mailboxes) {
          why = "the server lists more than " + std::to_string(max_mailboxes) +
                " mailboxes";
          return false;
        }
        names.push_back(r.values[3].string());
        return true;
      },
      error);
}

bool Client::examine(std::string_view name, MailboxInfo& info,
                     std::string& error) {
  std::string tag;
  if (!send("EXAMINE " + quote(name), tag, error)) return false;
  // Reset first, so a field the server does not send stays 0 rather than keeping a value from
  // another mailbox.
  info = MailboxInfo{};
  return await(
      tag,
      [&](const Response& r, bool parsed, std::string_view /*bytes*/,
          std::string& /*why*/) {
        if (!parsed) return true;
        // The code "UIDVALIDITY 1234" has the 12-character prefix cut off, and "1234" is parsed
        // through a Value.
        if (r.status == "OK" && r.code.starts_with("UIDVALIDITY ")) {
          Value v;
          v.text = r.code.substr(12);
          v.number(info.uidvalidity);
        } else if (r.values.size() == 2 && r.values[1].is_atom("EXISTS")) {
          r.values[0].number(info.exists);
        }
        return true;
      },
      error);
}

// Awaits each outstanding tag, oldest first, with no handler, so their untagged responses are
// dropped. It stops once the connection breaks, and both queues are emptied either way.
void Client::settle() {
  std::string error;
  while (!sent_.empty() && !broken_) {
    const std::string tag = sent_.front();
    await(tag, nullptr, error);
    take(sent_, tag);  // refused or not, it is answered
  }
  sent_.clear();
  done_.clear();
}

void Client::logout() {
  std::string tag;
  std::string error;
  // The LOGOUT answer is awaited only if the line went out. The untagged BYE it brings ends the
  // await with an error, which is ignored here.
  if (send("LOGOUT", tag, error)) await(tag, nullptr, error);
}

}  // namespace recipscan::imap
