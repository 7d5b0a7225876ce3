// SPDX-License-Identifier: MIT
#include "mail/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail/file_reader.h"
#include "mail/input_scanner.h"
#include "mail/mbox_split.h"
#include "mail/output.h"
#include "mail/walk.h"
#include "unwrap/msg_reader.h"
#include "unwrap/sniff.h"

namespace recipscan::mail {
namespace {

// Messages a worker keeps while waiting for its turn to print, in bytes of
// their text, before it stops and waits for its turn.
constexpr std::size_t held_bytes_cap = std::size_t{1} << 20;
// Output written in chunks of about this size.
constexpr std::size_t out_chunk = std::size_t{64} << 10;
// Distinct recipients counted exactly up to this many.
constexpr std::size_t recipients_cap = std::size_t{1} << 16;
// Finished tasks that may wait for their turn without their worker, so that
// the worker goes on while an earlier, longer task is still being read.
constexpr std::size_t parked_cap = 4096;

// A piece of work: a file, or a range of one, or a walk error to report.
// Tickets order the output: the file's place in the walk, then the range's
// place in the file.
struct Task {
  std::uint64_t file = 0;
  std::uint32_t chunk = 0;
  bool last = true;  // the file's last range
  std::shared_ptr<const std::string> path;
  bool ranged = false;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string error;  // a walk error: nothing to read

  bool after(const Task& other) const {
    return file != other.file ? file > other.file : chunk > other.chunk;
  }
};

struct TaskAfter {
  bool operator()(const Task& a, const Task& b) const { return a.after(b); }
};

// The tasks waiting for a worker, the earliest first. The walk waits while
// it is full; ranges of a split mailbox are always let in.
class TaskQueue {
 public:
  explicit TaskQueue(std::size_t capacity) : capacity_(capacity) {}

  void push(Task task, bool always) {
    std::unique_lock lock(mutex_);
    if (!always) {
      room_.wait(lock, [&] { return queue_.size() < capacity_; });
    }
    queue_.push(std::move(task));
    ready_.notify_one();
  }

  // pop takes the earliest task; false once the queue is closed and empty.
  bool pop(Task& task) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    task = queue_.top();
    queue_.pop();
    room_.notify_one();
    return true;
  }

  // close says the walk is over; workers leave once the queue is empty and
  // no worker can add ranges any more (|busy| is zero).
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::priority_queue<Task, std::vector<Task>, TaskAfter> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The totals the summary gives.
struct Totals {
  std::uint64_t files = 0;
  std::uint64_t messages = 0;
  std::uint64_t encrypted = 0;
  std::uint64_t noted = 0;  // messages with a note
  std::uint64_t listed = 0;
  std::uint64_t errors = 0;
  std::unordered_set<std::string> recipients;
  bool recipients_capped = false;
};

class Runner;

// A task read to its end that waits for its turn to be printed.
struct Parked {
  Task task;
  std::vector<Message> held;
  std::size_t held_size = 0;
  std::uint32_t messages = 0;
  std::string failure;
};

// The messages of the task a worker is on, printed when its turn comes.
class TaskOutput final : public MessageSink {
 public:
  TaskOutput(Runner& runner, const Task& task) : runner_(runner), task_(task) {}
  void message(Message& message) override;
  // flush waits for the task's turn and prints what is held.
  void flush();
  // take_turn waits for the task's turn.
  void take_turn();
  bool has_turn() const { return turn_; }
  std::size_t held_size() const { return held_size_; }
  // take_held hands over the messages held.
  std::vector<Message> take_held() {
    held_size_ = 0;
    return std::move(held_);
  }
  std::string text;  // printed output not yet written

 private:
  Runner& runner_;
  const Task& task_;
  bool turn_ = false;
  std::vector<Message> held_;
  std::size_t held_size_ = 0;
};

class Runner final : public WalkVisitor {
 public:
  Runner(const Options& options, const CertFilter& filter,
         const RunSettings& settings)
      : options_(options),
        filter_(filter),
        settings_(settings),
        jobs_(std::max(1U, options.jobs)),
        queue_(4 * std::size_t{jobs_} + 16) {}

  int run() {
    std::vector<std::thread> workers;
    if (jobs_ == 1) {
      // One worker: the walk reads each file as it finds it, with no thread
      // to start, which is most of a short run.
      solo_scanner_ = std::make_unique<InputScanner>(filter_);
    } else {
      workers.reserve(jobs_);
      for (unsigned i = 0; i < jobs_; ++i) {
        workers.emplace_back([this] { work(); });
      }
    }
    for (const std::string& path : options_.paths) {
      if (settings_.imap != nullptr && settings_.imap->has(path)) {
        read_imap(path);
      } else {
        walk({path}, *this);
      }
    }
    // The workers may still split mailboxes: the queue closes once the walk
    // is over and every task handed out so far is done.
    {
      std::unique_lock lock(turn_mutex_);
      turn_changed_.wait(lock, [&] { return head_file_ == next_file_; });
    }
    queue_.close();
    for (std::thread& worker : workers) worker.join();
    clear_progress();
    summary();
    if (std::fflush(settings_.out) != 0 || std::ferror(settings_.out) != 0) {
      write_failed_ = true;
    }
    if (write_failed_) {
      std::fputs("recipscan-mail: the output could not be written\n",
                 settings_.err);
      return status_unread;
    }
    return totals_.errors == 0 ? status_ok : status_unread;
  }

  // WalkVisitor: each file or error becomes a task, in walk order.
  void file(const std::string& path) override {
    Task task;
    task.file = next_file_++;
    task.path = std::make_shared<const std::string>(path);
    hand_on(std::move(task));
  }
  void error(const std::string& path, std::string_view what) override {
    Task task;
    task.file = next_file_++;
    task.path = std::make_shared<const std::string>(path);
    task.error = what;
    hand_on(std::move(task));
  }

  // wait_turn blocks until |task| is the one whose output goes next.
  void wait_turn(const Task& task) {
    std::unique_lock lock(turn_mutex_);
    turn_changed_.wait(lock, [&] {
      return head_file_ == task.file && head_chunk_ == task.chunk;
    });
  }

  // account counts |message| into the totals and returns whether it is to
  // be printed, giving it the filter's note where the filter kept it
  // undecided. Any worker calls it, in any order. A message is listed when
  // it is encrypted or carries a note (a reader gave up on part of it: it is
  // never dropped without a word), or with --all; --cert then picks.
  bool account(Message& message) {
    const Keep keep = filter_.decide(message, options_.only);
    const bool listed =
        (message.encrypted() || message.has_notes() || options_.all) &&
        keep.keep;
    if (listed) message.cert_note = keep.why;
    std::lock_guard lock(totals_mutex_);
    ++totals_.messages;
    if (message.encrypted()) {
      ++totals_.encrypted;
      count_recipients(message);
    }
    if (message.has_notes()) ++totals_.noted;
    if (listed) ++totals_.listed;
    return listed;
  }

  // print appends |message|, which account() let through, to |text|, and
  // writes |text| out once it is long. Only for the task whose turn it is.
  void print(std::string& text, const Task& task, Message& message) {
    append_message(text, options_.json, *task.path, base_ + message.number,
                   message);
    if (text.size() >= out_chunk) write(text);
  }

  // park keeps |task|, read to its end with |messages| messages, the ones
  // to print held in |output|, and |failure|, until its turn, so that its
  // worker can go on. It returns false if it is the task's turn already, or
  // too much is parked: then the worker waits for the turn itself.
  bool park(const Task& task, TaskOutput& output, std::uint32_t messages,
            const std::string& failure) {
    std::lock_guard lock(turn_mutex_);
    if (head_file_ == task.file && head_chunk_ == task.chunk) return false;
    const std::size_t size = output.held_size();
    if (parked_.size() >= parked_cap ||
        parked_bytes_ + size > held_bytes_cap * jobs_) {
      return false;
    }
    parked_bytes_ += size;
    Parked parked{task, output.take_held(), size, messages, failure};
    parked_.emplace(std::make_pair(task.file, task.chunk), std::move(parked));
    return true;
  }

  // done ends the task whose turn it is, then each parked task that comes
  // next: it writes the rest of their output and their errors, and hands the
  // turn on.
  void done(std::string& text, const Task& task, std::uint32_t messages,
            std::string_view error) {
    Parked next;
    bool more = finish(text, task, messages, error, next);
    while (more) {
      std::string parked_text;
      for (Message& message : next.held) print(parked_text, next.task, message);
      Parked following;
      more = finish(parked_text, next.task, next.messages, next.failure,
                    following);
      next = std::move(following);
    }
  }

 private:
  void write(std::string& text) {
    if (text.empty()) return;
    clear_progress();
    if (std::fwrite(text.data(), 1, text.size(), settings_.out) !=
        text.size()) {
      write_failed_ = true;
    }
    text.clear();
  }

  // count_recipients counts the message's distinct recipients. One cut
  // short is not counted: what is left of it names no certificate for
  // sure, and may be the start of one counted already (the page counts
  // them so too).
  void count_recipients(const Message& message) {
    for (const Record& record : message.records) {
      if (record.role != Role::recipient || record.cut) continue;
      if (totals_.recipients.size() >= recipients_cap) {
        totals_.recipients_capped = true;
        return;
      }
      std::string key = record.name;
      key += '\0';
      key += record.serial;
      totals_.recipients.insert(std::move(key));
    }
    // The other recipients too, each kind apart from the records and from
    // one another: a leading byte no record's name starts with.
    for (const Other& other : message.others) {
      if (other.cut) continue;
      if (totals_.recipients.size() >= recipients_cap) {
        totals_.recipients_capped = true;
        return;
      }
      std::string key(1, static_cast<char>(other.id));
      key += other.issuer_der;
      key += '\0';
      key += other.serial;
      key += other.key_id;
      key += other.oid;
      totals_.recipients.insert(std::move(key));
    }
  }

  std::string totals_text() {
    std::lock_guard lock(totals_mutex_);
    std::string text =
        "recipscan-mail: " + std::to_string(totals_.files) +
        (totals_.files == 1 ? " file, " : " files, ") +
        std::to_string(totals_.messages) +
        (totals_.messages == 1 ? " message, " : " messages, ") +
        std::to_string(totals_.encrypted) + " encrypted, " +
        (totals_.recipients_capped ? "at least " : "") +
        std::to_string(totals_.recipients.size()) +
        (totals_.recipients.size() == 1 ? " distinct recipient"
                                        : " distinct recipients");
    if (totals_.noted != 0) {
      text += ", " + std::to_string(totals_.noted) + " with notes";
    }
    if (!filter_.empty()) {
      text += ", " + std::to_string(totals_.listed) + " kept";
    }
    if (totals_.errors != 0) {
      text += ", " + std::to_string(totals_.errors) + " could not be read";
    }
    return text;
  }

  // progress shows the totals so far, a few times a second at most.
  void progress() {
    if (!settings_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < std::chrono::milliseconds(250)) return;
    last_progress_ = now;
    std::string text = totals_text();
    text.insert(text.begin(), '\r');
    progress_size_ = text.size();
    std::fwrite(text.data(), 1, text.size(), settings_.err);
    std::fflush(settings_.err);
  }

  void clear_progress() {
    if (progress_size_ == 0) return;
    std::string blank(progress_size_ + 1, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    progress_size_ = 0;
    std::fwrite(blank.data(), 1, blank.size(), settings_.err);
    std::fflush(settings_.err);
  }

  void summary() {
    std::string text = totals_text() + "\n";
    std::fwrite(text.data(), 1, text.size(), settings_.err);
  }

  // hand_on gives |task| to the workers, or reads it now if there are none.
  void hand_on(Task task) {
    if (solo_scanner_) {
      read(task, *solo_scanner_, solo_reader_);
    } else {
      queue_.push(std::move(task), false);
    }
  }

  // print_error counts the error |what| for |path| and prints it after
  // |text|: in the output for JSON, on the error stream for text. Only for
  // the task whose turn it is.
  void print_error(std::string& text, const std::string& path,
                   std::string_view what) {
    ++totals_.errors;
    if (options_.json) {
      append_error(text, true, path, what);
    } else {
      write(text);
      std::fflush(settings_.out);  // the error after what came before it
      std::string line;
      append_error(line, false, path, what);
      clear_progress();
      std::fwrite(line.data(), 1, line.size(), settings_.err);
    }
  }

  // finish writes |text| and |error| for |task|, whose turn it is, and hands
  // the turn on. If the task whose turn comes is parked, it moves it into
  // |next| and returns true: the caller then prints it.
  bool finish(std::string& text, const Task& task, std::uint32_t messages,
              std::string_view error, Parked& next) {
    if (!error.empty()) print_error(text, *task.path, error);
    write(text);
    if (task.chunk == 0 && task.error.empty()) ++totals_.files;
    std::lock_guard lock(turn_mutex_);
    if (task.last) {
      ++head_file_;
      head_chunk_ = 0;
      base_ = 0;
    } else {
      ++head_chunk_;
      base_ += messages;
    }
    progress();
    turn_changed_.notify_all();
    auto it = parked_.find(std::make_pair(head_file_, head_chunk_));
    if (it == parked_.end()) return false;
    next = std::move(it->second);
    parked_bytes_ -= next.held_size;
    parked_.erase(it);
    return true;
  }

  void work();
  void read(Task& task, InputScanner& scanner, FileReader& reader);
  void read_imap(const std::string& path);
  friend class ImapPrinter;
  void split(Task& task, FileReader& file, std::uint64_t& first_end);

  const Options& options_;
  const CertFilter& filter_;
  const RunSettings& settings_;
  const unsigned jobs_;
  TaskQueue queue_;
  std::unique_ptr<InputScanner> solo_scanner_;  // with one worker only
  FileReader solo_reader_;

  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_file_ = 0;  // written by the walk, under no lock before
                                 // the workers' end is awaited
  std::uint64_t head_file_ = 0;
  std::uint32_t head_chunk_ = 0;
  std::uint32_t base_ = 0;  // messages of the head's file in earlier ranges
  std::map<std::pair<std::uint64_t, std::uint32_t>, Parked> parked_;
  std::size_t parked_bytes_ = 0;

  // Files and errors are counted by the task whose turn it is, the rest
  // under totals_mutex_.
  std::mutex totals_mutex_;
  Totals totals_;
  bool write_failed_ = false;
  std::size_t progress_size_ = 0;
  std::chrono::steady_clock::time_point last_progress_{};
};

void TaskOutput::take_turn() {
  if (turn_) return;
  runner_.wait_turn(task_);
  turn_ = true;
  for (Message& held : held_) runner_.print(text, task_, held);
  held_.clear();
  held_size_ = 0;
}

void TaskOutput::message(Message& message) {
  // Only what is printed waits for the task's turn.
  if (!runner_.account(message)) return;
  if (!turn_) {
    std::size_t size = 256;
    for (const Record& record : message.records) {
      size += record.name.size() + record.serial.size() + 64;
    }
    for (const Other& other : message.others) {
      size += other.issuer.size() + 3 * other.serial.size() +
              3 * other.key_id.size() + other.oid.size() + 96;
    }
    for (const std::string& field : message.fields) size += field.size();
    if (held_size_ + size <= held_bytes_cap) {
      held_size_ += size;
      held_.push_back(std::move(message));
      return;
    }
    take_turn();
  }
  runner_.print(text, task_, message);
}

void TaskOutput::flush() { take_turn(); }

// ImapPrinter prints the mailboxes of an IMAP URL, each as a task of its
// own, in its turn.
class ImapPrinter final : public ImapVisitor {
 public:
  explicit ImapPrinter(Runner& runner) : runner_(runner) {}

  void mailbox_begin(const std::string& url) override {
    task_ = Task();
    task_.file = runner_.next_file_++;
    task_.path = std::make_shared<const std::string>(url);
    output_ = std::make_unique<TaskOutput>(runner_, task_);
    output_->take_turn();
    messages_ = 0;
  }
  void message(Message& message) override {
    ++messages_;
    output_->message(message);
  }
  void message_error(const std::string& url, std::string_view what) override {
    runner_.print_error(output_->text, url, what);
  }
  void mailbox_end(std::string_view error) override {
    runner_.done(output_->text, task_, messages_, error);
    output_.reset();
  }

 private:
  Runner& runner_;
  Task task_;
  std::unique_ptr<TaskOutput> output_;
  std::uint32_t messages_ = 0;
};

// read_imap reads the mailboxes of the URL |path| once everything before it
// is printed: one connection, read in order.
void Runner::read_imap(const std::string& path) {
  {
    std::unique_lock lock(turn_mutex_);
    turn_changed_.wait(lock, [&] { return head_file_ == next_file_; });
  }
  ImapPrinter printer(*this);
  settings_.imap->read(path, filter_, options_.all, printer);
}

void Runner::work() {
  InputScanner scanner(filter_);
  FileReader reader;
  Task task;
  while (queue_.pop(task)) read(task, scanner, reader);
}

namespace {

// FileSource reads a file of the store at any offset, for the splitter.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const FileReader& file) : file_(file) {}
  std::size_t read_at(std::uint64_t offset, std::uint8_t* data,
                      std::size_t size, bool& failed) const override {
    return file_.read_at(offset, data, size, failed);
  }

 private:
  const FileReader& file_;
};

// is_compound tells whether the file |reader| has open starts as a compound
// file does.
bool is_compound(const FileReader& reader) {
  std::uint8_t start[8];
  bool failed = false;
  const std::size_t got = reader.read_at(0, start, sizeof start, failed);
  return !failed && MsgReader::is_compound_file(start, got);
}

}  // namespace

void Runner::read(Task& task, InputScanner& scanner, FileReader& reader) {
  TaskOutput output(*this, task);
  std::string failure = task.error;
  std::uint32_t messages = 0;
  if (failure.empty() && reader.open(*task.path, failure)) {
    std::uint64_t end = task.end;
    if (task.chunk == 0) {
      end = reader.size();
      if (jobs_ > 1 && reader.ranges() &&
          reader.size() >= settings_.split_min) {
        split(task, reader, end);
      }
    }
    scanner.begin(output);
    if (task.chunk == 0 && reader.ranges() && is_compound(reader)) {
      // An Outlook .msg file is read by random access, not as a stream.
      messages = scanner.read_compound(reader, failure);
    } else {
      bool read_ok = false;
      if (reader.ranges()) {
        read_ok = reader.read_range(scanner.consumer(), task.begin, end);
      } else {
        read_ok = reader.read_all(scanner.consumer());
      }
      messages = scanner.finish();
      if (!read_ok) {
        failure = "read failed";
      } else if (scanner.needs_offsets()) {
        failure =
            "an Outlook .msg needs a file it can read at any offset, "
            "not a pipe";
      }
    }
  }
  if (!output.has_turn() && park(task, output, messages, failure)) return;
  output.flush();
  done(output.text, task, messages, failure);
}

// split cuts a large mailbox into ranges that each start at a message, hands
// all but the first to other workers, and sets |first_end| to where the
// first ends.
void Runner::split(Task& task, FileReader& file, std::uint64_t& first_end) {
  std::uint8_t start[4096];
  bool failed = false;
  const std::size_t got = file.read_at(0, start, sizeof start, failed);
  if (failed || got == 0 ||
      unwrap_detail::sniff(start, got).kind != InputKind::mbox) {
    return;
  }
  const std::uint64_t size = file.size();
  std::vector<std::uint64_t> cuts =
      mailbox_cuts(FileSource(file), size, settings_.split_size);
  if (cuts.empty()) return;
  first_end = cuts.front();
  cuts.push_back(size);
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    Task range;
    range.file = task.file;
    range.chunk = static_cast<std::uint32_t>(i + 1);
    range.last = i + 2 == cuts.size();
    range.path = task.path;
    range.ranged = true;
    range.begin = cuts[i];
    range.end = cuts[i + 1];
    queue_.push(std::move(range), true);
  }
  // This task's own range is no longer the file's last.
  task.last = false;
}

}  // namespace

int run(const Options& options, const CertFilter& filter,
        const RunSettings& settings) {
  Runner runner(options, filter, settings);
  return runner.run();
}

}  // namespace recipscan::mail
