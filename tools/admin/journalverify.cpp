// journal verify: the chain of entries whole (each line parses, the numbers run on, each names the
// hash of the one before, each hash and each data digest recomputed), and the replay of the
// register's changes over record digests, from the last starting point on, agreeing with the
// register as it is now. A change made by another program is named by the entries it lies between.

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "admin.h"
#include "journalread.h"
#include "process.h"
#include "settings/passwordhash.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "store/sha256.h"
#include "sys/fd.h"

namespace admin {

namespace {

constexpr std::size_t kDigestBytes = 32;
using Digest = std::array<unsigned char, kDigestBytes>;

// Each byte's value as a lower-case hex digit, -1 for any other byte.
struct Hex {
  int value[256];
  constexpr Hex() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  }
};
constexpr Hex kHex;

// A digest as the entries write it: 64 lower-case hex digits.
bool digestof(std::string_view hex, Digest& d) {
  if (hex.size() != 2 * kDigestBytes) return false;
  int bad = 0;
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const int hi = kHex.value[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kHex.value[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    d[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return bad >= 0;
}

// Which of the records that entered the replay are still stored, and the k-th of them. Until the
// first removal the k-th is slot k, and nothing is kept but the count; from then on a Fenwick tree
// over one count a record, so that a delete in the middle costs no move of the rest.
class Stored {
 public:
  void reset(std::size_t n) {
    tree_.clear();
    alive_.clear();
    slots_ = count_ = n;
    removed_ = false;
  }
  void push() {
    ++slots_;
    ++count_;
    if (!removed_) return;
    const std::size_t i = tree_.size();  // its index, from 1
    const std::size_t low = i & (~i + 1);
    tree_.push_back(static_cast<int>(1 + prefix(i - 1) - prefix(i - low)));
    alive_.push_back(1);
  }
  void remove(std::size_t slot) {
    if (!removed_) {
      tree_.assign(slots_ + 1, 0);
      for (std::size_t i = 1; i <= slots_; ++i) tree_[i] = static_cast<int>(i & (~i + 1));
      alive_.assign(slots_, 1);
      removed_ = true;
    }
    alive_[slot] = 0;
    --count_;
    for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
  }
  bool alive(std::size_t slot) const { return !removed_ || alive_[slot] != 0; }
  std::size_t count() const { return count_; }
  std::size_t slots() const { return slots_; }
  // The slot of the record stored at position k (0-based), k < count().
  std::size_t at(std::size_t k) const {
    if (!removed_) return k;
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    long long left = static_cast<long long>(k);
    for (; step > 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] <= left) {
        pos += step;
        left -= tree_[pos];
      }
    }
    return pos;
  }

 private:
  long long prefix(std::size_t i) const {
    long long s = 0;
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }
  std::vector<int> tree_;  // from 1, once a record was removed
  std::vector<unsigned char> alive_;
  std::size_t slots_ = 0;
  std::size_t count_ = 0;
  bool removed_ = false;
};

// The base's records that entries touched, by slot: open addressing over one array, so that a
// journal of many changes costs no allocation a record.
template <class Value>
class Touched {
 public:
  void clear() {
    index_.assign(1024, kFree);
    items_.clear();
  }
  Value& operator[](std::size_t slot) {
    if (index_.empty()) clear();
    std::size_t i = home(slot);
    for (; index_[i] != kFree; i = (i + 1) & (index_.size() - 1))
      if (items_[index_[i]].first == slot) return items_[index_[i]].second;
    if (2 * (items_.size() + 1) > index_.size()) {
      grow();
      return (*this)[slot];
    }
    index_[i] = static_cast<std::uint32_t>(items_.size());
    items_.emplace_back(slot, Value());
    return items_.back().second;
  }

  // In the order they were first touched.
  const std::vector<std::pair<std::size_t, Value>>& items() const { return items_; }

 private:
  static constexpr std::uint32_t kFree = 0xffffffffU;
  std::size_t home(std::size_t slot) const {
    return static_cast<std::size_t>(
               (static_cast<unsigned long long>(slot) * 0x9e3779b97f4a7c15ULL) >> 20) &
           (index_.size() - 1);
  }
  void grow() {
    index_.assign(index_.size() * 2, kFree);
    for (std::size_t k = 0; k < items_.size(); ++k) {
      std::size_t i = home(items_[k].first);
      while (index_[i] != kFree) i = (i + 1) & (index_.size() - 1);
      index_[i] = static_cast<std::uint32_t>(k);
    }
  }
  std::vector<std::uint32_t> index_;  // a power of two long, half free at least
  std::vector<std::pair<std::size_t, Value>> items_;
};

// Where an entry stands, for a finding.
struct Where {
  std::string file;
  long long line = 0;
  long long seq = -1;
  std::string op;
};

std::string named(long long seq) {
  return "entry " + std::to_string(seq);
}

// An array of many plain values, left unset when made (the readers fill it), in the system's
// huge pages where it has them: for a register of a million records, the faults of its small
// pages and their freeing at exit took a tenth of the whole run.
template <class T>
class Big {
 public:
  void reset(std::size_t n) {
    p_.reset();
    if (n == 0) return;
    void* p = nullptr;
#ifdef __linux__
    // A few huge pages at least: a short register is not worth one whole.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (n * sizeof(T) >= 4 * kHuge) {
      const std::size_t bytes = (n * sizeof(T) + kHuge - 1) / kHuge * kHuge;
      if (::posix_memalign(&p, kHuge, bytes) != 0) p = nullptr;
      // Advice only: without it the pages are small ones.
      if (p) static_cast<void>(::madvise(p, bytes, MADV_HUGEPAGE));
    }
#endif
    if (!p) p = std::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    p_.reset(static_cast<T*>(p));
  }
  T* get() const {
    return p_.get();
  }
  T& operator[](std::size_t i) const {
    return p_.get()[i];
  }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> p_;
};

// The register now: each whole record's digest and the length of a trailing piece.
struct Register {
  using Code = std::array<char, sizeof(record::id)>;
  Big<Digest> digests;
  Big<Code> codes;  // for findings: each record's id
  std::size_t count = 0;
  long long tail = 0;
};

// What the replay reads of an entry, taken from its line once: its numbers and digests.
struct Facts {
  struct Number {
    long long value = 0;
    bool given = false;  // an integer
  };
  struct Sum {
    Digest digest{};
    bool given = false;  // 64 lower-case hex digits
  };
  struct Removed {
    bool object = false;
    Number position;
    Sum sha256;
  };
  Number position, size, of, oldrecords, newrecords, records, tail;
  Sum sha256, before, after, digests, newdigests;
  bool listed = false;        // "records" is a list (an undelete's)
  std::vector<Sum> appended;  // each listed record's digest
  bool removedlisted = false;
  std::vector<Removed> removed;
};

long long valueof(const Facts::Number& n, long long otherwise = -1) {
  return n.given ? n.value : otherwise;
}

class Replay {
 public:
  explicit Replay(std::vector<std::string>* findings) : findings_(findings) {}

  void entry(const Facts& e, const Where& w);
  // After the last entry: the outcome of a change that has none, and the register against the
  // replay, with `records` when its records were compared already. Returns what is to be said
  // beside the findings (notes).
  std::vector<std::string> finish(const Register* now,
                                  const std::vector<std::string>* records = nullptr);
  // Waits until the register's first `n` digests are there; returns how many are (n at least).
  using Await = std::function<std::size_t(std::size_t n)>;
  // Whether the records can be compared while the register is still being read: no change
  // awaits its outcome and the replay leads to `records` records.
  bool early(std::size_t records) const {
    return active_ && pending_.empty() && stored_.count() == records;
  }
  // The records' part of the comparison, for a register of as many records as the replay leads
  // to: each digest read once `await` (when given) says it is there.
  std::vector<std::string> records(const Register& now, const Await& await) const;
  bool active() const { return active_; }
  std::vector<std::string> notes;

 private:
  // A record that an entry touched or appended. The others are the base's, untouched: what they
  // hold is known only from the register (and the base's one digest of them all).
  struct Slot {
    Digest now{};
    long long by = -1;  // the entry that left `now`; -1 for a record of the base untouched since
    bool known = false;
    Digest base{};  // what it was at the base, once an entry told it
    bool baseknown = false;
  };
  struct Pending {
    Facts entry;
    Where where;
  };

  void finding(const Where& w, const std::string& what) {
    sink_->push_back(w.file + ": line " + std::to_string(w.line) + ": " + named(w.seq) + " (" +
                     w.op + "): " + what);
  }
  void base(const Facts& e, const Where& w, long long records, const Facts::Sum& digests);
  void apply(const Pending& p, const Facts& outcome, const Where& settled);
  void settle(const Facts& e, const Where& w, bool done);
  // The slot at position `position` touched by `w` with the record's digest before it: checks
  // that digest against what the replay knows of the slot. Null when no record is there; else
  // valid until the next slot is touched.
  Slot* touch(const Where& w, long long position, const Facts::Sum& before, std::size_t& slot);
  void append(const Where& w, const Facts::Sum& digest);
  std::vector<std::string> compare(const Register& now,
                                   const std::vector<std::string>* records = nullptr) const;
  long long expectedsize() const {
    return static_cast<long long>(stored_.count()) * static_cast<long long>(kRecordSize) + tail_;
  }

  std::vector<std::string>* findings_;
  std::vector<std::string>* sink_ = findings_;
  bool active_ = false;  // a base was met, and no `off` since
  Where base_;
  Digest basedigests_{};
  bool hasbasedigests_ = false;
  // Slots: the base's records from 0, then those appended.
  Slot& slot(std::size_t i) { return i < baserecords_ ? touched_[i] : appended_[i - baserecords_]; }

  Touched<Slot> touched_;  // the base's records that an entry touched
  std::vector<Slot> appended_;
  std::size_t baserecords_ = 0;
  Stored stored_;
  long long tail_ = 0;
  bool tailknown_ = true;
  Where last_;  // the last change applied, or the base
  std::vector<Pending> pending_;
  Where offat_;
  bool off_ = false;
};

void Replay::base(const Facts& e, const Where& w, long long records, const Facts::Sum& digests) {
  if (records < 0) {
    finding(w, "gives no count of records: the replay starts at the next starting point");
    active_ = false;
    return;
  }
  active_ = true;
  off_ = false;
  base_ = w;
  last_ = w;
  hasbasedigests_ = digests.given;
  basedigests_ = digests.digest;
  if (!hasbasedigests_) finding(w, "gives no digest of the records: the replay cannot check them");
  const std::size_t n = static_cast<std::size_t>(records);
  touched_.clear();
  appended_.clear();
  baserecords_ = n;
  stored_.reset(n);
  tail_ = std::max(0LL, valueof(e.tail, 0));
  tailknown_ = true;
}

Replay::Slot* Replay::touch(const Where& w, long long position, const Facts::Sum& before,
                            std::size_t& slot) {
  if (position < 0 || static_cast<std::size_t>(position) >= stored_.count()) {
    finding(w, "names position " + std::to_string(position) + ", but the register held " +
                   counted(static_cast<long long>(stored_.count()), "record") + " after " +
                   named(last_.seq) + ": changed outside between " + named(last_.seq) + " and " +
                   named(w.seq));
    return nullptr;
  }
  slot = stored_.at(static_cast<std::size_t>(position));
  Slot& s = this->slot(slot);
  if (!before.given) {
    finding(w, "gives no digest of the record at position " + std::to_string(position));
    return &s;
  }
  const Digest& d = before.digest;
  if (s.known && s.now != d) {
    finding(w, "found the record at position " + std::to_string(position) + " other than " +
                   (s.by >= 0 ? named(s.by) : named(base_.seq)) +
                   " left it: changed outside between " +
                   (s.by >= 0 ? named(s.by) : named(base_.seq)) + " and " + named(w.seq));
  } else if (!s.known && slot < baserecords_) {
    s.base = d;
    s.baseknown = true;
  }
  return &s;
}

void Replay::append(const Where& w, const Facts::Sum& digest) {
  Slot s;
  s.known = digest.given;
  s.now = digest.digest;
  if (!s.known) finding(w, "gives no digest of the record it appends");
  s.by = w.seq;
  appended_.push_back(s);
  stored_.push();
}

void Replay::apply(const Pending& p, const Facts& outcome, const Where& settled) {
  const Facts& e = p.entry;
  const Where& w = p.where;
  const std::string& op = w.op;
  if (op == "add" || op == "import") {
    const long long at = valueof(outcome.position, valueof(e.position));
    if (at >= 0 && at != static_cast<long long>(stored_.count()))
      finding(w, "put its record at position " + std::to_string(at) + ", but the register held " +
                     counted(static_cast<long long>(stored_.count()), "record") + " after " +
                     named(last_.seq) + ": changed outside between " + named(last_.seq) + " and " +
                     named(w.seq));
    append(w, e.sha256);
    tail_ = 0;
    tailknown_ = true;
  } else if (op == "undelete") {
    if (e.listed)
      for (const Facts::Sum& r : e.appended) append(w, r);
    tail_ = 0;
    tailknown_ = true;
  } else if (op == "modify") {
    std::size_t slot = 0;
    if (Slot* touched = touch(w, valueof(e.position), e.before, slot)) {
      Slot& s = *touched;
      s.known = e.after.given;
      s.now = e.after.digest;
      if (!s.known) finding(w, "gives no digest of the record after the change");
      s.by = w.seq;
    }
  } else if (op == "delete" || op == "erase") {
    std::vector<std::size_t> gone;
    if (e.removedlisted) {
      for (const Facts::Removed& r : e.removed) {
        std::size_t slot = 0;
        if (r.object && touch(w, valueof(r.position), r.sha256, slot) != nullptr)
          gone.push_back(slot);
      }
    } else {
      finding(w, "does not say which records it removed");
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (std::size_t slot : gone) {
      this->slot(slot);  // a removed record is looked at when the base's digest is taken
      stored_.remove(slot);
    }
    tail_ = 0;
    tailknown_ = true;
  } else if (op == "restore" || op == "recode") {
    const long long old = valueof(e.oldrecords);
    if (active_ && old >= 0 && old != static_cast<long long>(stored_.count()))
      finding(w, "found " + counted(old, "record") + " where the journal leads to " +
                     counted(static_cast<long long>(stored_.count()), "record") + " after " +
                     named(last_.seq) + ": changed outside between " + named(last_.seq) + " and " +
                     named(w.seq));
    base(e, w, valueof(e.newrecords), e.newdigests);
    tail_ = 0;
  } else if (op == "repair") {
    const long long records = valueof(e.records);
    if (active_ && records >= 0 && records != static_cast<long long>(stored_.count()))
      finding(w, "found " + counted(records, "record") + " where the journal leads to " +
                     counted(static_cast<long long>(stored_.count()), "record") + " after " +
                     named(last_.seq) + ": changed outside between " + named(last_.seq) + " and " +
                     named(w.seq));
    base(e, w, records, e.digests);
    tail_ = 0;
  }
  // The register and the journal part after the entry that tells the change done.
  last_ = settled;
}

void Replay::settle(const Facts& e, const Where& w, bool done) {
  const long long of = valueof(e.of);
  bool awaited = false;
  for (const Pending& p : pending_) awaited = awaited || p.where.seq == of;
  if (!awaited) {
    finding(w, "is the outcome of " + named(of) + ", which awaits none");
    return;
  }
  if (done) {
    for (const Pending& p : pending_)
      if (active_ || p.where.op == "restore" || p.where.op == "recode" || p.where.op == "repair")
        apply(p, e, w);
  } else {
    // An append that failed or was stopped may leave a piece, or none.
    for (const Pending& p : pending_)
      if (p.where.op == "add" || p.where.op == "import" || p.where.op == "undelete")
        tailknown_ = false;
  }
  pending_.clear();
}

void Replay::entry(const Facts& e, const Where& w) {
  const std::string& op = w.op;
  if (op == "done" || op == "undone") {
    settle(e, w, op == "done");
    return;
  }
  if (op == "unknown") {
    // The register could not tell after a kill: the replay goes on as if it were done, and what
    // disagrees with that is told.
    notes.push_back(w.file + ": line " + std::to_string(w.line) + ": " + named(valueof(e.of)) +
                    " is not known to be done; taken as done");
    settle(e, w, true);
    return;
  }
  if (!store::changeop(op)) {
    if (op == "on" || op == "continued") {
      if (op == "continued" && active_) {
        const long long records = valueof(e.records);
        if (records >= 0 && records != static_cast<long long>(stored_.count()))
          finding(w, "found " + counted(records, "record") + " where the journal leads to " +
                         counted(static_cast<long long>(stored_.count()), "record") +
                         ": changed outside between " + named(last_.seq) + " and " + named(w.seq));
      }
      base(e, w, valueof(e.records), e.digests);
    } else if (op == "off") {
      if (active_) {
        const long long records = valueof(e.records);
        if (records >= 0 && records != static_cast<long long>(stored_.count()))
          finding(w, "found " + counted(records, "record") + " where the journal leads to " +
                         counted(static_cast<long long>(stored_.count()), "record") +
                         ": changed outside between " + named(last_.seq) + " and " + named(w.seq));
      }
      active_ = false;
      off_ = true;
      offat_ = w;
    }
    return;
  }
  if (!pending_.empty() && !(op == "import" && pending_.back().where.op == "import")) {
    finding(pending_.front().where, "has no outcome before " + named(w.seq) +
                                        ": taken as done, which the register "
                                        "may not show");
    for (const Pending& p : pending_)
      if (active_ || p.where.op == "restore" || p.where.op == "recode" || p.where.op == "repair")
        apply(p, Facts(), p.where);
    pending_.clear();
  }
  // Each change notes the register's length when it begins: a length other than the replay's
  // places a change made outside between the last change and this one.
  const long long size = valueof(e.size);
  if (active_ && tailknown_ && size >= 0 && pending_.empty() && size != expectedsize())
    finding(w, "found the register " + std::to_string(size) +
                   " bytes long where the journal "
                   "leads to " +
                   std::to_string(expectedsize()) + ": changed outside between " +
                   named(last_.seq) + " and " + named(w.seq));
  pending_.push_back({e, w});
}

std::vector<std::string> Replay::compare(const Register& now,
                                         const std::vector<std::string>* records) const {
  std::vector<std::string> out;
  const auto say = [&](const std::string& what) {
    out.push_back(std::string(store::kDataFile) + ": " + what);
  };
  const long long count = static_cast<long long>(stored_.count());
  const long long have = static_cast<long long>(now.count);
  if (count != have)
    say("holds " + counted(have, "record") + " where the journal leads to " +
        counted(count, "record") + ": changed outside after " + named(last_.seq) +
        (last_.seq == base_.seq ? " (the starting point)" : " (the last change)"));
  if (tailknown_ && now.tail != tail_)
    say(now.tail > 0 ? "ends in a piece of " + counted(now.tail, "byte") +
                           " that no entry left: written outside after " + named(last_.seq)
                     : "lacks the piece of " + counted(tail_, "byte") +
                           " that the journal leads to: cut outside after " + named(last_.seq));
  if (count != have) return out;
  if (records) {
    out.insert(out.end(), records->begin(), records->end());
  } else {
    const std::vector<std::string> found = this->records(now, nullptr);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::vector<std::string> Replay::records(const Register& now, const Await& await) const {
  std::vector<std::string> out;
  const auto say = [&](const std::string& what) {
    out.push_back(std::string(store::kDataFile) + ": " + what);
  };
  std::size_t ready = await ? 0 : stored_.count();
  const auto upto = [&](std::size_t n) {
    if (n > ready) ready = await(n);
  };
  // The slots in order: the runs of untouched records between those an entry touched are the
  // register's own digests, taken as they stand, and stand for the base's records there.
  std::vector<std::pair<std::size_t, const Slot*>> touched;
  touched.reserve(touched_.items().size() + appended_.size());
  for (const auto& [slot, s] : touched_.items()) touched.emplace_back(slot, &s);
  std::sort(touched.begin(), touched.end());
  for (std::size_t i = 0; i < appended_.size(); ++i)
    touched.emplace_back(baserecords_ + i, &appended_[i]);
  store::Sha256 all;
  bool whole = hasbasedigests_ && all.ok();
  // Gathered into large pieces: the digest of many short ones costs half as much again.
  std::vector<Digest> staged;
  staged.reserve(8192);
  const auto flush = [&] {
    if (whole && !staged.empty()) all.add(staged.data()->data(), staged.size() * kDigestBytes);
    staged.clear();
  };
  const auto feed = [&](const Digest* d, std::size_t n) {
    if (!whole) return;
    while (n > 0) {
      const std::size_t k = std::min(n, staged.capacity() - staged.size());
      staged.insert(staged.end(), d, d + k);
      d += k;
      n -= k;
      if (staged.size() == staged.capacity()) flush();
    }
  };
  std::size_t p = 0;
  long long differing = 0;
  constexpr long long kTold = 10;
  std::size_t from = 0;  // the first slot not yet looked at
  for (std::size_t i = 0; i <= touched.size(); ++i) {
    const std::size_t slot = i < touched.size() ? touched[i].first : stored_.slots();
    // Untouched slots are the base's, and none was removed.
    upto(p + slot - from);
    feed(now.digests.get() + p, slot - from);
    p += slot - from;
    if (i == touched.size()) break;
    from = slot + 1;
    const Slot& s = *touched[i].second;
    const bool alive = stored_.alive(slot);
    if (alive) upto(p + 1);
    const Digest* today = alive ? &now.digests[p] : nullptr;
    if (alive && s.known) {
      if (s.now != *today && ++differing <= kTold)
        say("the record at position " + std::to_string(p) + " (code " +
            shown(std::string(now.codes[p].data(),
                              fieldlen(now.codes[p].data(), sizeof(record::id)))) +
            ") is not what " + named(s.by >= 0 ? s.by : base_.seq) +
            " left: changed outside after it");
    }
    if (slot < baserecords_) {
      if (alive && !s.known)
        feed(today, 1);
      else if (s.baseknown)
        feed(&s.base, 1);
      else
        whole = false;
    }
    if (alive) ++p;
  }
  if (differing > kTold)
    say("and " + counted(differing - kTold, "record") + " more, changed outside likewise");
  flush();
  if (whole) {
    Digest d{};
    all.bytes(d.data());
    if (d != basedigests_)
      say("the records that no entry changed since " + named(base_.seq) +
          " are not those it started from: changed outside after " + named(base_.seq) +
          " (the journal keeps one digest of them all, so which record and when cannot be "
          "told)");
  }
  return out;
}

std::vector<std::string> Replay::finish(const Register* now,
                                        const std::vector<std::string>* records) {
  std::vector<std::string> notes;
  if (!pending_.empty()) {
    const Pending first = pending_.front();
    const std::string what = named(first.where.seq) + " (" + first.where.op + ")";
    if (!now || !active_) {
      notes.push_back(what + " has no outcome: not known to be done");
      pending_.clear();
      return notes;
    }
    const std::vector<std::string> undone = compare(*now);
    std::vector<std::string> applying;
    sink_ = &applying;
    for (const Pending& p : pending_) apply(p, Facts(), p.where);
    pending_.clear();
    const std::vector<std::string> done = compare(*now);
    sink_ = findings_;
    if (undone.empty()) {
      notes.push_back(what + " has no outcome: the register shows it not done");
    } else if (applying.empty() && done.empty()) {
      notes.push_back(what + " has no outcome: the register shows it done");
    } else {
      findings_->push_back(first.where.file + ": line " + std::to_string(first.where.line) + ": " +
                           what +
                           " has no outcome, and the register agrees neither with it done nor "
                           "with it not done:");
      for (const std::string& f : applying) findings_->push_back(f);
      for (const std::string& f : done) findings_->push_back(f);
    }
    return notes;
  }
  if (!now) return notes;
  if (!active_) {
    if (off_)
      notes.push_back("the journal is off since " + named(offat_.seq) +
                      ": the register is not compared");
    return notes;
  }
  for (const std::string& f : compare(*now, records)) findings_->push_back(f);
  return notes;
}

// Whether a last line without its line end is what an append stopped by a kill leaves: the start
// of an entry, which the parser finds cut short.
bool torn(std::string_view text) {
  struct Sax : nlohmann::json_sax<Json> {
    int depth = 0;
    bool whole = false;  // an object was read to its end
    bool failed = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      ++depth;
      return true;
    }
    bool key(string_t&) override { return true; }
    bool end_object() override {
      whole = whole || --depth == 0;
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      failed = true;
      return false;
    }
  } sax;
  Json::sax_parse(text, &sax);
  return sax.failed && !sax.whole;
}

// A line as the journal writes it (the compact dump of its entry, "data" before "data_sha256",
// "hash" last), in the parts its two digests are taken over: the entry without "data" and "hash"
// is `before` + `after` + "}", the data are `data`. False for a line of another shape.
struct Parts {
  std::string_view before, data, after, hash;
};
bool split(std::string_view line, Parts& p) {
  constexpr std::string_view kHash = ",\"hash\":\"";
  constexpr std::string_view kData = ",\"data\":";
  constexpr std::string_view kDataSha = ",\"data_sha256\":\"";
  constexpr std::size_t kHex = 2 * kDigestBytes;
  if (line.size() < kHash.size() + kHex + 2 || line.substr(line.size() - 2) != "\"}") return false;
  const std::size_t h = line.size() - 2 - kHex - kHash.size();
  if (line.substr(h, kHash.size()) != kHash) return false;
  p.hash = line.substr(h + kHash.size(), kHex);
  const std::string_view body = line.substr(0, h);
  // A quote inside a string is escaped: these keys' bytes are the entry's own keys. Only the
  // top level holds a key "data" (the skeleton's lists hold positions and digests).
  const std::size_t d = body.find(kData);
  if (d == std::string_view::npos) {
    p.before = body;
    p.data = p.after = {};
    return true;
  }
  const std::size_t ds = body.rfind(kDataSha);
  if (ds == std::string_view::npos || ds < d + kData.size()) return false;
  p.before = body.substr(0, d);
  p.data = body.substr(d + kData.size(), ds - d - kData.size());
  p.after = body.substr(ds);
  return true;
}

enum class Data { none, erased, held };

// A hash as an entry names it: its bytes when it is 64 lower-case hex digits (what the journal
// writes), else its text, so that two compare as their texts do and the usual one takes no
// allocation.
struct Named {
  Digest digest{};
  bool hex = false;
  std::string text;  // when not hex
  explicit Named(std::string_view s = {}) : hex(digestof(s, digest)) {
    if (!hex) text = std::string(s);
  }
  bool empty() const { return !hex && text.empty(); }
  bool operator==(const Named& o) const {
    return hex == o.hex && (hex ? digest == o.digest : text == o.text);
  }
  bool operator!=(const Named& o) const { return !(*this == o); }
};

// Whether the SHA-256 of the bytes is the digest that `n` names.
bool digests(std::string_view bytes, const Named& n) {
  Digest got{};
  return n.hex && store::sha256of(bytes.data(), bytes.size(), got.data()) && got == n.digest;
}

// What one line says on its own: everything but what depends on the lines before it, so that
// lines can be looked at on several threads and taken in order by the one that replays them.
struct Examined {
  bool parsed = false;    // an object
  bool checked = false;   // its digests are those its own bytes hold
  bool rehashed = false;  // not checked: its "hash" is that of its content
  long long seq = -1;
  std::string op;
  bool prevgiven = false;  // "prev" is a string
  Named prev;
  Named hash;
  Data data = Data::none;
  Named datasha;          // its "data_sha256", when a string
  bool datamatch = true;  // held data are those of their digest
  Facts facts;
};

// The keys of an entry that the chain and the replay read, taken from its text as the parser
// goes, with no tree built: the last of a key given twice, as a parsed entry keeps it.
class Reader : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(Examined& x) : x_(x), f_(x.facts) {}
  bool object() const { return object_; }
  std::string hash;  // its "hash", when a string

  bool null() override { return scalar(nullptr, nullptr); }
  bool boolean(bool) override { return scalar(nullptr, nullptr); }
  bool number_integer(number_integer_t v) override {
    const long long n = v;
    return scalar(&n, nullptr);
  }
  bool number_unsigned(number_unsigned_t v) override {
    const long long n = static_cast<long long>(v);
    return scalar(&n, nullptr);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, nullptr); }
  bool string(string_t& v) override { return scalar(nullptr, &v); }
  bool binary(binary_t&) override { return scalar(nullptr, nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      top_ = keyof(k);
      list_ = Key::other;
      forget(top_);
    } else if (depth_ == 3 && list_ != Key::other) {
      inner_ = k == "sha256" ? Key::sha256 : k == "position" ? Key::position : Key::other;
      if (inner_ == Key::sha256) elementsum() = Facts::Sum();
      if (inner_ == Key::position && list_ == Key::removed) f_.removed.back().position = {};
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Key {
    other,
    seq,
    op,
    prev,
    datasha,
    hash,
    position,
    size,
    of,
    oldrecords,
    newrecords,
    records,
    tail,
    sha256,
    before,
    after,
    digests,
    newdigests,
    removed
  };
  static Key keyof(const std::string& k) {
    struct KeyName {
      std::string_view name;
      Key key;
    };
    static constexpr KeyName kKeys[] = {
        {"seq", Key::seq},
        {"op", Key::op},
        {"prev", Key::prev},
        {"data_sha256", Key::datasha},
        {"hash", Key::hash},
        {"position", Key::position},
        {"size", Key::size},
        {"of", Key::of},
        {"old_records", Key::oldrecords},
        {"new_records", Key::newrecords},
        {"records", Key::records},
        {"tail", Key::tail},
        {"sha256", Key::sha256},
        {"before_sha256", Key::before},
        {"after_sha256", Key::after},
        {"digests_sha256", Key::digests},
        {"new_digests_sha256", Key::newdigests},
        {"removed", Key::removed},
    };
    for (const KeyName& n : kKeys)
      if (n.name.size() == k.size() && n.name == k) return n.key;
    return Key::other;
  }
  Facts::Number* number(Key k) {
    switch (k) {
      case Key::position:
        return &f_.position;
      case Key::size:
        return &f_.size;
      case Key::of:
        return &f_.of;
      case Key::oldrecords:
        return &f_.oldrecords;
      case Key::newrecords:
        return &f_.newrecords;
      case Key::records:
        return &f_.records;
      case Key::tail:
        return &f_.tail;
      default:
        return nullptr;
    }
  }
  Facts::Sum* sum(Key k) {
    switch (k) {
      case Key::sha256:
        return &f_.sha256;
      case Key::before:
        return &f_.before;
      case Key::after:
        return &f_.after;
      case Key::digests:
        return &f_.digests;
      case Key::newdigests:
        return &f_.newdigests;
      default:
        return nullptr;
    }
  }
  Facts::Sum& elementsum() {
    return list_ == Key::records ? f_.appended.back() : f_.removed.back().sha256;
  }
  // A key given again replaces what it gave before.
  void forget(Key k) {
    if (Facts::Number* n = number(k)) *n = {};
    if (Facts::Sum* d = sum(k)) *d = {};
    switch (k) {
      case Key::seq:
        x_.seq = -1;
        break;
      case Key::op:
        x_.op.clear();
        break;
      case Key::prev:
        x_.prevgiven = false;
        x_.prev = Named();
        break;
      case Key::datasha:
        x_.datasha = Named();
        break;
      case Key::hash:
        hash.clear();
        break;
      case Key::records:
        f_.listed = false;
        f_.appended.clear();
        break;
      case Key::removed:
        f_.removedlisted = false;
        f_.removed.clear();
        break;
      default:
        break;
    }
  }
  bool open(bool isobject) {
    if (depth_ == 0) {
      object_ = isobject;
    } else if (depth_ == 1 && !isobject && (top_ == Key::records || top_ == Key::removed)) {
      list_ = top_;
      (top_ == Key::records ? f_.listed : f_.removedlisted) = true;
    } else if (depth_ == 2 && list_ != Key::other) {
      element(isobject);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) list_ = Key::other;
    return true;
  }
  void element(bool isobject) {
    inner_ = Key::other;
    if (list_ == Key::records) {
      f_.appended.emplace_back();
    } else {
      f_.removed.emplace_back();
      f_.removed.back().object = isobject;
    }
  }
  bool scalar(const long long* n, const std::string* text) {
    if (depth_ == 1) {
      if (n) {
        if (Facts::Number* at = number(top_)) *at = {*n, true};
        if (top_ == Key::seq) x_.seq = *n;
      } else if (text) {
        if (Facts::Sum* at = sum(top_)) at->given = digestof(*text, at->digest);
        switch (top_) {
          case Key::op:
            x_.op = *text;
            break;
          case Key::prev:
            x_.prevgiven = true;
            x_.prev = Named(*text);
            break;
          case Key::datasha:
            x_.datasha = Named(*text);
            break;
          case Key::hash:
            hash = *text;
            break;
          default:
            break;
        }
      }
    } else if (depth_ == 2 && list_ != Key::other) {
      element(false);
    } else if (depth_ == 3 && list_ != Key::other) {
      if (inner_ == Key::sha256 && text) {
        Facts::Sum& d = elementsum();
        d.given = digestof(*text, d.digest);
      } else if (inner_ == Key::position && n && list_ == Key::removed &&
                 f_.removed.back().object) {
        f_.removed.back().position = {*n, true};
      }
    }
    return true;
  }

  Examined& x_;
  Facts& f_;
  int depth_ = 0;
  bool object_ = false;     // the text is an object
  Key top_ = Key::other;    // the key of the top level being read
  Key list_ = Key::other;   // records or removed: the list being read
  Key inner_ = Key::other;  // the key being read in one of its objects
};

Examined examine(std::string_view text) {
  // The line's own bytes first: where its digests are those it holds, it is the journal's line,
  // and only its skeleton needs parsing. Anything else is parsed whole, to tell what is wrong.
  Examined x;
  Parts parts;
  std::string_view datatext;
  std::string dumped;
  if (split(text, parts)) {
    std::string skeleton;
    skeleton.reserve(parts.before.size() + parts.after.size() + 1);
    skeleton.append(parts.before).append(parts.after).push_back('}');
    const Named hash(parts.hash);
    if (digests(skeleton, hash)) {
      Reader read(x);
      x.checked = Json::sax_parse(skeleton, &read) && read.object();
      x.hash = hash;
    }
  }
  if (x.checked) {
    if (!parts.data.empty()) {
      x.data = parts.data == "\"erased\"" ? Data::erased : Data::held;
      datatext = parts.data;
    }
  } else {
    const Json e = Json::parse(text, nullptr, false);
    if (!e.is_object()) return Examined();
    x = Examined();
    Reader read(x);
    static_cast<void>(Json::sax_parse(text, &read));
    x.hash = Named(read.hash);
    x.rehashed = !read.hash.empty() && store::entryhash(e) == read.hash;
    if (const auto d = e.find("data"); d != e.end()) {
      x.data = d->is_string() && d->get<std::string>() == "erased" ? Data::erased : Data::held;
      dumped = d->dump();
      datatext = dumped;
    }
  }
  x.parsed = true;
  if (x.data == Data::held && !x.datasha.empty()) x.datamatch = digests(datatext, x.datasha);
  return x;
}

// The lines of a file that start in one stretch of it, each read whole by the thread that looks
// at them (the last may run on past the stretch), and what each says: several threads read and
// cut a file at once, and the one that replays the lines only takes them in order.
struct Block {
  static constexpr std::size_t kStretch = 1 << 18;

  int fd = -1;
  long long offset = 0;            // where the stretch begins
  std::vector<Examined> examined;  // in the lines' order, once looked at
  bool end = false;                // the file ends in the stretch, or in its last line
  int err = 0;                     // the errno value of a read that failed
  std::string rest;                // at the file's end: a last line without its line end

  void look() {
    examined.clear();
    rest.clear();
    end = false;
    err = 0;
    size_ = 0;
    // From the byte before the stretch on: a line starts at its first byte when that one ends one.
    const long long from = offset > 0 ? offset - 1 : 0;
    const std::size_t before = offset > 0 ? 1 : 0;
    if (!more(from, kStretch + before)) return;
    const bool endsinside = eof_;
    std::size_t at = 0;
    if (before > 0) {
      at = bytes().find('\n');
      at = at == std::string_view::npos ? size_ : at + 1;
    }
    while (at < size_ && at < kStretch + before) {
      std::size_t nl = bytes().find('\n', at);
      // A line that runs on past what was read: read on, a little and then more each time.
      for (std::size_t step = 1 << 14; nl == std::string_view::npos && !eof_;
           step = std::min(2 * step, kStretch)) {
        const std::size_t had = size_;
        if (!more(from, step)) return;
        if (const std::size_t k = bytes().substr(had).find('\n'); k != std::string_view::npos)
          nl = had + k;
      }
      if (nl == std::string_view::npos) {
        rest.assign(bytes().substr(at));
        break;
      }
      examined.push_back(examine(bytes().substr(at, nl - at)));
      at = nl + 1;
    }
    end = endsinside || !rest.empty();
  }

  // Bytes read, from the byte before the stretch on.
  std::size_t read() const { return size_; }

 private:
  std::string_view bytes() const { return {buffer_.get(), size_}; }
  // `n` more bytes read after those read from `from`; false when the read failed.
  bool more(long long from, std::size_t n) {
    if (size_ + n > capacity_) {
      std::unique_ptr<char[]> bigger(new char[size_ + n]);
      if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
      buffer_ = std::move(bigger);
      capacity_ = size_ + n;
    }
    std::size_t got = 0;
    if (const sys::Err e =
            sys::preadall(fd, buffer_.get() + size_, n, from + static_cast<long long>(size_), got);
        e.failed()) {
      err = e.no();
      return false;
    }
    size_ += got;
    eof_ = got < n;
    return true;
  }

  std::unique_ptr<char[]> buffer_;  // not set when made: reads fill it
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool eof_ = false;  // the last read found the file's end
};

// Blocks looked at by helper threads and taken back in the order they were handed out; between
// blocks, the helpers do the parts of other work handed to them (the register's hashing), so
// that the journal's lines never wait behind it and no processor is left idle. The helpers
// start with the ending signals held, so that one always reaches the main thread, whose handler
// ends the process as before. The Windows build, and a machine of one processor, do it all on
// the calling thread.
class Examiners {
 public:
  // One part of other work; false when none was left. Called on several threads at once.
  using Part = std::function<bool(std::vector<unsigned char>& scratch)>;

  Examiners() = default;
  ~Examiners() {
#ifndef _WIN32
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    handed_.notify_all();
    for (std::thread& t : helpers_) t.join();
#endif
  }
  Examiners(const Examiners&) = delete;
  Examiners& operator=(const Examiners&) = delete;

  // Enough blocks out to keep every helper busy while the caller takes the oldest.
  bool full() const {
    return queue_.size() >= 2 * std::max<std::size_t>(1, helpers());
  }
  bool empty() const {
    return queue_.empty();
  }

  void put(std::unique_ptr<Block> block) {
    // The first block is looked at here: a short journal starts no thread.
    if (handed_out_++ == 1) start();
    if (helpers() == 0) {
      block->look();
      queue_.push_back({std::move(block), true, true, nullptr});
      return;
    }
#ifndef _WIN32
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({std::move(block), false, false, nullptr});
    }
    handed_.notify_one();
#endif
  }

  // The oldest block handed out, looked at; empty() must be false.
  std::unique_ptr<Block> take() {
    Out out;
    {
#ifndef _WIN32
      std::unique_lock<std::mutex> lock(mutex_);
      looked_.wait(lock, [this] { return queue_.front().done; });
#endif
      out = std::move(queue_.front());
      queue_.pop_front();
    }
    if (out.error) std::rethrow_exception(out.error);
    return std::move(out.block);
  }

  // Other work for the helpers, done part by part until `part` has none left.
  void fill(Part part) {
    part_ = std::move(part);
    start();
#ifndef _WIN32
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      filling_ = true;
    }
    handed_.notify_all();
#endif
  }

  // The other work to its end: what is left is done here too, and the parts under way awaited.
  void drain() {
    if (!part_) return;
    std::vector<unsigned char> scratch;
    while (part_(scratch)) {
    }
#ifndef _WIN32
    std::unique_lock<std::mutex> lock(mutex_);
    filling_ = false;
    drained_.wait(lock, [this] { return filling_busy_ == 0; });
#endif
    part_ = nullptr;
  }

 private:
  struct Out {
    std::unique_ptr<Block> block;
    bool claimed = false;
    bool done = false;
    std::exception_ptr error;
  };

  std::size_t helpers() const {
#ifndef _WIN32
    return helpers_.size();
#else
    return 0;
#endif
  }

  // One helper a processor but the caller's.
  void start() {
#ifndef _WIN32
    if (started_) return;
    started_ = true;
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min(processors > 2 ? processors - 1 : processors, 16U);
    if (threads < 2) return;
    Undivided held;
    try {
      for (std::size_t t = 0; t < threads; ++t) helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers than asked for: the ones there are do it all, or this thread.
    }
#endif
  }

#ifndef _WIN32
  void work() {
    std::vector<unsigned char> scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Out* next = nullptr;
      handed_.wait(lock, [&] {
        for (Out& o : queue_)
          if (!o.claimed) {
            next = &o;
            break;
          }
        return stop_ || next != nullptr || filling_;
      });
      if (stop_) return;
      if (next == nullptr) {
        ++filling_busy_;
        lock.unlock();
        const bool more = part_(scratch);
        lock.lock();
        --filling_busy_;
        if (!more) filling_ = false;
        if (filling_busy_ == 0 && !filling_) drained_.notify_all();
        continue;
      }
      next->claimed = true;
      lock.unlock();
      std::exception_ptr error;
      try {
        next->block->look();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      next->error = error;
      next->done = true;
      looked_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable handed_, looked_, drained_;
  std::vector<std::thread> helpers_;
  bool started_ = false;
  bool stop_ = false;
  bool filling_ = false;          // `part_` may have parts left
  std::size_t filling_busy_ = 0;  // helpers doing a part
#endif
  Part part_;
  long long handed_out_ = 0;
  std::deque<Out> queue_;  // a deque: an element keeps its place while others come and go
};

// The chain over the files given, in order.
class Chain {
 public:
  Chain(std::vector<std::string>* findings, const std::string& head, Examiners& examiners)
      : findings_(findings), head_(head), replay_(findings), examiners_(examiners) {}
  // Reads the file: 0 or the errno value of a failed read.
  int file(const std::string& name, bool last);
  long long entries() const { return entries_; }
  bool headfound() const { return headfound_; }
  Replay& replay() { return replay_; }
  std::vector<std::string> notes;

 private:
  void finding(const std::string& file, long long line, const std::string& what) {
    findings_->push_back(file + ": line " + std::to_string(line) + ": " + what);
  }
  void entry(const std::string& file, Examined& x, long long number);

  std::vector<std::string>* findings_;
  Named head_;
  Replay replay_;
  Examiners& examiners_;
  std::vector<std::unique_ptr<Block>> spare_;  // taken back, to be read into again
  long long entries_ = 0;
  bool started_ = false;    // an entry was read
  bool hashknown_ = false;  // the last line parsed: its hash is what the next names
  Named lasthash_;
  long long lastseq_ = -1;
  std::string lastop_;
  bool headfound_ = false;
};

// A line, in the chain's order, after what it says on its own.
void Chain::entry(const std::string& file, Examined& x, long long number) {
  if (!x.parsed) {
    finding(file, number, "does not parse as an entry");
    hashknown_ = false;
    lastseq_ = -1;
    started_ = true;
    return;
  }
  ++entries_;
  const long long seq = x.seq;
  const std::string& op = x.op;
  const auto label = [&] { return "entry " + std::to_string(seq) + " (" + op + ")"; };
  if (seq < 0) finding(file, number, "has no entry number");
  if (started_ && lastseq_ >= 0 && seq >= 0 && seq != lastseq_ + 1)
    finding(file, number,
            label() + " follows entry " + std::to_string(lastseq_) +
                ": the numbers do not run on (entries missing or added)");
  if (!x.prevgiven) {
    finding(file, number, label() + " names no entry before it");
  } else if (!started_) {
    if (!x.prev.empty() && op != "continued")
      finding(file, number,
              label() +
                  " names an entry before it that no file given holds: the "
                  "chain does not start here");
    if (op != "on" && op != "continued")
      finding(file, number, label() + " is neither a beginning (on) nor a continuation");
  } else if (hashknown_ && x.prev != lasthash_) {
    finding(file, number,
            label() +
                " does not name the hash of the entry before it (entries "
                "missing, added or changed)");
  }
  if (!x.checked) {
    if (!x.rehashed)
      finding(file, number,
              label() + ": its hash is not that of its content (the entry was changed)");
    else
      finding(file, number, label() + ": the line is not as the journal writes it (changed)");
  }
  if (x.data != Data::none && x.datasha.empty())
    finding(file, number, label() + ": holds data without their digest");
  else if (x.data == Data::held && !x.datamatch)
    finding(file, number, label() + ": its data are not those of their digest (changed)");
  else if (x.data == Data::none && !x.datasha.empty())
    finding(file, number, label() + ": its data are gone, not erased");
  if (!head_.empty() && x.hash == head_) headfound_ = true;
  started_ = true;
  hashknown_ = true;
  lasthash_ = std::move(x.hash);
  lastseq_ = seq;
  lastop_ = op;
  replay_.entry(x.facts, {file, number, seq, op});
}

int Chain::file(const std::string& name, bool last) {
  if (started_ && lastop_ != "rotate")
    findings_->push_back(name +
                         ": follows a file that does not end with a rotation: entries "
                         "may be missing between the two");
  sys::Fd fd;
  if (const int err = openjournalfile(name, fd); err != 0) return err;
  // The file goes out in stretches that the helpers read, cut into lines and look at, and comes
  // back in order, up to the stretch in which it ends: to the length it has now, and then one
  // stretch at a time for what may have been written since. Blocks are used again.
  sys::FileStat st;
  if (sys::calls().fstat(fd.get(), &st) != 0) return errno != 0 ? errno : EIO;
  long long number = 0;  // the lines taken back
  long long next = 0;    // the next stretch's offset
  bool ended = false;
  bool any = false;
  int err = 0;
  std::string rest;  // the last line, when it has no line end
  const auto takeback = [&] {
    std::unique_ptr<Block> b = examiners_.take();
    if (!ended && err == 0) {
      if (b->err != 0) {
        err = b->err;
      } else {
        if (b->offset == 0) any = b->read() > 0;
        for (Examined& x : b->examined) entry(name, x, ++number);
        if (b->end) {
          ended = true;
          rest = std::move(b->rest);
        }
      }
    }
    spare_.push_back(std::move(b));
  };
  while (!ended && err == 0) {
    if (examiners_.full() || (next > st.size && !examiners_.empty())) {
      takeback();
      continue;
    }
    std::unique_ptr<Block> block;
    if (spare_.empty()) {
      block = std::make_unique<Block>();
    } else {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block->fd = fd.get();
    block->offset = next;
    next += static_cast<long long>(Block::kStretch);
    examiners_.put(std::move(block));
  }
  // Stretches handed out past the end.
  while (!examiners_.empty()) takeback();
  if (err != 0) return err;
  if (!rest.empty()) {
    ++number;
    if (!torn(rest))
      finding(name, number, "has no line end, and is no torn append (its end was taken)");
    else if (last)
      notes.push_back(name + ": line " + std::to_string(number) +
                      " is torn (an append stopped by a kill), and cut at the next append");
    else
      finding(name, number, "is torn, in a file that others follow");
  }
  if (!any) findings_->push_back(name + ": holds no entry");
  return 0;
}

// What an import stopped by a kill left after its noted length is not counted: the next change
// cuts it off, and verify changes nothing. The length noted, or -1.
long long importnote(const store::DataFile& file, std::vector<std::string>& notes) {
  const long long noted = file.notedlength();
  if (noted >= 0)
    notes.push_back(std::string(store::kDataFile) + ": an import stopped before its end left " +
                    std::to_string(file.size() - noted) + " bytes after byte " +
                    std::to_string(noted) +
                    ": not counted, as the next change cuts them off (filename.append)");
  return noted;
}

// The register's whole records up to `noted` (all when -1), each one's digest and code. Hashing
// is most of what the register's scan costs and each digest stands alone: the first block is read
// through the store, which takes the register's shared lock, and the records are then read at
// their offsets, in pieces that any thread may take, in order, each writing its own digests'
// places.
class RecordRead {
 public:
  RecordRead(Register& now, store::DataFile& file, long long noted)
      : now_(now), file_(file), noted_(noted) {}

  // The register's length, and room for its digests; false when a read failed.
  bool begin() {
    if (file_.next() == nullptr) {
      if (file_.failed()) return fail(errno);
      length_ = static_cast<long long>(file_.trailing());
    } else {
      sys::FileStat st;
      if (sys::calls().fstat(file_.fd(), &st) != 0) return fail(errno);
      length_ = st.size;
    }
    if (noted_ >= 0) length_ = std::min(length_, noted_);
    ended_.store(length_);
    n_ = static_cast<std::size_t>(length_) / kRecordSize;
    now_.digests.reset(n_);
    now_.codes.reset(n_);
    pieces_ = (n_ + kPiece - 1) / kPiece;
    hashed_.reset(new std::atomic<bool>[pieces_]());
    return true;
  }

  // The whole records the register held when its read began.
  std::size_t records() const { return n_; }

  // The next piece read and hashed; false when none was left. On any thread.
  bool piece(std::vector<unsigned char>& buffer) {
    const std::size_t from = next_.fetch_add(kPiece);
    if (failed_.load() != 0 || from >= n_) return false;
    const std::size_t want = (std::min(n_, from + kPiece) - from) * kRecordSize;
    const long long at = static_cast<long long>(from) * static_cast<long long>(kRecordSize);
    try {
      buffer.resize(want);
    } catch (const std::bad_alloc&) {
      return fail(ENOMEM);
    }
    std::size_t got = 0;
    if (const sys::Err e = sys::preadall(file_.fd(), buffer.data(), want, at, got); e.failed())
      return fail(e.no());
    if (got < want) {
      // Cut by a program that takes no lock: what is read to there is the register.
      for (long long was = ended_.load(); at + static_cast<long long>(got) < was;)
        if (ended_.compare_exchange_weak(was, at + static_cast<long long>(got))) break;
    }
    for (std::size_t i = 0; i < got / kRecordSize; ++i) {
      const unsigned char* r = buffer.data() + i * kRecordSize;
      static_cast<void>(store::sha256of(r, kRecordSize, now_.digests[from + i].data()));
      std::memcpy(now_.codes[from + i].data(), r + offsetof(record, id), sizeof(record::id));
    }
    hashed_[from / kPiece].store(true, std::memory_order_release);
    told();
    return true;
  }

  // Waits until the first `n` records are hashed (taking pieces itself while any is left); how
  // many are, from the first on: `n` at least, or all when a read failed (what was read is then
  // of no use).
  std::size_t await(std::size_t n, std::vector<unsigned char>& scratch) {
    for (;;) {
      while (inorder_ < pieces_ && hashed_[inorder_].load(std::memory_order_acquire)) ++inorder_;
      if (failed_.load() != 0) return n_;
      const std::size_t have = std::min(n_, inorder_ * kPiece);
      if (have >= n || inorder_ == pieces_) return std::max(have, n);
      if (piece(scratch)) continue;
#ifndef _WIN32
      // Every piece is taken: one is being hashed on another thread.
      std::unique_lock<std::mutex> lock(mutex_);
      told_.wait(lock, [this] {
        return failed_.load() != 0 || hashed_[inorder_].load(std::memory_order_acquire);
      });
#endif
    }
  }

  // After the last piece: the count and the trailing piece; false when a read failed.
  bool end() {
    if (failed_.load() != 0) return false;
    const long long length = ended_.load();
    now_.count = static_cast<std::size_t>(length) / kRecordSize;
    now_.tail = noted_ < 0 ? length - static_cast<long long>(now_.count * kRecordSize) : 0;
    return true;
  }

  // The errno value of the read that failed.
  int err() const {
    return failed_.load();
  }

 private:
  static constexpr std::size_t kPiece = 2048;  // records a read: 790 KB

  bool fail(int err) {
    int none = 0;
    failed_.compare_exchange_strong(none, err != 0 ? err : EIO);
    told();
    return false;
  }
  // A piece hashed, or a read failed: what await() waits for.
  void told() {
#ifndef _WIN32
    { const std::lock_guard<std::mutex> lock(mutex_); }
    told_.notify_all();
#endif
  }

  Register& now_;
  store::DataFile& file_;
  const long long noted_;
  long long length_ = 0;
  std::size_t n_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<long long> ended_{0};  // where a read found the file's end before the length
  std::atomic<int> failed_{0};
  std::size_t pieces_ = 0;
  std::unique_ptr<std::atomic<bool>[]> hashed_;  // each piece's
  std::size_t inorder_ = 0;                      // pieces hashed from the first, as await() saw
#ifndef _WIN32
  std::mutex mutex_;
  std::condition_variable told_;
#endif
};

int run(std::string head, const Args& operands) {
  // A head may be copied by hand in capitals; entries write theirs in lower case.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!head.empty()) {
    Digest d;
    if (!digestof(head, d)) return usage(kJournalVerify, "--head takes a hash of 64 hex digits");
  }
  if (!settings::cryptoready()) {
    fail(store::kJournalFile, "libgcrypt cannot compute a SHA-256");
    return kUsage;
  }
  std::vector<std::string> files = operands;
  bool compare = files.empty();
  if (files.empty()) {
    files = stationchain();
    if (files.empty()) {
      fail(store::kJournalFile, "there is no journal here (vardock-admin journal on starts one)");
      return kUsage;
    }
  } else {
    compare = samefile(files.back().c_str(), store::kJournalFile);
  }
  // Under the register's shared lock from here to the end of its scan: no change can come between
  // the journal read and the register read.
  Waiting waiting;
  store::DataFile reg(&waiting);
  bool absent = false;
  if (compare && !openregister(reg, absent, Recover::no) && !absent) return kUsage;
  // The register is hashed while the journal is read, by the threads that look at its lines
  // when none waits for them.
  Register now;
  std::vector<std::string> cut;
  const bool scanning = compare && !absent;
  const long long noted = scanning ? importnote(reg, cut) : -1;
  RecordRead scan(now, reg, noted);
  Examiners examiners;
  const bool began = scanning && scan.begin();
  if (began) examiners.fill([&](std::vector<unsigned char>& b) { return scan.piece(b); });
  std::vector<std::string> findings;
  Chain chain(&findings, head, examiners);
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (const int err = chain.file(files[k], k + 1 == files.size()); err != 0) {
      fail(files[k], std::string("cannot be read: ") + std::strerror(err));
      return kUsage;
    }
  }
  // The records compared as their digests come, while the last are hashed: the one digest of
  // them all takes a processor a while. Of use when the register is found as long as it was.
  std::optional<std::vector<std::string>> early;
  if (began && chain.replay().early(scan.records())) {
    std::vector<unsigned char> scratch;
    early = chain.replay().records(now, [&](std::size_t n) { return scan.await(n, scratch); });
  }
  if (scanning) {
    examiners.drain();
    if (!scan.end()) {
      fail(store::kDataFile,
           std::string("cannot be read to its end: ") + std::strerror(scan.err()));
      return kUsage;
    }
  }
  reg.close();
  const bool held = early && now.count == scan.records();
  std::vector<std::string> notes =
      chain.replay().finish(compare ? &now : nullptr, held ? &*early : nullptr);
  if (!head.empty() && !chain.headfound())
    findings.push_back(files.back() + ": the head " + head +
                       " is in no entry: the chain was cut or rewritten after it");
  for (const std::string& f : findings) std::printf("%s\n", f.c_str());
  for (const std::string& n : chain.notes) std::printf("%s\n", n.c_str());
  for (const std::string& n : chain.replay().notes) std::printf("%s\n", n.c_str());
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  for (const std::string& n : cut) std::printf("%s\n", n.c_str());
  std::printf("%lld %s in %s: ", chain.entries(), chain.entries() == 1 ? "entry" : "entries",
              counted(static_cast<long long>(files.size()), "file").c_str());
  if (!findings.empty()) {
    std::printf("%s\n", counted(static_cast<long long>(findings.size()), "finding").c_str());
    return kRefused;
  }
  if (!compare)
    std::printf("the chain is whole; the register is not compared (the last file is not %s)\n",
                store::kJournalFile);
  else if (!chain.replay().active())
    std::printf("the chain is whole\n");
  else
    std::printf("the chain is whole, and the register agrees with it (%s)\n",
                counted(static_cast<long long>(now.count), "record").c_str());
  return kDone;
}

Declared declare() {
  auto head = std::make_shared<std::string>();
  Declared d;
  d.options = {cli::valued({"--head"}, "HASH",
                           "a head written down earlier (journal head, backup): it must still\n"
                           "be the hash of an entry of the chain",
                           *head)};
  d.run = [head](const Args& operands) { return run(*head, operands); };
  return d;
}

}  // namespace

const Subcommand kJournalVerify = {
    "journal verify",
    "checks the journal's chain and replays it against the register",
    "[FILE...]",
    cli::Complete::file,
    "Checks that the journal is whole: every line parses, the entry numbers run on, every entry\n"
    "names the hash of the one before and its own hash and data digest are those of its content\n"
    "(erased data are accepted). Then replays the register's changes, over the digests of its\n"
    "records, from the last starting point (journal on, a restore, a repair, a rotation) and\n"
    "compares the outcome with the register: a change that another program made is named by the\n"
    "entries it lies between, as far as the journal can tell.\n"
    "FILE...: the journal's files in order, oldest first (rotated ones, then vardock.journal);\n"
    "the register is compared when the last is the station's journal. Without FILE: the\n"
    "station's journal and the rotated files before it that are still in the station.\n",
    "Exit status: 0 the journal and the register agree, 1 findings, 2 a usage error or a file\n"
    "that cannot be read.\n",
    declare};

}  // namespace admin
