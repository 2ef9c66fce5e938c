#include "store/lock.h"

#include <errno.h>

namespace store {

namespace {

// Another holds a lock that conflicts (fcntl gives EAGAIN or EACCES for that).
bool busy(int err) {
  return err == EAGAIN || err == EACCES || err == EWOULDBLOCK;
}

// Pauses between tries, in milliseconds: about a second in all before the wait is told.
constexpr int kFirstPause = 1;
constexpr int kPausesBeforeTelling = 1000;

// A rename that replaces the file between our open and our lock is one finished delete; this many
// in a row mean something else keeps replacing it.
constexpr int kReopens = 1000;

constexpr int kRenameTries = 20;
constexpr int kRenamePause = 100;  // milliseconds

}  // namespace

bool FileLock::take(const char* path, int fd, sys::LockMode mode, Listener* listener) {
  release();
  path_ = path;
  fd_ = fd;
  int paused = 0;
  for (int pause = kFirstPause;;) {
    if (sys::calls().lock(path, fd, mode, false, &mutex_) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (!busy(errno)) return false;
    if (paused >= kPausesBeforeTelling) break;
    sys::calls().sleep(pause);
    paused += pause;
    pause *= 2;
    if (pause > kPausesBeforeTelling - paused) pause = kPausesBeforeTelling - paused;
    if (pause < kFirstPause) pause = kFirstPause;
  }
  if (listener) listener->waiting();
  for (;;) {
    if (sys::calls().lock(path, fd, mode, true, &mutex_) == 0) {
      held_ = true;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

void FileLock::release() {
  if (!held_) return;
  held_ = false;
  // A refusal changes nothing: closing the descriptor gives the lock back all the same.
  int saved = errno;
  sys::calls().lock(path_, fd_, sys::LockMode::unlock, false, &mutex_);
  errno = saved;
}

sys::Fd openlocked(const char* path, int flags, int mode, sys::LockMode lock, Listener* listener,
                   FileLock& held, bool& lockfailed) {
  lockfailed = false;
  if (sys::kLockBeforeOpen) {
    if (!held.take(path, -1, lock, listener)) {
      lockfailed = true;
      return sys::Fd();
    }
    sys::Fd fd;
    if (const sys::Err err = sys::openfile(fd, path, flags, mode); err.failed()) {
      held.release();
      errno = err.no();
    }
    return fd;
  }
  for (int reopen = 0; reopen < kReopens; ++reopen) {
    sys::Fd fd;
    if (const sys::Err err = sys::openfile(fd, path, flags, mode); err.failed()) {
      errno = err.no();
      return fd;
    }
    int err = 0;
    if (!held.take(path, fd.get(), lock, listener)) {
      err = errno;
      lockfailed = true;
    } else {
      sys::FileStat open, named;
      if (sys::calls().fstat(fd.get(), &open) != 0 || sys::calls().lstat(path, &named) != 0) {
        // The name gone after the open: renamed away by a delete; open again. Any other failure
        // leaves the descriptor's file unknown, and no change may be made through it.
        err = errno == ENOENT ? 0 : errno;
        lockfailed = err != 0;
      } else if (open.device == named.device && open.inode == named.inode) {
        return fd;
      }
      held.release();
    }
    static_cast<void>(fd.close());
    if (err != 0) {
      errno = err;
      return sys::Fd();
    }
  }
  lockfailed = true;
  errno = EAGAIN;
  return sys::Fd();
}

bool renameover(const char* from, const char* to) {
  for (int tries = 0;; ++tries) {
    if (sys::calls().rename(from, to) == 0) return true;
    if (!sys::kLockBeforeOpen || errno != EACCES || tries == kRenameTries) return false;
    sys::calls().sleep(kRenamePause);
  }
}

}  // namespace store
