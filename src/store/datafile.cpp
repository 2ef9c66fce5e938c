#include "store/datafile.h"

#include <errno.h>
#include <fcntl.h>

#include <csignal>
#include <cstring>
#include <utility>

#include "sys/sys.h"

namespace store {

namespace {

// The scratch file that this process has made and neither renamed nor removed yet, for
// removescratchnow: the handler of a signal that ends the program in the middle of a delete can
// reach nothing else, so this one name is kept at file scope, set and cleared only here.
char livename[512];
volatile std::sig_atomic_t islive = 0;

void live(const char* path) {
  islive = 0;
  const std::size_t n = path ? std::strlen(path) : sizeof livename;
  if (n >= sizeof livename) return;
  std::memcpy(livename, path, n + 1);
  islive = 1;
}

}  // namespace

void removescratchnow() {
  // The real table, not a test's: a test's table is no business of a signal handler. It is
  // constant-initialised, and unlink is async-signal-safe.
  if (islive) sys::real().unlink(livename);
}

bool DataFile::open(Mode mode, const char* path, Links links) {
  close();
  path_ = path;
  error_ = 0;
  lockfailed_ = false;
  exclusive_ = mode != Mode::reading;
  // O_NONBLOCK: a FIFO under the data file's name would otherwise hang the open until a writer
  // came; it is then refused as no regular file. On a regular file the flag changes nothing.
  // O_NOFOLLOW: a symbolic link in the register's place is refused (ELOOP), by every command
  // alike; a delete would replace the link, not the register it names.
  int flags = O_BINARY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  switch (mode) {
    case Mode::adding:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::reading:
      flags |= O_RDONLY;
      break;
    case Mode::update:
      flags |= O_RDWR;
      break;
  }
  // Where open cannot refuse a link itself (Windows), the name is looked at first.
  if (links == Links::refuse && sys::linkinplace(path)) {
    error_ = ELOOP;
    return false;
  }
  // A scan takes its lock at its first read (fill), unless the file is held only under its lock.
  fd_ = exclusive_ || sys::kLockBeforeOpen
            ? openlocked(path, flags, 0600,
                         exclusive_ ? sys::LockMode::exclusive : sys::LockMode::shared, listener_,
                         lock_, lockfailed_)
            : sys::openfile(path, flags, 0600);
  if (!fd_.valid()) {
    error_ = errno;
    return false;
  }
  sys::FileStat st;
  const bool statted = sys::calls().fstat(fd_.get(), &st) == 0;
  if (!statted || !st.regular) {
    error_ = statted ? kNotRegular : errno;
    close();
    return false;
  }
  opened_ = st;
  pos_ = len_ = 0;
  offset_ = 0;
  current_ = -1;
  ended_ = failed_ = false;
  return true;
}

void DataFile::close() {
  if (listener_ && isopen()) listener_->finished();
  // Closing the one descriptor of the open file gives its lock back; a call of its own would cost
  // a small register's scan a tenth of its time. A mutex (Windows) is given back by name.
  if (sys::kLockBeforeOpen)
    lock_.release();
  else
    lock_.closing();
  fd_.close();
  paused_ = false;
}

void DataFile::pause() {
  if (exclusive_ || !fd_.valid()) return;
  if (listener_) listener_->finished();
  lock_.release();
  if (!sys::kLockBeforeOpen) return;
  fd_.close();
  paused_ = true;
}

// After pause: the file open and locked again, at the byte after the block's.
bool DataFile::resume() {
  if (!paused_) return fd_.valid();
  paused_ = false;
  bool lockfailed;
  fd_ = openlocked(path_, O_BINARY | O_NONBLOCK | O_RDONLY, 0, sys::LockMode::shared, listener_,
                   lock_, lockfailed);
  const long long at = offset_ + static_cast<long long>(len_);
  return fd_.valid() && sys::calls().lseek(fd_.get(), at, SEEK_SET) == at;
}

bool DataFile::rewind() {
  // Nothing read, sought or failed since the open: the file is at its start already.
  const bool atstart = offset_ == 0 && len_ == 0 && !ended_ && !failed_ && !paused_;
  pos_ = len_ = 0;
  offset_ = 0;
  current_ = -1;
  ended_ = false;
  failed_ = !resume() || (!atstart && sys::calls().lseek(fd_.get(), 0, SEEK_SET) != 0);
  return !failed_;
}

bool DataFile::fill() {
  std::size_t rest = len_ - pos_;
  std::memmove(block_, block_ + pos_, rest);
  offset_ += static_cast<long long>(pos_);
  pos_ = 0;
  len_ = rest;
  if (len_ >= kRecordSize || ended_ || failed_) return len_ >= kRecordSize;
  if (!resume()) {
    failed_ = true;
    return false;
  }
  // A record being rewritten or appended by another session is read whole or not at all. The
  // shared lock, once taken, is kept for the blocks after this one (a lock a block would cost a
  // scan a quarter of its time) until the scan pauses for its operator or ends.
  if (!lock_.held() && !lock_.take(path_, fd_.get(), sys::LockMode::shared, listener_)) {
    failed_ = true;
    return false;
  }
  // To the block's end or the file's, so that a small file's scan takes its lock once.
  while (len_ < sizeof block_ && !ended_ && !failed_) {
    long r = sys::readsome(fd_.get(), block_ + len_, sizeof block_ - len_);
    if (r < 0) failed_ = true;
    if (r == 0) ended_ = true;
    if (r > 0) len_ += static_cast<std::size_t>(r);
  }
  if (listener_) listener_->progress(offset_ + static_cast<long long>(len_), opened_.size);
  return len_ >= kRecordSize;
}

const record* DataFile::next() {
  if (!isopen() || failed_) return nullptr;
  if (len_ - pos_ < kRecordSize && !fill()) return nullptr;
  // record is a block of chars (alignment 1), so a view into the read block is a valid record.
  const record* r = reinterpret_cast<const record*>(block_ + pos_);
  current_ = offset_ + static_cast<long long>(pos_);
  pos_ += kRecordSize;
  return r;
}

bool DataFile::next(record& r) {
  const record* at = next();
  if (!at) return false;
  // memmove, not memcpy: GCC expands a fixed 386-byte memcpy into rep movsq, whose start-up cost
  // was over half of a scan's own time on x86-64; the library's vector copy takes a third of that.
  std::memmove(&r, at, kRecordSize);
  return true;
}

bool DataFile::append(const record& r) {
  return append(&r, 1);
}

bool DataFile::append(const record* records, std::size_t count) {
  sys::FileStat st;
  if (sys::calls().fstat(fd_.get(), &st) != 0) return false;
  long long at = st.size - st.size % static_cast<long long>(kRecordSize);
  // The read position is no longer meaningful; the next scan starts again from rewind().
  pos_ = len_ = 0;
  ended_ = true;
  if (sys::calls().lseek(fd_.get(), at, SEEK_SET) != at) return false;
  if (sys::writeall(fd_.get(), records, count * kRecordSize) && sys::calls().fsync(fd_.get()) == 0)
    return true;
  // Cut back to the whole records that were there, so no partial record is left at the end.
  sys::calls().ftruncate(fd_.get(), at);
  return false;
}

bool DataFile::rewritecurrent(record& r) {
  if (!fd_.valid() || current_ < 0) return false;
  const long long at = current_;
  undone_ = true;  // until something has been written
  // The bytes there now, to put back if the rewrite fails: a record written in part is neither the
  // old one nor the new one, and one written but reported as failed must not stay changed.
  unsigned char old[kRecordSize];
  bool ok = sys::calls().lseek(fd_.get(), at, SEEK_SET) == at &&
            sys::readall(fd_.get(), old, kRecordSize) == static_cast<long>(kRecordSize);
  if (ok) {
    std::size_t written = 0;
    ok = sys::calls().lseek(fd_.get(), at, SEEK_SET) == at &&
         sys::writeall(fd_.get(), &r, kRecordSize, &written) &&
         sys::calls().fsync(fd_.get()) == 0 && sys::calls().lseek(fd_.get(), at, SEEK_SET) == at &&
         sys::readall(fd_.get(), &r, kRecordSize) == static_cast<long>(kRecordSize);
    // Only the bytes that reached the file need putting back.
    if (!ok && written > 0)
      undone_ = sys::calls().lseek(fd_.get(), at, SEEK_SET) == at &&
                sys::writeall(fd_.get(), old, written) && sys::calls().fsync(fd_.get()) == 0;
  }
  // Whatever happened, the block no longer mirrors the file: scanning on starts afresh after it.
  long long resume = at + static_cast<long long>(kRecordSize);
  pos_ = len_ = 0;
  offset_ = resume;
  ended_ = false;
  if (sys::calls().lseek(fd_.get(), resume, SEEK_SET) != resume) failed_ = true;
  return ok;
}

Scratch::~Scratch() {
  if (fd_.valid()) fd_.close();
  if (!path_) return;
  sys::calls().unlink(path_);
  live(nullptr);
}

bool Scratch::possible(const char* path) {
  sys::FileStat st;
  if (sys::calls().lstat(path, &st) == 0) return st.regular;
  return errno == ENOENT;
}

bool Scratch::open(const DataFile& like, const char* path) {
  sys::FileStat st;
  if (sys::calls().lstat(path, &st) == 0) {
    // A hard link to the register itself is a regular file too: removing the name loses nothing,
    // where opening it with truncation would empty the register.
    if (!st.regular || sys::calls().unlink(path) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // Named for a signal's handler before it exists: the lock keeps every other delete from the
  // name, so whatever is there from now on is ours to remove.
  live(path);
  // O_NONBLOCK: a FIFO made meanwhile fails at once (no reader) instead of hanging the open.
  sys::Fd fd =
      sys::openfile(path, O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd.valid()) {
    live(nullptr);
    return false;
  }
  path_ = path;  // from here on, removed unless it replaces the data file
  fd_ = std::move(fd);
  // Windows cannot remove a file that is open: marked, it goes at its last close, also when the
  // process is ended in the middle of the copy. The mark is cleared just before the rename.
  if (sys::calls().deleteonclose(fd_.get(), true) != 0) {
    fd_.close();
    sys::calls().unlink(path_);
    path_ = nullptr;
    live(nullptr);
    return false;
  }
  // The replacement keeps the register's owner and group where this account may give them (root,
  // or the owner itself for a group it belongs to), else the group alone; then its mode. Made by
  // another account, the register would otherwise end up that account's.
  if (sys::calls().fchown(fd_.get(), like.uid(), like.gid()) != 0)
    sys::calls().fchown(fd_.get(), -1, like.gid());
  // The umask may have taken bits away; the replacement must have the data's.
  if (sys::calls().fchmod(fd_.get(), like.perms()) != 0) {
    // Gone before the operator is told, so no wait at that message can leave it behind.
    fd_.close();
    sys::calls().unlink(path_);
    path_ = nullptr;
    live(nullptr);
    return false;
  }
  return true;
}

Copied deletebycopying(DataFile& data, Scratch& scratch, const char* code, std::size_t len,
                       const char* target) {
  std::size_t out = 0;
  std::size_t dropped = 0;
  bool ok = data.rewind();
  while (ok) {
    const record* own = data.next();
    if (!own) break;
    if (hascode(*own, code, len)) {
      ++dropped;
      continue;
    }
    std::memcpy(scratch.block_ + out, own, kRecordSize);
    out += kRecordSize;
    if (out == sizeof scratch.block_) {
      ok = sys::writeall(scratch.fd_.get(), scratch.block_, out);
      out = 0;
    }
  }
  ok = ok && !data.failed();
  if (data.listener_) data.listener_->finished();  // the copy is read; the rest is quick
  // Decided by the same scan: with nothing to drop, the register is not rewritten at all.
  const bool replacing = ok && dropped > 0;
  ok = ok && (!replacing || (sys::writeall(scratch.fd_.get(), scratch.block_, out) &&
                             sys::calls().fsync(scratch.fd_.get()) == 0 &&
                             sys::calls().deleteonclose(scratch.fd_.get(), false) == 0));
  ok = scratch.fd_.close() && ok;
  // The lock stays until the rename is done: a session that took it on the old file meanwhile
  // could change that file after it was copied. Windows cannot rename over a file that is open,
  // even by this process, so there only the descriptor goes first (its lock is a mutex).
  if (sys::kLockBeforeOpen) data.fd_.close();
  ok = ok && (!replacing || renameover(scratch.path_, target));
  if (!ok || !replacing) {
    data.close();
    // Gone now, not when the caller's scratch goes out of scope: a signal during the failure
    // message would otherwise leave it behind.
    sys::calls().unlink(scratch.path_);
    scratch.path_ = nullptr;
    live(nullptr);
    return ok ? Copied::nomatch : Copied::failed;
  }
  scratch.path_ = nullptr;
  live(nullptr);  // renamed: the name is the register's now, under the lock still held
  // The rename is done and visible; making the directory entry durable is the best we can add.
  sys::calls().syncdir(target);
  data.unlock();
  // The old file's blocks are freed when its last descriptor closes: closed by the caller once
  // the operator has been told, not inside the rename. Windows closed it already.
  return Copied::replaced;
}

int replacedata(DataFile& data, AtomicFile& fresh) {
  if (!data.exclusive_ || !data.fd_.valid()) return EBADF;
  int err = fresh.finish();
  // Windows cannot rename over a file that is open, even by this process; its lock is a mutex.
  if (sys::kLockBeforeOpen) data.fd_.close();
  if (err == 0) err = fresh.place(AtomicFile::Replace::existing);
  if (err == 0) fresh.syncdir();
  data.close();
  return err;
}

}  // namespace store
