// The station's lock, and a file held under it in either of the two ways a system allows: opened,
// then locked, where a rename may replace an open file (and the file's own lock is taken too, for
// the builds before the lock file); locked, then opened, where it may not (the file is open only
// while the lock is held, and closed before a rename over it).
#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>

#include <string>

#include "store/owners.h"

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
sys::Err takelock(int fd, long long start, long long length, sys::LockMode mode,
                  Listener* listener) {
  for (;;) {
    if (sys::calls().lock(fd, start, length, mode, false) == 0) return sys::Err();
    if (errno == EINTR) continue;
    if (!busy(errno)) return sys::Err::last();
    return waitforlock(fd, start, length, mode, listener);
  }
}

// A refusal changes nothing: closing the descriptor gives the lock back all the same.
void giveback(int fd, long long start, long long length) {
  static_cast<void>(sys::calls().lock(fd, start, length, sys::LockMode::unlock, false));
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
sys::Err openstation(sys::Fd& f, const char* path) {
  const std::string dir = directoryof(path);
  const std::string name = dir + kLockFile;
  for (int tries = 0; tries < 2; ++tries) {
    sys::Err err = sys::opennolink(f, name.c_str(), O_BINARY | O_RDWR | O_NONBLOCK, 0);
    // An account that may only read the station may still take a shared lock.
    if (err == sys::Err(EACCES))
      err = sys::opennolink(f, name.c_str(), O_BINARY | O_RDONLY | O_NONBLOCK, 0);
    if (err != sys::Err(ENOENT)) return err;
    err = sys::openfile(f, name.c_str(),
                        O_BINARY | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (err == sys::Err(EEXIST)) continue;  // made meanwhile by another session
    if (err.failed()) return err;
    // As every file made in the station (store/owners.h): the owner and group of the file it
    // guards, else the station directory's, and that file's mode. The lock works without them
    // all the same.
    Heir heir = heirof(path);
    heir.perms &= 0666;
    static_cast<void>(bestow(f.get(), heir));
    return sys::Err();
  }
  return sys::Err(EEXIST);
}

}  // namespace

Failure Locked::open(const char* path, int flags, int perms, Guard guard, sys::LockMode mode,
                     Listener* listener, bool later) {
  close();
  path_ = path;
  flags_ = flags;
  perms_ = perms;
  guard_ = guard;
  mode_ = mode;
  listener_ = listener;
  lockfailed_ = false;
  nolocks_ = false;
  const sys::Err err = openstep(later);
  if (!err.failed()) return {};
  return {lockfailed_ ? Failure::Why::lock : Failure::Why::system, err};
}

sys::Err Locked::openstep(bool later) {
  const bool scan = later && mode_ == sys::LockMode::shared;
  if (const sys::Err err = take(mode_); err.failed()) {
    // A scan on a file system that keeps no locks reads on without them; lock() tells so.
    if (!scan || err != sys::Err(ENOLCK)) return err;
    nolocks_ = true;
    lockfailed_ = false;
  }
  // The station's lock first, so that a scan that waited for a delete opens the file it left, and
  // the delete, not the scan, is the last to close the old one and pays for freeing it.
  if (!pinned() && !scan) return reopenlocked();
  const sys::Err err = sys::openfile(fd_, path_, flags_, perms_);
  if (err.failed()) givebackstation();
  return err;
}

// The station's lock; a reader that can neither open nor make the lock file (a station it may
// not write to, on a file system mounted read-only) reads on without it.
sys::Err Locked::take(sys::LockMode mode) {
  if (guard_ != Guard::none) {
    sys::Err err;
    if (!station_.valid()) err = openstation(station_, path_);
    if (err.failed() && mode == sys::LockMode::shared &&
        (err == sys::Err(EACCES) || err == sys::Err(EROFS))) {
      err = sys::Err();
    } else if (!err.failed()) {
      err = takelock(station_.get(), static_cast<long long>(guard_), 1, mode, listener_);
    }
    if (err.failed()) {
      lockfailed_ = true;
      return err;
    }
  }
  held_ = true;
  return sys::Err();
}

// The file's own lock, taken while the station's is held: a wait for it is a wait for an older
// build, told to no one, since a session holding a lock writes nothing that can block.
sys::Err Locked::takeownlock(sys::LockMode mode) {
  const sys::Err err = takelock(fd_.get(), 0, 0, mode, nullptr);
  if (err.failed())
    lockfailed_ = true;
  else
    ownlock_ = true;
  return err;
}

// Opens the file and takes its own lock, so that the descriptor is the file that the name points
// to while the lock is held: an older build's delete replaces the file by a rename, which can come
// between the open and the lock; then the descriptor is of the old file, and it is opened again.
sys::Err Locked::reopenlocked() {
  for (int reopen = 0; reopen < kReopens; ++reopen) {
    sys::Err err = sys::openfile(fd_, path_, flags_, perms_);
    if (!err.failed()) err = takeownlock(mode_);
    if (!err.failed()) {
      sys::FileStat open, named;
      if (sys::calls().fstat(fd_.get(), &open) != 0 || sys::calls().lstat(path_, &named) != 0) {
        // The name gone after the open: renamed away by a delete; open again. Any other failure
        // leaves the descriptor's file unknown, and no change may be made through it.
        err = errno == ENOENT ? sys::Err() : sys::Err::last();
        lockfailed_ = err.failed();
      } else if (open.device == named.device && open.inode == named.inode) {
        return sys::Err();
      }
    }
    static_cast<void>(fd_.close());
    ownlock_ = false;
    if (err.failed()) {
      givebackstation();
      return err;
    }
  }
  givebackstation();
  lockfailed_ = true;
  return sys::Err(EAGAIN);
}

sys::Err Locked::lock() {
  if (nolocks_) return sys::Err(ENOLCK);
  if (!held_)
    if (const sys::Err err = take(sys::LockMode::shared); err.failed()) return err;
  if (pinned() || ownlock_ || !fd_.valid()) return sys::Err();
  const sys::Err err = takeownlock(sys::LockMode::shared);
  if (err.failed()) givebackstation();
  return err;
}

void Locked::givebackstation() {
  held_ = false;
  if (!station_.valid()) return;
  // Windows asks that a lock be given back before its handle closes; a close alone gives back an
  // open file description lock.
  if (pinned()) giveback(station_.get(), static_cast<long long>(guard_), 1);
  static_cast<void>(station_.close());
}

void Locked::pause() {
  if (!held_ && !nolocks_) return;
  if (ownlock_ && fd_.valid()) giveback(fd_.get(), 0, 0);
  ownlock_ = false;
  givebackstation();
  if (!pinned() || !fd_.valid()) return;
  static_cast<void>(fd_.close());
  paused_ = true;
}

sys::Err Locked::resume(long long at) {
  if (!paused_) return fd_.valid() ? sys::Err() : sys::Err(EBADF);
  paused_ = false;
  if (const sys::Err err = take(mode_); err.failed() && !(nolocks_ && err == sys::Err(ENOLCK)))
    return err;
  sys::Err err = sys::openfile(fd_, path_, flags_, perms_);
  if (!err.failed() && sys::calls().lseek(fd_.get(), at, SEEK_SET) != at) err = sys::Err::last();
  if (!err.failed()) return err;
  static_cast<void>(fd_.close());
  givebackstation();
  return err;
}

void Locked::beforereplace() {
  if (pinned()) static_cast<void>(fd_.close());
}

void Locked::unlock() {
  if (ownlock_ && fd_.valid()) giveback(fd_.get(), 0, 0);
  ownlock_ = false;
  givebackstation();
}

void Locked::close() {
  // Closing the file's one descriptor gives its own lock back; a call of its own would cost a
  // small register's scan a tenth of its time.
  static_cast<void>(fd_.close());
  ownlock_ = false;
  paused_ = false;
  givebackstation();
}

sys::Err renameover(const char* from, const char* to) {
  for (int tries = 0;; ++tries) {
    if (sys::calls().rename(from, to) == 0) return sys::Err();
    const sys::Err err = sys::Err::last();
    if (!pinned() || err != sys::Err(EACCES) || tries == kRenameTries) return err;
    sys::calls().sleep(kRenamePause);
  }
}

}  // namespace store
