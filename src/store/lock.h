// The locks that let several sessions share one register, and one settings file: each is held for
// one change or one block read, never while a session waits for its operator.
#pragma once

#include <chrono>

#include "sys/fd.h"
#include "sys/sys.h"

namespace store {

// What the store tells the command it works for while it works; the store itself never writes to
// the console.
class Listener {
 public:
  virtual ~Listener() = default;
  // Another session has held the lock for about a second; this one goes on waiting for it.
  virtual void waiting() = 0;
  // A scan or a delete's copy, begun `elapsed` ago, has read `done` of the register's `total`
  // bytes; after every block. A listener that shows no progress leaves these two as they are.
  virtual void progress(long long /*done*/, long long /*total*/,
                        std::chrono::steady_clock::duration /*elapsed*/) {}
  // That work has ended, or pauses for the operator (store/progress.h: once for each beginning).
  virtual void finished() {}
  // The file system keeps no locks: a scan reads on without its shared lock.
  virtual void unlocked() {}
};

// One file's lock, held from take to release or to the end of its scope. On POSIX it belongs to
// the descriptor it was taken through: release it before that descriptor is closed.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits as long as another session holds a lock that conflicts, without spinning: tries at once,
  // then after pauses that grow to about a second in all, then tells the listener (if any) and
  // waits for the lock itself. False, with errno set, when the lock cannot be had (ENOLCK: the file
  // system keeps no locks).
  bool take(const char* path, int fd, sys::LockMode mode, Listener* listener);
  void release();
  // The descriptor it was taken through is about to be closed, which gives the lock back (POSIX).
  void closing() { held_ = false; }
  bool held() const { return held_; }

 private:
  const char* path_ = nullptr;
  int fd_ = -1;
  bool held_ = false;
  void* mutex_ = nullptr;  // Windows: the named mutex while it is held
};

// Opens path (open's flags and mode) and takes its lock, so that the descriptor it returns is the
// file that path names while the lock is held. A delete replaces the register by a rename, which
// can come between an open and its lock: then the descriptor is of the old file, and it is opened
// again. Under sys::kLockBeforeOpen the lock comes first and the open after it. Not valid() on
// failure, with errno set; `lockfailed` tells whether the lock (rather than the open) failed.
// `held` must be given back before the descriptor is closed.
sys::Fd openlocked(const char* path, int flags, int mode, sys::LockMode lock, Listener* listener,
                   FileLock& held, bool& lockfailed);

// Renames from over to, which other sessions may hold open. Windows refuses that while they do
// (vardock holds a file open only under its lock, but a virus scanner or a backup may not), so
// there it is tried again for a while. False with errno set.
bool renameover(const char* from, const char* to);

}  // namespace store
