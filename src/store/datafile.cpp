#include "store/datafile.h"

#include <errno.h>
#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "store/owners.h"
#include "sys/rename.h"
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

// The long append under way in this process, for undoappendnow: the register's descriptor, its
// noted length and the note's name, set before `appending` and cleared after it.
char notename[512];
int appendfd = -1;
long long appendlength = 0;
volatile std::sig_atomic_t appending = 0;

// "vardock-append LENGTH INODE\n": the length to cut back to, and the file it belongs to, so that
// a note never cuts a file that replaced the one it was made for.
constexpr char kNoteWord[] = "vardock-append";

bool parsenote(const char* text, std::size_t n, long long& length, unsigned long long& inode) {
  const std::size_t word = sizeof kNoteWord - 1;
  if (n < word + 4 || std::memcmp(text, kNoteWord, word) != 0 || text[n - 1] != '\n') return false;
  std::size_t at = word;
  auto number = [&](unsigned long long& v) {
    if (at >= n || text[at] != ' ') return false;
    ++at;
    const std::size_t first = at;
    v = 0;
    while (at < n && text[at] >= '0' && text[at] <= '9' && at - first < 19)
      v = v * 10 + static_cast<unsigned long long>(text[at++] - '0');
    return at > first;
  };
  unsigned long long len = 0;
  if (!number(len) || !number(inode) || at != n - 1) return false;
  length = static_cast<long long>(len);
  return true;
}

bool notepath(const char* path, char* out, std::size_t size) {
  const std::size_t n = std::strlen(path);
  if (n + sizeof kAppendNoteSuffix > size) return false;
  std::memcpy(out, path, n);
  std::memcpy(out + n, kAppendNoteSuffix, sizeof kAppendNoteSuffix);
  return true;
}

}  // namespace

void undoappendnow() {
  // The real table, as removescratchnow's; ftruncate, fsync and unlink are async-signal-safe.
  if (!appending) return;
  const sys::Table& os = sys::real();
  if (os.ftruncate(appendfd, appendlength) == 0 && os.fsync(appendfd) == 0) os.unlink(notename);
}

bool appendnoted(const char* path) {
  char note[512];
  sys::FileStat st;
  return notepath(path, note, sizeof note) && sys::calls().lstat(note, &st) == 0;
}

void removescratchnow() {
  // The real table, not a test's: a test's table is no business of a signal handler. It is
  // constant-initialised, and unlink is async-signal-safe.
  if (islive) sys::real().unlink(livename);
}

Failure DataFile::open(Mode mode, const char* path, Links links) {
  close();
  path_ = path;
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
  if (links == Links::refuse && sys::linkinplace(path)) return Failure::system(sys::Err(ELOOP));
  // An add that makes the register gives it to the station (store/owners.h), not to whoever ran it.
  sys::FileStat before;
  const bool making =
      mode == Mode::adding && sys::calls().lstat(path, &before) != 0 && errno == ENOENT;
  // A scan takes the file's own lock, where there is one, at its first read (fill). A file outside
  // the station (a backup restored from) has no station lock.
  if (const Failure failure = file_.open(
          path, flags, 0600, links == Links::refuse ? Guard::reg : Guard::none,
          exclusive_ ? sys::LockMode::exclusive : sys::LockMode::shared, listener_, !exclusive_);
      failure.failed())
    return failure;
  sys::FileStat st;
  if (sys::calls().fstat(file_.fd(), &st) != 0) {
    const Failure failure = Failure::system(sys::Err::last());
    close();
    return failure;
  }
  if (!st.regular) {
    close();
    return {Failure::Why::notregular, {}};
  }
  // Made now (by this open, or by another session's a moment before: the rule is the same).
  if (making && st.size == 0) {
    sys::Err given = bestow(file_.fd(), heirofnew(path));
    if (!given.failed() && sys::calls().fstat(file_.fd(), &st) != 0) given = sys::Err::last();
    if (given.failed()) {
      close();
      return Failure::system(given);
    }
  }
  opened_ = st;
  pos_ = len_ = 0;
  offset_ = 0;
  current_ = -1;
  ended_ = failed_ = false;
  from_ = 0;
  interrupted_ = false;
  cutback_ = 0;
  unlocked_ = false;
  if (exclusive_ && !recover()) {
    const Failure failure = Failure::system(sys::Err::last());
    close();
    return failure;
  }
  return {};
}

// Under the exclusive lock: what a long append that was stopped left after the noted length is
// cut off, and the note removed. A note that is not whole was made before anything was appended.
bool DataFile::recover() {
  if (!notepath(path_, note_, sizeof note_)) return true;
  sys::FileStat st;
  if (sys::calls().lstat(note_, &st) != 0) return errno == ENOENT;
  if (!st.regular) return true;  // not ours; an append refuses to start beside it
  char text[96];
  long n = -1;
  {
    sys::Fd fd;
    std::size_t got = 0;
    sys::Err err = sys::opennolink(fd, note_, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
    if (!err.failed()) err = sys::readall(fd.get(), text, sizeof text, got);
    if (err.failed()) {
      errno = err.no();
      return false;
    }
    n = static_cast<long>(got);
  }
  long long length = 0;
  unsigned long long inode = 0;
  if (parsenote(text, static_cast<std::size_t>(n), length, inode) && inode == opened_.inode &&
      length <= opened_.size && length % static_cast<long long>(kRecordSize) == 0) {
    if (sys::calls().ftruncate(file_.fd(), length) != 0 || sys::calls().fsync(file_.fd()) != 0)
      return false;
    cutback_ = opened_.size - length;
    opened_.size = length;
  }
  // Kept, the note would cut the next change's records off at the open after it.
  if (sys::calls().unlink(note_) != 0) return false;
  static_cast<void>(sys::syncdir(note_));
  return true;
}

long long DataFile::notedlength() const {
  char note[512];
  if (file_.fd() < 0 || !notepath(path_, note, sizeof note)) return -1;
  char text[96];
  std::size_t got = 0;
  {
    sys::Fd fd;
    sys::Err err = sys::opennolink(fd, note, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
    if (!err.failed()) err = sys::readall(fd.get(), text, sizeof text, got);
    if (err.failed()) return -1;
  }
  long long length = 0;
  unsigned long long inode = 0;
  if (!parsenote(text, got, length, inode) || inode != opened_.inode || length > opened_.size ||
      length % static_cast<long long>(kRecordSize) != 0)
    return -1;
  return length;
}

void DataFile::close() {
  if (appendfrom_ >= 0) endappend(true);
  file_.close();
  work_.end();
}

void DataFile::pause() {
  if (exclusive_ || file_.fd() < 0) return;
  interrupted_ = true;
  file_.pause();
  work_.end();
}

// After pause: the file locked (and open, where it was closed) again, at the byte after the
// block's.
bool DataFile::resume() {
  return !file_.resume(offset_ + static_cast<long long>(len_)).failed();
}

bool DataFile::rewindto(long long at) {
  work_.end();
  // Nothing read, sought or failed since the open: the file is at its start already.
  const bool atstart = offset_ == 0 && len_ == 0 && !ended_ && !failed_ && !file_.paused();
  pos_ = len_ = 0;
  offset_ = at;
  current_ = -1;
  ended_ = false;
  from_ = at;
  interrupted_ = false;
  failed_ =
      !resume() || ((!atstart || at != 0) && sys::calls().lseek(file_.fd(), at, SEEK_SET) != at);
  return !failed_;
}

Seen DataFile::seen() const {
  Seen s;
  if (!ended_ || len_ - pos_ >= kRecordSize || failed_ || from_ != 0 || interrupted_ || unlocked_ ||
      file_.fd() < 0)
    return s;
  sys::FileStat st;
  char note[512];
  sys::FileStat notest;
  // Under the lock nothing changes the file, so what it holds now is what was read; a note beside
  // it (or one that cannot be looked for) means records that may yet be cut off.
  if (sys::calls().fstat(file_.fd(), &st) != 0 || st.inode == 0 ||
      st.size != offset_ + static_cast<long long>(len_) || !notepath(path_, note, sizeof note) ||
      sys::calls().lstat(note, &notest) == 0 || errno != ENOENT)
    return s;
  s.whole = true;
  s.device = st.device;
  s.inode = st.inode;
  s.records = offset_ + static_cast<long long>(pos_);
  s.size = st.size;
  s.mtime = st.mtime;
  if (s.records > 0) std::memcpy(s.last, last_, kRecordSize);
  return s;
}

long long DataFile::unseenfrom(const Seen& seen) const {
  if (!seen.whole || !exclusive_ || file_.fd() < 0 || cutback_ != 0) return 0;
  if (opened_.inode == 0 || opened_.device != seen.device || opened_.inode != seen.inode)
    return 0;                                 // another file: a delete or a restore replaced it
  if (opened_.size < seen.records) return 0;  // records cut off
  if (opened_.size == seen.size && opened_.mtime != seen.mtime) return 0;  // rewritten in place
  return seen.records;
}

bool DataFile::rewindafter(const Seen& seen) {
  const long long from = unseenfrom(seen);
  if (from > 0 && rewindto(from - static_cast<long long>(kRecordSize))) {
    const record* last = next();
    if (last && std::memcmp(last, seen.last, kRecordSize) == 0) return true;
  }
  return rewind();
}

bool DataFile::fill() {
  // Kept for seen(): the block's records are about to be moved over.
  if (pos_ >= kRecordSize) std::memcpy(last_, block_ + pos_ - kRecordSize, kRecordSize);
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
  // A file system that keeps no locks (ENOLCK) is read without them, once the listener is told:
  // another session's change may then come between two blocks. Changes are refused there still.
  if (const sys::Err locked = unlocked_ ? sys::Err() : file_.lock(); locked.failed()) {
    if (locked != sys::Err(ENOLCK)) {
      failed_ = true;
      return false;
    }
    unlocked_ = true;
    if (listener_) listener_->unlocked();
  }
  work_.begin(listener_);
  // To the block's end or the file's, so that a small file's scan takes its lock once.
  while (len_ < sizeof block_ && !ended_ && !failed_) {
    std::size_t got = 0;
    if (sys::readsome(file_.fd(), block_ + len_, sizeof block_ - len_, got).failed())
      failed_ = true;
    else if (got == 0)
      ended_ = true;
    len_ += got;
  }
  work_.progress(offset_ + static_cast<long long>(len_), opened_.size);
  return len_ >= kRecordSize;
}

const record* DataFile::next() {
  if (!isopen() || failed_) return nullptr;
  if (len_ - pos_ < kRecordSize && !fill()) {
    work_.end();  // the scan is over
    return nullptr;
  }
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

sys::Err DataFile::append(const record& r) {
  return append(&r, 1);
}

sys::Err DataFile::append(const record* records, std::size_t count) {
  work_.end();
  interrupted_ = true;  // what a scan saw is no longer the file
  sys::FileStat st;
  if (sys::calls().fstat(file_.fd(), &st) != 0) return sys::Err::last();
  long long at = st.size - st.size % static_cast<long long>(kRecordSize);
  // The read position is no longer meaningful; the next scan starts again from rewind().
  pos_ = len_ = 0;
  ended_ = true;
  if (sys::calls().lseek(file_.fd(), at, SEEK_SET) != at) return sys::Err::last();
  sys::Err err = sys::writeall(file_.fd(), records, count * kRecordSize);
  if (!err.failed() && sys::calls().fsync(file_.fd()) != 0) err = sys::Err::last();
  // Cut back to the whole records that were there, so no partial record is left at the end.
  if (err.failed()) sys::calls().ftruncate(file_.fd(), at);
  return err;
}

sys::Err DataFile::beginappend() {
  work_.end();
  if (!exclusive_ || file_.fd() < 0) return sys::Err(EBADF);
  if (appendfrom_ >= 0) return sys::Err(EINVAL);
  sys::FileStat st;
  if (sys::calls().fstat(file_.fd(), &st) != 0) return sys::Err::last();
  // Cutting back to a length inside a record would leave a piece; a caller saves it first.
  if (st.size % static_cast<long long>(kRecordSize) != 0 || !notepath(path_, note_, sizeof note_))
    return sys::Err(EINVAL);
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%s %lld %llu\n", kNoteWord, st.size, st.inode);
  sys::Err failure;
  {
    sys::Fd note;
    if (const sys::Err err = sys::openfile(
            note, note_, O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
        err.failed())
      return err;
    // The station's account must be able to remove it: the register's owner and group.
    Heir heir = heirof(st);
    heir.perms = 0600;
    static_cast<void>(bestow(note.get(), heir));
    failure = sys::writeall(note.get(), text, static_cast<std::size_t>(n));
    if (!failure.failed() && sys::calls().fsync(note.get()) != 0) failure = sys::Err::last();
    const sys::Err closed = note.close();
    if (!failure.failed()) failure = closed;
  }
  // Nothing is appended before the note is surely there after a power cut.
  if (!failure.failed()) failure = sys::syncdir(note_);
  if (!failure.failed() && sys::calls().lseek(file_.fd(), st.size, SEEK_SET) != st.size)
    failure = sys::Err::last();
  if (failure.failed()) {
    sys::calls().unlink(note_);
    return failure;
  }
  pos_ = len_ = 0;
  ended_ = true;
  appendfrom_ = st.size;
  appendfd = file_.fd();
  appendlength = st.size;
  std::memcpy(notename, note_, sizeof notename);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  appending = 1;
  return sys::Err();
}

sys::Err DataFile::appendmore(const record* records, std::size_t count) {
  if (appendfrom_ < 0) return sys::Err(EINVAL);
  const sys::Err written = sys::writeall(file_.fd(), records, count * kRecordSize);
  if (written.failed()) endappend(true);
  return written;
}

sys::Err DataFile::commitappend() {
  if (appendfrom_ < 0) return sys::Err(EINVAL);
  if (sys::calls().fsync(file_.fd()) != 0) {
    const sys::Err err = sys::Err::last();
    endappend(true);
    return err;
  }
  // Durable now: a signal from here on must not cut it back.
  appending = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (sys::calls().unlink(note_) != 0) {
    // A note left would cut these records off at the next open; cut them now, while it is told.
    const sys::Err err = sys::Err::last();
    endappend(true);
    return err;
  }
  static_cast<void>(sys::syncdir(note_));
  appendfrom_ = -1;
  return sys::Err();
}

void DataFile::abandonappend() {
  if (appendfrom_ >= 0) endappend(true);
}

void DataFile::endappend(bool cut) {
  bool cutdone = !cut || (sys::calls().ftruncate(file_.fd(), appendfrom_) == 0 &&
                          sys::calls().fsync(file_.fd()) == 0);
  appending = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Kept when the cut failed: the next open for a change tries it again.
  if (cutdone && sys::calls().unlink(note_) == 0) static_cast<void>(sys::syncdir(note_));
  appendfrom_ = -1;
}

Rewritten DataFile::rewritecurrent(record& r) {
  work_.end();
  interrupted_ = true;
  if (file_.fd() < 0 || current_ < 0) return Rewritten::undone;
  const long long at = current_;
  bool undone = true;  // until something has been written
  // The bytes there now, to put back if the rewrite fails: a record written in part is neither the
  // old one nor the new one, and one written but reported as failed must not stay changed.
  unsigned char old[kRecordSize];
  std::size_t got = 0;
  bool ok = sys::calls().lseek(file_.fd(), at, SEEK_SET) == at &&
            !sys::readall(file_.fd(), old, kRecordSize, got).failed() && got == kRecordSize;
  if (ok) {
    std::size_t written = 0;
    ok = sys::calls().lseek(file_.fd(), at, SEEK_SET) == at &&
         !sys::writeall(file_.fd(), &r, kRecordSize, &written).failed() &&
         sys::calls().fsync(file_.fd()) == 0 &&
         sys::calls().lseek(file_.fd(), at, SEEK_SET) == at &&
         !sys::readall(file_.fd(), &r, kRecordSize, got).failed() && got == kRecordSize;
    // Only the bytes that reached the file need putting back.
    if (!ok && written > 0)
      undone = sys::calls().lseek(file_.fd(), at, SEEK_SET) == at &&
               !sys::writeall(file_.fd(), old, written).failed() &&
               sys::calls().fsync(file_.fd()) == 0;
  }
  // Whatever happened, the block no longer mirrors the file: scanning on starts afresh after it.
  long long resume = at + static_cast<long long>(kRecordSize);
  pos_ = len_ = 0;
  offset_ = resume;
  ended_ = false;
  if (sys::calls().lseek(file_.fd(), resume, SEEK_SET) != resume) failed_ = true;
  return ok ? Rewritten::rewritten : undone ? Rewritten::undone : Rewritten::damaged;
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

Failure Scratch::open(const DataFile& like, const char* path) {
  if (!block_) block_.reset(new unsigned char[kCopyBytes]);
  sys::FileStat st;
  if (sys::calls().lstat(path, &st) == 0) {
    // A hard link to the register itself is a regular file too: removing the name loses nothing,
    // where opening it with truncation would empty the register.
    if (!st.regular) return {Failure::Why::notregular, {}};
    if (sys::calls().unlink(path) != 0) return Failure::system(sys::Err::last());
  } else if (errno != ENOENT) {
    return Failure::system(sys::Err::last());
  }
  // Named for a signal's handler before it exists: the lock keeps every other delete from the
  // name, so whatever is there from now on is ours to remove.
  live(path);
  // O_NONBLOCK: a FIFO made meanwhile fails at once (no reader) instead of hanging the open.
  sys::Fd fd;
  if (const sys::Err err = sys::openfile(
          fd, path, O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
      err.failed()) {
    live(nullptr);
    return Failure::system(err);
  }
  path_ = path;  // from here on, removed unless it replaces the data file
  fd_ = std::move(fd);
  // Windows cannot remove a file that is open: marked, it goes at its last close, also when the
  // process is ended in the middle of the copy. The mark is cleared just before the rename.
  if (sys::calls().deleteonclose(fd_.get(), true) != 0) {
    const sys::Err err = sys::Err::last();
    static_cast<void>(fd_.close());
    sys::calls().unlink(path_);
    path_ = nullptr;
    live(nullptr);
    return Failure::system(err);
  }
  // The replacement keeps the register's owner, group and mode: made by another account (root),
  // the register would otherwise end up that account's.
  Heir heir;
  heir.owned = true;
  heir.uid = like.uid();
  heir.gid = like.gid();
  heir.perms = like.perms() & 0777;
  if (const sys::Err err = bestow(fd_.get(), heir); err.failed()) {
    // Gone before the operator is told, so no wait at that message can leave it behind.
    static_cast<void>(fd_.close());
    sys::calls().unlink(path_);
    path_ = nullptr;
    live(nullptr);
    return Failure::system(err);
  }
  return {};
}

namespace {

// What one call asks the kernel to copy at most: a long copy stays interruptible and tells its
// progress, and the count fits a 32-bit long.
constexpr long long kKernelCopy = 64LL << 20;

// Bytes [0, n) of `from` after what `to` holds already, at its offset: inside the kernel where the
// system and the file system can, through `buf` (kCopyBytes) where they cannot. The read position
// of `from` is left at `resume`. False, with errno set, on failure.
bool copyhead(int from, long long n, int to, unsigned char* buf, long long resume, Work& work,
              long long total) {
  long long at = 0;
  while (at < n) {
    const long long rest = n - at < kKernelCopy ? n - at : kKernelCopy;
    const long got = sys::calls().copyrange(from, &at, to, static_cast<std::size_t>(rest));
    if (got > 0) {
      work.progress(at, total);
      continue;
    }
    if (got == 0) {
      errno = EIO;  // shorter than it was under the lock: nothing can have cut it
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (sys::calls().lseek(from, at, SEEK_SET) != at) return false;
    while (at < n) {
      const std::size_t want = n - at < static_cast<long long>(kCopyBytes)
                                   ? static_cast<std::size_t>(n - at)
                                   : kCopyBytes;
      std::size_t read = 0;
      if (const sys::Err err = sys::readall(from, buf, want, read); err.failed() || read != want) {
        errno = err.failed() ? err.no() : EIO;
        return false;
      }
      if (const sys::Err err = sys::writeall(to, buf, want); err.failed()) {
        errno = err.no();
        return false;
      }
      at += static_cast<long long>(want);
      work.progress(at, total);
    }
    break;
  }
  return sys::calls().lseek(from, resume, SEEK_SET) == resume;
}

}  // namespace

Copied deletebycopying(DataFile& data, Scratch& scratch, const char* code, std::size_t len,
                       const char* target, const char* scratchpath, const BeforeReplace& before) {
  // Read, writing nothing, as far as the first record with the code.
  bool ok = data.rewind();
  const record* own = nullptr;
  while (ok && (own = data.next()) != nullptr && !hascode(*own, code, len)) {
  }
  ok = ok && !data.failed();
  const bool replacing = ok && own != nullptr;
  std::vector<Dropped> dropped;
  auto drop = [&](const record* r) {
    if (!before) return;
    dropped.push_back({data.current_ / static_cast<long long>(kRecordSize), record()});
    std::memmove(&dropped.back().r, r, kRecordSize);
  };
  if (replacing) {
    drop(own);
    if (const Failure made = scratch.isopen() ? Failure() : scratch.open(data, scratchpath);
        made.failed()) {
      data.close();  // nothing may stay locked while the operator is told
      errno = made.err.no();
      return Copied::noscratch;
    }
    const int out = scratch.fd_.get();
    unsigned char* block = scratch.block_.get();
    ok = copyhead(data.file_.fd(), data.current_, out, block,
                  data.offset_ + static_cast<long long>(data.len_), data.work_, data.size());
    std::size_t kept = 0;
    while (ok) {
      own = data.next();
      if (!own) break;
      if (hascode(*own, code, len)) {
        drop(own);
        continue;
      }
      std::memcpy(block + kept, own, kRecordSize);
      kept += kRecordSize;
      if (kept == kCopyBytes) {
        ok = !sys::writeall(out, block, kept).failed();
        kept = 0;
      }
    }
    ok = ok && !data.failed();
    data.work_.end();  // the copy is read; the rest is quick
    // The deletion mark goes only once the copy is whole and durable, just before the rename.
    ok = ok && !sys::writeall(out, block, kept).failed() && sys::calls().fsync(out) == 0 &&
         sys::calls().deleteonclose(out, false) == 0;
  }
  data.work_.end();
  if (scratch.isopen()) ok = !scratch.fd_.close().failed() && ok;
  // Still under the lock, with nothing of the register changed yet.
  const bool stopped = ok && replacing && before && !before(dropped);
  ok = ok && !stopped;
  // The lock stays until the rename is done: a session that took it on the old file meanwhile
  // could change that file after it was copied. Where an open file cannot be renamed over, even
  // by this process, only the descriptor goes first.
  data.file_.beforereplace();
  ok = ok && (!replacing || !renameover(scratch.path_, target).failed());
  if (!ok || !replacing) {
    data.close();
    // Gone now, not when the caller's scratch goes out of scope: a signal during the failure
    // message would otherwise leave it behind.
    if (scratch.path_) sys::calls().unlink(scratch.path_);
    scratch.path_ = nullptr;
    live(nullptr);
    return stopped ? Copied::stopped : ok ? Copied::nomatch : Copied::failed;
  }
  scratch.path_ = nullptr;
  live(nullptr);  // renamed: the name is the register's now, under the lock still held
  // The rename is done and visible; making the directory entry durable is the best we can add.
  static_cast<void>(sys::syncdir(target));
  data.unlock();
  // The old file's blocks are freed when its last descriptor closes: closed by the caller once
  // the operator has been told, not inside the rename (where it was not closed before it).
  return Copied::replaced;
}

sys::Err replacedata(DataFile& data, AtomicFile& fresh) {
  if (!data.exclusive_ || data.file_.fd() < 0) return sys::Err(EBADF);
  sys::Err err = fresh.finish();
  data.file_.beforereplace();
  if (!err.failed()) err = fresh.place(AtomicFile::Replace::existing);
  if (!err.failed()) fresh.syncdir();
  data.close();
  return err;
}

}  // namespace store
