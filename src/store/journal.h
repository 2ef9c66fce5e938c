// The station's journal: who changed (and, when asked, who read) what and when, one JSON entry a
// line in vardock.journal beside the register. Each entry holds the SHA-256 of the one before, so
// the entries form a chain; personal data lives only under an entry's "data", whose own SHA-256
// stays in the chain, so that erasing the data keeps every hash valid. A change's entry is durable
// before the register is changed (write ahead); its outcome follows.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/datafile.h"
#include "store/failure.h"
#include "store/journalmode.h"
#include "store/record.h"

namespace store {

constexpr const char kJournalFile[] = "vardock.journal";

using json = nlohmann::ordered_json;

// Who is at work, as the caller knows it; the journal adds the system account, the terminal, the
// process and the version itself.
struct Actor {
  std::string account;  // the account signed in; "" when none (written as null)
  std::string program;  // "vardock", "vardock-admin"...
};

// The ops, by kind: an unknown op is taken as a read (it neither changes the register nor
// resolves a change). Changes: add, modify, delete, import, restore, recode, repair, undelete,
// erase.
bool changeop(const std::string& op);
bool outcomeop(const std::string& op);  // done, undone, unknown

// One change's entry before it is made: its skeleton ("op", "code", "position" and the op's own
// keys, never personal data) and its data (null for none).
struct Intent {
  json skeleton;
  json data;
};

// What the register holds, for the `on` and `off` entries and for verify: its whole records,
// the SHA-256 of its bytes, the SHA-256 of the concatenated 32-byte digests of its whole records,
// and the length of a trailing piece shorter than a record.
struct RegisterState {
  long long records = 0;
  std::string sha256;
  std::string digests;
  long long tail = 0;
};
// Reads the register at `path` (absent: no record) through the store's calls, under no lock of
// its own: the caller holds one.
[[nodiscard]] sys::Err registerstate(const char* path, RegisterState& state);

class Journal {
 public:
  // With JournalMode::off the settings did not say on when this process read them: the journal is
  // written for a change only when its file says it is on (turned on since), and reads are not
  // written. Otherwise its file must be there: a change is refused when it cannot be written. In
  // either mode a change made while the file's last word is `off` (turned off since) is not
  // written.
  Journal(JournalMode mode, Actor actor, const char* path = kJournalFile,
          const char* registerpath = kDataFile);
  bool on() const { return mode_ != JournalMode::off; }
  bool reads() const { return mode_ == JournalMode::reads; }
  // False when a change can write no entry now (off, and no journal file): what only an entry
  // needs, such as the digests of a whole register, need not be computed.
  bool mightwrite() const;

  // Under the register's exclusive lock, before a change: resolves an earlier change left without
  // an outcome (by looking at the register), then appends the entry and makes it durable. *seq is
  // the entry's number, 0 when none was written (the journal is off). A failure means: do not make
  // the change.
  [[nodiscard]] Failure intend(json skeleton, json data, long long* seq);
  // The same for several entries in one write and one fsync (an import's records); *first is the
  // first one's number, which their outcome names. An import too large for one write gives its
  // entries in parts: `begin` (resolves an earlier change, as intend), then `more`, then `last`
  // (maybe empty), which alone makes them durable, before the records are; `whole` is all in one.
  // *first is each part's first number (0 for none: off, or an empty part).
  enum class Batch { whole, begin, more, last };
  [[nodiscard]] Failure intend(std::vector<Intent> intents, long long* first,
                               Batch part = Batch::whole);
  // After the change: its outcome, `done` (not made durable: the next entry's fsync carries it) or
  // `undone` (durable). extra: more keys, e.g. {"position": P} for an add. Nothing for seq 0.
  Failure settle(long long seq, bool done, json extra = json::object());
  // A read (written only when reads()) or a failed sign-in (whenever on()): one durable entry,
  // under the journal's lock alone.
  Failure note(json skeleton);

  // Under the register's exclusive lock (a DataFile open for a change): writes the `on` entry
  // (the first of a chain, or again after an `off`) or the `off` entry, with the register's state
  // at that moment, and makes it durable. The file is made when absent (mode 0600, owned as the
  // register). An earlier change left without an outcome is resolved first, as by intend.
  [[nodiscard]] Failure turn(bool on, bool reads, const RegisterState& state,
                             long long* seq = nullptr);

  // Under the register's exclusive lock: only the resolution of an earlier change left without
  // an outcome, as intend does it first (for work that writes its own entries, e.g. a rotation).
  [[nodiscard]] Failure resolve();

  // The entry as it would be written: common keys first, then the skeleton's, data and its
  // SHA-256, chained to `prev`, hashed.
  json entry(long long seq, const std::string& prev, json skeleton, json data) const;

 private:
  enum class Kind { change, more, outcome, note, turn, resolve };
  Failure append(std::vector<Intent> intents, Kind kind, bool durable, long long* first);
  bool batching_ = false;  // a batch's `begin` wrote its part: `more` and `last` go on with it

  JournalMode mode_;
  Actor actor_;
  std::string path_;
  std::string registerpath_;
  json who_;  // user, uid, tty, pid: the process's, found once
};

// Text that a JSON string may hold, as an entry writes a field: the bytes themselves when they are
// UTF-8, else each byte as U+00XX (then *latin1 is set, when given).
std::string jsontext(std::string_view bytes, bool* latin1 = nullptr);

// An entry's time: UTC to the millisecond, "YYYY-MM-DDTHH:MM:SS.mmmZ", of `ms` since 1970.
std::string entrytime(long long ms);

// The hash of an entry: SHA-256 (hex) of its dump without "hash" and without "data".
std::string entryhash(const json& entry);

// A record as an entry's data holds it: every field by its member's name (store::kMembers), the
// text up to its NUL; a field that is not UTF-8 is written with each byte as U+00XX and named in
// "latin1", as export --json writes it.
json recorddata(const record& r);
// The inverse: false when it is not such an object, a field is missing or too long for its
// member. The bytes after each field's text are zero.
bool recordfromdata(const json& data, record& r);
// SHA-256 (hex) of a record's 386 bytes.
std::string recordsha256(const record& r);

// The last complete line of the journal at `path` and where it begins: read backwards from the end
// in blocks. `line` is empty when there is none; `end` is the byte after it (a torn line's bytes
// lie after it).
struct Tail {
  std::string line;
  long long begin = 0;
  long long end = 0;
  long long size = 0;
};
[[nodiscard]] sys::Err readtail(int fd, Tail& tail);

// What the journal at `path` says of itself, read back from its end under its lock (shared).
struct JournalStatus {
  bool present = false;
  bool damaged = false;     // its last line, or a read entry after its last word, is no entry
  bool on = false;          // its last word is not `off` (nor is it empty)
  bool knownreads = false;  // the last word is an `on` entry, which says whether reads are kept
  bool reads = false;
  bool pending = false;  // a change entry was left without an outcome (a kill, or one under way)
  long long seq = 0;     // of the last entry: how many the chain has
  std::string head;      // the last entry's hash
  std::string time;      // and its time
  long long size = 0;    // bytes, a torn last line's among them
  long long torn = 0;    // bytes after the last whole line, which the next append cuts
};
[[nodiscard]] sys::Err journalstatus(const char* path, JournalStatus& status);

}  // namespace store
