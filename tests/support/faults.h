// Fault injection through the store's system call table: counts the calls of every kind and makes
// chosen ones fail (EIO, ENOSPC, ENOLCK), come back short, or find a lock held by another, so that
// a test can walk one failure through every call a dialogue makes. Header only, so the fuzz target
// can use it as well as the tests.
#pragma once

#include <errno.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "store/record.h"
#include "store/sys.h"

namespace faults {

enum class Kind {
  open,
  close,
  read,
  write,
  lseek,
  fsync,
  ftruncate,
  rename,
  unlink,
  fstat,
  lstat,
  fchmod,
  syncdir,
  lock,
  sleep,
};
constexpr std::size_t kKinds = 15;

inline const char* name(Kind k) {
  static const char* const names[kKinds] = {"open",  "close",     "read",    "write",  "lseek",
                                            "fsync", "ftruncate", "rename",  "unlink", "fstat",
                                            "lstat", "fchmod",    "syncdir", "lock",   "sleep"};
  return names[static_cast<std::size_t>(k)];
}

enum class Effect {
  eio,
  enospc,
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
};

inline const char* name(Effect e) {
  switch (e) {
    case Effect::eio:
      return "EIO";
    case Effect::enospc:
      return "ENOSPC";
    case Effect::shortcount:
      return "short count";
    case Effect::torn:
      return "torn write";
    case Effect::enolck:
      return "ENOLCK";
    case Effect::busy:
      return "held by another";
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

// While it lives, every system call of the store goes through it. Only one may live at a time.
class Injector {
 public:
  explicit Injector(std::vector<Fault> faults = {}) : faults_(std::move(faults)) {
    if (active()) std::abort();
    active() = this;
    table_ = store::realsys();
    table_.open = [](const char* path, int flags, int mode) {
      if (int err = active()->decide(Kind::open, nullptr)) return errno = err, -1;
      return store::realsys().open(path, flags, mode);
    };
    table_.close = [](int fd) {
      if (int err = active()->decide(Kind::close, nullptr)) {
        store::realsys().close(fd);  // a close that reports an error has closed all the same
        return errno = err, -1;
      }
      return store::realsys().close(fd);
    };
    table_.read = [](int fd, void* buf, std::size_t n) -> long {
      if (int err = active()->decide(Kind::read, &n)) return errno = err, -1L;
      return store::realsys().read(fd, buf, n);
    };
    table_.write = [](int fd, const void* buf, std::size_t n) -> long {
      if (int err = active()->decide(Kind::write, &n)) return errno = err, -1L;
      return store::realsys().write(fd, buf, n);
    };
    table_.lseek = [](int fd, long long offset, int whence) -> long long {
      if (int err = active()->decide(Kind::lseek, nullptr)) return errno = err, -1LL;
      return store::realsys().lseek(fd, offset, whence);
    };
    table_.fsync = [](int fd) {
      if (int err = active()->decide(Kind::fsync, nullptr)) return errno = err, -1;
      return store::realsys().fsync(fd);
    };
    table_.ftruncate = [](int fd, long long length) {
      if (int err = active()->decide(Kind::ftruncate, nullptr)) return errno = err, -1;
      return store::realsys().ftruncate(fd, length);
    };
    table_.rename = [](const char* from, const char* to) {
      if (int err = active()->decide(Kind::rename, nullptr)) return errno = err, -1;
      return store::realsys().rename(from, to);
    };
    table_.unlink = [](const char* path) {
      if (int err = active()->decide(Kind::unlink, nullptr)) return errno = err, -1;
      return store::realsys().unlink(path);
    };
    table_.fstat = [](int fd, store::FileStat* st) {
      if (int err = active()->decide(Kind::fstat, nullptr)) return errno = err, -1;
      return store::realsys().fstat(fd, st);
    };
    table_.lstat = [](const char* path, store::FileStat* st) {
      if (int err = active()->decide(Kind::lstat, nullptr)) return errno = err, -1;
      return store::realsys().lstat(path, st);
    };
    table_.fchmod = [](int fd, int perms) {
      if (int err = active()->decide(Kind::fchmod, nullptr)) return errno = err, -1;
      return store::realsys().fchmod(fd, perms);
    };
    table_.syncdir = [](const char* path) {
      if (int err = active()->decide(Kind::syncdir, nullptr)) return errno = err, -1;
      return store::realsys().syncdir(path);
    };
    table_.lock = [](const char* path, int fd, store::LockMode mode, bool wait, void** held) {
      active()->waiting_ = wait;
      if (int err = active()->decide(Kind::lock, nullptr)) return errno = err, -1;
      return store::realsys().lock(path, fd, mode, wait, held);
    };
    // Counted, never slept: a test of a wait must not take its time.
    table_.sleep = [](int) {
      if (int err = active()->decide(Kind::sleep, nullptr)) return errno = err, -1;
      return 0;
    };
    scope_.emplace(table_);
  }
  ~Injector() {
    scope_.reset();
    active() = nullptr;
  }
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  long calls(Kind k) const { return calls_[static_cast<std::size_t>(k)]; }
  long injected() const { return injected_; }
  // A call of this kind was made to fail or come back short.
  bool hit(Kind k) const { return hit_[static_cast<std::size_t>(k)]; }

 private:
  static Injector*& active() {
    static Injector* current = nullptr;
    return current;
  }

  // Counts the call; returns the errno it must fail with, or 0 to let it through (with *n cut
  // down for a short count).
  int decide(Kind kind, std::size_t* n) {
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
        case Effect::enolck:
          return mark(at), ENOLCK;
        case Effect::busy:
          if (waiting_) return 0;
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
  bool full_ = false;     // the next write fails: the second half of a torn one
  bool waiting_ = false;  // the lock call being decided waits for the lock
  store::Sys table_;
  std::optional<store::SysScope> scope_;
};

// While it lives, the store's first read hands out one record at the most and every later read
// fails with EIO: a data file that breaks behind its first record.
class FirstRecordThenEio {
 public:
  FirstRecordThenEio() {
    reads() = 0;
    table_ = store::realsys();
    table_.read = [](int fd, void* buf, std::size_t n) -> long {
      if (++reads() == 1) return store::realsys().read(fd, buf, n < kRecordSize ? n : kRecordSize);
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

  store::Sys table_;
  std::optional<store::SysScope> scope_;
};

}  // namespace faults
