// The locks that let several sessions share one register, and one settings file: each is held for
// one change or one block read, never while a session waits for its operator. Every lock is a
// byte of one small file in the station's directory, the lock file, which is never renamed or
// replaced; so every build, on one machine or on several that share the folder, meets every other
// in it. How a system holds a file under that lock lives here and in lock<system>.cpp, and nowhere
// above.
#pragma once

#include <chrono>

#include "store/failure.h"
#include "sys/err.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace store {

// The station's lock file, beside the register and the settings.
constexpr const char kLockFile[] = "vardock.lock";

// What a station lock keeps out: each is a byte of the lock file of its own.
enum class Guard {
  reg = 0,       // the register's changes and scans
  settings = 1,  // changes of the settings
  journal = 2,   // appends to the journal: under the register's too for a change's entry
  // None: a file outside the station (a backup being restored from), held under its own lock
  // alone where a system takes one.
  none = -1,
};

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

// How long another session may hold a lock before the wait for it is told.
constexpr int kTellAfterMs = 1000;

// Takes the lock of `length` bytes from `start` (0: to the end) of the file open on fd, blocking in
// the lock call until it is had: as soon as it is given back, without polling. When the wait has
// lasted kTellAfterMs the listener (if any) is told once, and the wait goes on. The failure when
// the lock cannot be had (ENOLCK: the file system keeps no locks). Each system's own
// (locklinux.cpp, lockwindows.cpp): how a blocked lock call is woken to tell the wait.
sys::Err waitforlock(int fd, long long start, long long length, sys::LockMode mode,
                     Listener* listener);

// A file held under the station's lock: the lock of the lock file beside it, shared or exclusive,
// and the file opened so that the descriptor is the file its name points to while the lock is
// held. Where an open file cannot be renamed over (sys::OpenFiles::pinned) it is opened only once
// the lock is held, and closed again before the lock is given back or anything is renamed over it;
// where it can, it may stay open unlocked, and is also locked itself, as builds before the lock
// file locked it, so that they and this build keep out of each other.
class Locked {
 public:
  Locked() = default;
  ~Locked() { close(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Opens path (open's flags and mode) under `mode`'s lock of `guard`, waiting for it. With
  // `later` (a scan), the file's own lock, where one is taken, is left until the first read
  // (lock()). What stopped it: the lock (Why::lock) or the open (Why::system).
  [[nodiscard]] Failure open(const char* path, int flags, int perms, Guard guard,
                             sys::LockMode mode, Listener* listener, bool later = false);
  // Takes what is not held of the lock of a file opened with `later` or paused since.
  sys::Err lock();
  bool held() const { return held_; }
  int fd() const { return fd_.get(); }
  bool isopen() const { return fd_.valid() || paused_; }
  bool paused() const { return paused_; }

  // A scan that is about to show something or wait for its operator: gives the lock back and,
  // where the file may not stay open unlocked, closes it. resume() has it locked and open again,
  // at byte `at` (nothing to do for a file that was not paused).
  void pause();
  sys::Err resume(long long at);
  // Before something is renamed over the file: closes it where an open file cannot be renamed
  // over; the lock stays until unlock() or close().
  void beforereplace();
  // Gives the lock back and keeps the descriptor, where it is still open: a delete's old file,
  // whose blocks are freed when the caller closes it.
  void unlock();
  void close();

 private:
  // open, once its arguments are kept: the lock and the file.
  sys::Err openstep(bool later);
  sys::Err take(sys::LockMode mode);
  sys::Err takeownlock(sys::LockMode mode);
  sys::Err reopenlocked();
  void givebackstation();

  const char* path_ = nullptr;
  int flags_ = 0;
  int perms_ = 0;
  Guard guard_ = Guard::reg;
  sys::LockMode mode_ = sys::LockMode::shared;
  Listener* listener_ = nullptr;
  sys::Fd station_;  // the lock file, while this file is open (or paused)
  sys::Fd fd_;
  bool held_ = false;     // the station's lock (and the file's own, where it is taken)
  bool ownlock_ = false;  // the file's own lock is held on fd_
  bool paused_ = false;
  bool lockfailed_ = false;
  bool nolocks_ = false;  // a scan on a file system without locks, read without them
};

// Renames from over to, which other sessions may hold open. Windows refuses that while they do
// (vardock holds a file open only under its lock, but a virus scanner or a backup may not), so
// there it is tried again for a while.
[[nodiscard]] sys::Err renameover(const char* from, const char* to);

}  // namespace store
