// The station's lock, and a file held under it in either of the two ways a system allows: opened,
// then locked, where a rename may replace an open file (and the file's own lock is taken too, for
// the builds before the lock file); locked, then opened, where it may not (the file is open only
// while the lock is held, and closed before a rename over it).
#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>

#include <string>

namespace store {

namespace {

// Another holds a lock that conflicts (fcntl gives EAGAIN or EACCES for that).
bool busy(int err) {
  return err == EAGAIN || err == EACCES || err == EWOULDBLOCK;
}

// A rename that replaces the file between our open and our lock is one finished delete of an
// older build; this many in a row mean something else keeps replacing it.
constexpr int kReopens = 1000;

constexpr int kRenameTries = 20;
constexpr int kRenamePause = 100;  // milliseconds

bool pinned() {
  return sys::openfiles() == sys::OpenFiles::pinned;
}

// Tries at once; when another holds a lock in the way, blocks until it is given back.
bool takelock(int fd, long long start, long long length, sys::LockMode mode, Listener* listener) {
  for (;;) {
    if (sys::calls().lock(fd, start, length, mode, false) == 0) return true;
    if (errno == EINTR) continue;
    if (!busy(errno)) return false;
    return waitforlock(fd, start, length, mode, listener);
  }
}

void giveback(int fd, long long start, long long length) {
  // A refusal changes nothing: closing the descriptor gives the lock back all the same.
  const int saved = errno;
  sys::calls().lock(fd, start, length, sys::LockMode::unlock, false);
  errno = saved;
}

std::string directoryof(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return std::string(path, static_cast<std::size_t>(base - path));
}

// The lock file beside `path`, made when absent with the owner, group and mode of the file at
// `path` (the register, or the settings), or the owner and group of the directory and mode 0600
// when that is not there either.
sys::Fd openstation(const char* path) {
  const std::string dir = directoryof(path);
  const std::string name = dir + kLockFile;
  for (int tries = 0; tries < 2; ++tries) {
    sys::Fd f = sys::opennolink(name.c_str(), O_BINARY | O_RDWR | O_NONBLOCK, 0);
    // An account that may only read the station may still take a shared lock.
    if (!f.valid() && errno == EACCES)
      f = sys::opennolink(name.c_str(), O_BINARY | O_RDONLY | O_NONBLOCK, 0);
    if (f.valid() || errno != ENOENT) return f;
    f = sys::openfile(name.c_str(), O_BINARY | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK,
                      0600);
    if (!f.valid()) {
      if (errno == EEXIST) continue;  // made meanwhile by another session
      return f;
    }
    sys::FileStat like;
    int perms = 0600;
    if (sys::calls().lstat(path, &like) == 0 && like.regular) {
      perms = like.perms & 0666;
    } else if (sys::calls().lstat(dir.empty() ? "." : dir.c_str(), &like) != 0) {
      return f;
    }
    // As every file made in the station: its owner and group where this account may give them,
    // else the group alone; then the mode, which the umask may have cut.
    if (sys::calls().fchown(f.get(), like.uid, like.gid) != 0)
      sys::calls().fchown(f.get(), -1, like.gid);
    sys::calls().fchmod(f.get(), perms);
    return f;
  }
  errno = EEXIST;
  return sys::Fd();
}

}  // namespace

bool Locked::open(const char* path, int flags, int perms, Guard guard, sys::LockMode mode,
                  Listener* listener, bool later) {
  close();
  path_ = path;
  flags_ = flags;
  perms_ = perms;
  guard_ = guard;
  mode_ = mode;
  listener_ = listener;
  lockfailed_ = false;
  if (later && !pinned() && mode == sys::LockMode::shared) {
    fd_ = sys::openfile(path, flags, perms);
    return fd_.valid();
  }
  if (!take(mode)) return false;
  if (!pinned()) return reopenlocked();
  fd_ = sys::openfile(path, flags, perms);
  if (fd_.valid()) return true;
  const int err = errno;
  givebackstation();
  errno = err;
  return false;
}

// The station's lock; a reader that can neither open nor make the lock file (a station it may
// not write to, on a file system mounted read-only) reads on without it.
bool Locked::take(sys::LockMode mode) {
  if (guard_ == Guard::none) {
    held_ = true;
    return true;
  }
  if (!station_.valid()) station_ = openstation(path_);
  if (!station_.valid()) {
    if (mode == sys::LockMode::shared && (errno == EACCES || errno == EROFS)) {
      held_ = true;
      return true;
    }
    lockfailed_ = true;
    return false;
  }
  if (!takelock(station_.get(), static_cast<long long>(guard_), 1, mode, listener_)) {
    lockfailed_ = true;
    return false;
  }
  held_ = true;
  return true;
}

// The file's own lock, taken while the station's is held: a wait for it is a wait for an older
// build, told to no one, since a session holding a lock writes nothing that can block.
bool Locked::takeownlock(sys::LockMode mode) {
  if (!takelock(fd_.get(), 0, 0, mode, nullptr)) {
    lockfailed_ = true;
    return false;
  }
  ownlock_ = true;
  return true;
}

// Opens the file and takes its own lock, so that the descriptor is the file that the name points
// to while the lock is held: an older build's delete replaces the file by a rename, which can come
// between the open and the lock; then the descriptor is of the old file, and it is opened again.
bool Locked::reopenlocked() {
  for (int reopen = 0; reopen < kReopens; ++reopen) {
    fd_ = sys::openfile(path_, flags_, perms_);
    int err = 0;
    if (!fd_.valid()) {
      err = errno;
    } else if (!takeownlock(mode_)) {
      err = errno;
    } else {
      sys::FileStat open, named;
      if (sys::calls().fstat(fd_.get(), &open) != 0 || sys::calls().lstat(path_, &named) != 0) {
        // The name gone after the open: renamed away by a delete; open again. Any other failure
        // leaves the descriptor's file unknown, and no change may be made through it.
        err = errno == ENOENT ? 0 : errno;
        lockfailed_ = err != 0;
      } else if (open.device == named.device && open.inode == named.inode) {
        return true;
      }
    }
    fd_.close();
    ownlock_ = false;
    if (err != 0) {
      givebackstation();
      errno = err;
      return false;
    }
  }
  givebackstation();
  lockfailed_ = true;
  errno = EAGAIN;
  return false;
}

bool Locked::lock() {
  if (held_) return true;
  if (!take(sys::LockMode::shared)) return false;
  if (pinned() || !fd_.valid() || takeownlock(sys::LockMode::shared)) return true;
  const int err = errno;
  givebackstation();
  errno = err;
  return false;
}

void Locked::givebackstation() {
  held_ = false;
  if (!station_.valid()) return;
  // Windows asks that a lock be given back before its handle closes; a close alone gives back an
  // open file description lock.
  if (pinned()) giveback(station_.get(), static_cast<long long>(guard_), 1);
  const int saved = errno;
  station_.close();
  errno = saved;
}

void Locked::pause() {
  if (!held_) return;
  if (ownlock_ && fd_.valid()) giveback(fd_.get(), 0, 0);
  ownlock_ = false;
  givebackstation();
  if (!pinned() || !fd_.valid()) return;
  fd_.close();
  paused_ = true;
}

bool Locked::resume(long long at) {
  if (!paused_) return fd_.valid();
  paused_ = false;
  if (!take(mode_)) return false;
  fd_ = sys::openfile(path_, flags_, perms_);
  if (fd_.valid() && sys::calls().lseek(fd_.get(), at, SEEK_SET) == at) return true;
  const int err = errno;
  fd_.close();
  givebackstation();
  errno = err;
  return false;
}

void Locked::beforereplace() {
  if (pinned()) fd_.close();
}

void Locked::unlock() {
  if (ownlock_ && fd_.valid()) giveback(fd_.get(), 0, 0);
  ownlock_ = false;
  givebackstation();
}

void Locked::close() {
  // Closing the file's one descriptor gives its own lock back; a call of its own would cost a
  // small register's scan a tenth of its time.
  fd_.close();
  ownlock_ = false;
  paused_ = false;
  givebackstation();
}

bool renameover(const char* from, const char* to) {
  for (int tries = 0;; ++tries) {
    if (sys::calls().rename(from, to) == 0) return true;
    if (!pinned() || errno != EACCES || tries == kRenameTries) return false;
    sys::calls().sleep(kRenamePause);
  }
}

}  // namespace store
