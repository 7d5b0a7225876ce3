// SPDX-License-Identifier: MIT
// A batch of a mailbox's messages as recipscan-mail fetches them: the
// answer to one FETCH of their UID and BODYSTRUCTURE, by sequence numbers,
// kept in bounded memory. A response counts only for a number the batch
// asked for, once; each message's parts that can hold CMS are planned
// (imap/body_structure.h) until the batch holds max_batch_parts of them,
// and past that a message is deferred, to be planned on its turn. Once
// the command is done, a message the server announced but did not answer
// for fails, and a batch answered for no message at all fails whole: the
// server announced messages it does not have. Later fetches are by UID, and
// their answers are matched to the batch's messages by UID, never by their
// place: a server may answer in any order, and sequence numbers can shift.
#ifndef RECIPSCAN_IMAP_FETCH_BATCH_H
#define RECIPSCAN_IMAP_FETCH_BATCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/body_structure.h"
#include "imap/response.h"

namespace recipscan::imap {

// The messages of a batch, and the parts planned in one at most.
inline constexpr std::uint32_t batch_messages = 1000;
inline constexpr std::size_t max_batch_parts = 4096;

struct PartState {
  PartToFetch plan;
  std::string first;  // the first window, fetched ahead
  bool have_first = false;
};

struct BatchMessage {
  std::uint32_t number = 0;
  std::uint32_t uid = 0;  // 0 until the server tells it
  bool answered = false;  // a FETCH response came for it
  bool planned = false;   // its BODYSTRUCTURE was read
  // Its parts were past the batch's budget: its BODYSTRUCTURE is fetched
  // again, by UID, when its turn comes.
  bool deferred = false;
  bool header_asked = false;   // its header fields are being fetched
  bool has_header = false;     // and came
  bool windows_asked = false;  // its parts' first windows were asked for
  bool too_deep = false;       // parts nested too deep were passed over
  std::string header;
  std::vector<PartState> parts;
  std::string error;  // not empty: the message cannot be read
};

// fetch_uid sets |uid| to the UID of the untagged FETCH response |r|; it
// returns false if |r| is no FETCH response, or names no UID.
bool fetch_uid(const Response& r, std::uint32_t& uid);

// fetch_number sets |number| to the sequence number of an untagged FETCH
// response that did not parse, from its first bytes ("* N FETCH ").
bool fetch_number(std::string_view bytes, std::uint32_t& number);

// batch_range sets |first| and |last| to the numbers of the batch that
// begins at |from| in a mailbox of |exists| messages; false once |from| is
// past them. Counted in 64 bits: no count wraps around.
bool batch_range(std::uint32_t exists, std::uint64_t from, std::uint32_t& first,
                 std::uint32_t& last);

// uid_set writes |uids|, ascending, as an IMAP sequence set: "3:5,9".
std::string uid_set(std::vector<std::uint32_t> uids);

class FetchBatch {
 public:
  // begin empties the batch for the messages |first| to |last|.
  void begin(std::uint32_t first, std::uint32_t last);

  // The command that fetches the batch's UIDs and structures.
  std::string structure_command() const;

  // take reads an untagged response to the structure command; |parsed|,
  // |bytes| and |why| as Client::Untagged gives them.
  void take(const Response& r, bool parsed, std::string_view bytes,
            std::string_view why);

  // finish ends the structure command's answer. It fails, with |error|, if
  // not one message of the batch was answered for.
  bool finish(std::string& error);

  // plan plans the deferred message |m| from the BODYSTRUCTURE |body|,
  // fetched again on its own (nullptr if none came); if it does not read,
  // |m| gets an error.
  static void plan(BatchMessage& m, const Value* body);

  // find returns the message of the batch with the UID |uid| that can be
  // read, or nullptr. finish must have been called.
  BatchMessage* find(std::uint32_t uid);

  std::vector<BatchMessage>& messages() { return messages_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t last() const { return last_; }

 private:
  std::vector<BatchMessage> messages_;  // by number, from first_
  std::vector<std::pair<std::uint32_t, std::size_t>> by_uid_;  // sorted
  std::uint32_t first_ = 0;
  std::uint32_t last_ = 0;
  std::size_t parts_ = 0;  // planned in the batch
};

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_FETCH_BATCH_H
