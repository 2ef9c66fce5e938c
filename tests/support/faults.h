// Fault injection through the store's system call table: counts the calls of every kind and makes
// chosen ones fail (EIO, ENOSPC, EINTR, ENOLCK, EINVAL), come back short, or find a lock held by
// another, so that a test can walk one failure through every call a dialogue makes.
#pragma once

#include <errno.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/record.h"
#include "sys/sys.h"

namespace faults {

// One kind for each member of the table, from the table's own list.
enum class Kind {
#define VARDOCK_FAULT_KIND(name) name,
  VARDOCK_SYS_CALLS(VARDOCK_FAULT_KIND)
#undef VARDOCK_FAULT_KIND
};
constexpr std::size_t kKinds = sys::kSysCalls;

inline const char* name(Kind k) {
  return sys::kSysNames[static_cast<std::size_t>(k)];
}

enum class Effect {
  eio,
  enospc,
  // Interrupted by a signal before anything was done: the caller must simply try again.
  eintr,
  // read or write: moves only half the bytes asked for. A legal answer, which the store must take
  // in its stride; a call for one byte cannot be cut and is not counted as a fault.
  shortcount,
  // write: moves half the bytes, and the write after it fails with ENOSPC: a disk that fills up
  // in the middle of a record (and has room again once something has been cut back or removed).
  torn,
  // lock: a file system that keeps no locks.
  enolck,
  // lock, when it is tried without waiting: another session holds the lock (a wait for it goes
  // through).
  busy,
  // EINVAL: the file system cannot do this kind of call (renameat2's RENAME_NOREPLACE).
  unsupported,
};

inline const char* name(Effect e) {
  switch (e) {
    case Effect::eio:
      return "EIO";
    case Effect::enospc:
      return "ENOSPC";
    case Effect::eintr:
      return "EINTR";
    case Effect::shortcount:
      return "short count";
    case Effect::torn:
      return "torn write";
    case Effect::enolck:
      return "ENOLCK";
    case Effect::busy:
      return "held by another";
    case Effect::unsupported:
      return "EINVAL (unsupported)";
  }
  return "?";
}

struct Fault {
  Kind kind;
  long nth;  // 1 for the first call of the kind; 0 for every call of it
  Effect effect;
};

inline std::string describe(const Fault& f) {
  std::string call = f.nth == 0 ? std::string("every ") + name(f.kind)
                                : name(f.kind) + std::string(" #") + std::to_string(f.nth);
  return call + " " + name(f.effect);
}

// The size argument of a read or write, which a short count cuts down; null for the other calls.
template <class T>
std::size_t* sizeargument(T&) {
  return nullptr;
}
inline std::size_t* sizeargument(std::size_t& n) {
  return &n;
}
// The argument of a lock that says whether it waits; null for the other calls.
template <class T>
bool* waitargument(T&) {
  return nullptr;
}
inline bool* waitargument(bool& wait) {
  return &wait;
}

// Every member of the table through its Hook.
#define VARDOCK_FAULT_HOOK(name) table_.name = &Hook<Kind::name, &sys::Table::name>::call;

// While it lives, every system call of the store goes through it. Only one may live at a time;
// calls may come from several threads, and are counted and decided one at a time.
// With OpenFiles::pinned it plays a system that renames over no file that is open, and removes
// none, as Windows does: such a rename or unlink of a path that this process holds open fails
// with EACCES, keyed by the path the file was opened by.
class Injector {
 public:
  explicit Injector(std::vector<Fault> faults = {}, sys::OpenFiles files = sys::openfiles())
      : faults_(std::move(faults)), pinned_(files == sys::OpenFiles::pinned) {
    if (active()) std::abort();
    active() = this;
    VARDOCK_SYS_CALLS(VARDOCK_FAULT_HOOK)
    scope_.emplace(table_, files);
  }
  ~Injector() {
    scope_.reset();
    active() = nullptr;
  }
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  long calls(Kind k) const { return calls_[static_cast<std::size_t>(k)]; }
  // Renames and unlinks refused because the file was open (OpenFiles::pinned).
  long pinnedrefusals() const { return pinnedrefusals_; }
  long injected() const { return injected_; }
  // A call of this kind was made to fail or come back short.
  bool hit(Kind k) const { return hit_[static_cast<std::size_t>(k)]; }

 private:
  static Injector*& active() {
    static Injector* current = nullptr;
    return current;
  }

  // The table's member M of kind K: counted, and failed or cut short as the plan says, or passed
  // to the real call.
  template <Kind K, auto M>
  struct Hook;
  template <Kind K, class R, class... A, R (*sys::Table::*M)(A...)>
  struct Hook<K, M> {
    static R call(A... args) {
      std::size_t* n = nullptr;
      ((n = n ? n : sizeargument(args)), ...);
      bool* wait = nullptr;
      ((wait = wait ? wait : waitargument(args)), ...);
      Injector& self = *active();
      const auto arg = std::forward_as_tuple(args...);
      {
        const std::lock_guard<std::mutex> lock(self.mutex_);
        if (int err = self.decide(K, n, wait && *wait)) {
          // A close that reports an error has closed all the same.
          if constexpr (K == Kind::close) {
            self.open_.erase(std::get<0>(arg));
            (sys::real().*M)(args...);
          }
          errno = err;
          return static_cast<R>(-1);
        }
        // Counted, never slept: a test of a wait must not take its time.
        if constexpr (K == Kind::sleep) return 0;
        if constexpr (K == Kind::rename || K == Kind::renamenoreplace) {
          if (self.held(std::get<0>(arg)) || self.held(std::get<1>(arg))) return self.refused();
        }
        if constexpr (K == Kind::unlink) {
          if (self.held(std::get<0>(arg))) return self.refused();
        }
      }
      const R r = (sys::real().*M)(args...);
      const std::lock_guard<std::mutex> lock(self.mutex_);
      if constexpr (K == Kind::open) {
        if (r >= 0) self.open_[static_cast<int>(r)] = std::get<0>(arg);
      }
      if constexpr (K == Kind::close) self.open_.erase(std::get<0>(arg));
      return r;
    }
  };

  // Open under this path, where that pins it.
  bool held(const char* path) const {
    if (!pinned_) return false;
    for (const auto& [fd, name] : open_)
      if (name == path) return true;
    return false;
  }
  int refused() {
    ++pinnedrefusals_;
    errno = EACCES;
    return -1;
  }

  // Counts the call; returns the errno it must fail with, or 0 to let it through (with *n cut
  // down for a short count).
  int decide(Kind kind, std::size_t* n, bool waiting) {
    const std::size_t at = static_cast<std::size_t>(kind);
    const long nth = ++calls_[at];
    if (kind == Kind::write && full_) {
      full_ = false;
      return ENOSPC;
    }
    for (const Fault& f : faults_) {
      if (f.kind != kind || (f.nth != 0 && f.nth != nth)) continue;
      switch (f.effect) {
        case Effect::eio:
          return mark(at), EIO;
        case Effect::enospc:
          return mark(at), ENOSPC;
        case Effect::eintr:
          return mark(at), EINTR;
        case Effect::enolck:
          return mark(at), ENOLCK;
        case Effect::unsupported:
          return mark(at), EINVAL;
        case Effect::busy:
          if (waiting) return 0;
          return mark(at), EWOULDBLOCK;
        case Effect::torn:
        case Effect::shortcount:
          if (!n || *n < 2) return 0;
          *n /= 2;
          full_ = f.effect == Effect::torn && kind == Kind::write;
          mark(at);
          return 0;
      }
    }
    return 0;
  }
  void mark(std::size_t at) {
    hit_[at] = true;
    ++injected_;
  }

  std::vector<Fault> faults_;
  std::array<long, kKinds> calls_{};
  std::array<bool, kKinds> hit_{};
  long injected_ = 0;
  bool full_ = false;  // the next write fails: the second half of a torn one
  bool pinned_;
  std::map<int, std::string> open_;  // descriptors open, and the paths they were opened by
  long pinnedrefusals_ = 0;
  std::mutex mutex_;  // over all of the above
  sys::Table table_{};
  std::optional<sys::Scope> scope_;
};

#undef VARDOCK_FAULT_HOOK

// While it lives, the store's first read hands out one record at the most and every later read
// fails with EIO: a data file that breaks behind its first record.
class FirstRecordThenEio {
 public:
  FirstRecordThenEio() {
    reads() = 0;
    table_ = sys::real();
    table_.read = [](int fd, void* buf, std::size_t n) -> long {
      if (++reads() == 1) return sys::real().read(fd, buf, n < kRecordSize ? n : kRecordSize);
      errno = EIO;
      return -1;
    };
    scope_.emplace(table_);
  }
  FirstRecordThenEio(const FirstRecordThenEio&) = delete;
  FirstRecordThenEio& operator=(const FirstRecordThenEio&) = delete;

 private:
  static long& reads() {
    static long count = 0;
    return count;
  }

  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

}  // namespace faults
