#include "store/datafile.h"

#include <fcntl.h>

#include <cstring>
#include <utility>

#include "store/sys.h"

namespace store {

bool DataFile::open(Mode mode, const char* path) {
  close();
  // O_NONBLOCK: a FIFO under the data file's name would otherwise hang the open until a writer
  // came; it is then refused as no regular file. On a regular file the flag changes nothing.
  int flags = O_BINARY | O_NONBLOCK;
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
  Fd fd = openfile(path, flags, 0600);
  if (!fd.valid()) return false;
  long long size;
  bool regular;
  if (sys().fstat(fd.get(), &size, &regular, &perms_) != 0 || !regular) return false;
  fd_ = std::move(fd);
  pos_ = len_ = 0;
  offset_ = 0;
  current_ = -1;
  ended_ = failed_ = false;
  return true;
}

void DataFile::close() {
  fd_.close();
}

bool DataFile::rewind() {
  pos_ = len_ = 0;
  offset_ = 0;
  current_ = -1;
  ended_ = false;
  failed_ = sys().lseek(fd_.get(), 0, SEEK_SET) != 0;
  return !failed_;
}

bool DataFile::fill() {
  std::size_t rest = len_ - pos_;
  std::memmove(block_, block_ + pos_, rest);
  offset_ += static_cast<long long>(pos_);
  pos_ = 0;
  len_ = rest;
  while (len_ < kRecordSize && !ended_ && !failed_) {
    long r = readsome(fd_.get(), block_ + len_, sizeof block_ - len_);
    if (r < 0) failed_ = true;
    if (r == 0) ended_ = true;
    if (r > 0) len_ += static_cast<std::size_t>(r);
  }
  return len_ >= kRecordSize;
}

const record* DataFile::next() {
  if (!fd_.valid() || failed_) return nullptr;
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
  long long size;
  bool regular;
  int perms;
  if (sys().fstat(fd_.get(), &size, &regular, &perms) != 0) return false;
  long long at = size - size % static_cast<long long>(kRecordSize);
  // The read position is no longer meaningful; the next scan starts again from rewind().
  pos_ = len_ = 0;
  ended_ = true;
  if (sys().lseek(fd_.get(), at, SEEK_SET) != at) return false;
  if (writeall(fd_.get(), records, count * kRecordSize) && sys().fsync(fd_.get()) == 0) return true;
  // Cut back to the whole records that were there, so no partial record is left at the end.
  sys().ftruncate(fd_.get(), at);
  return false;
}

bool DataFile::rewritecurrent(record& r) {
  if (!fd_.valid() || current_ < 0) return false;
  const long long at = current_;
  undone_ = true;  // until something has been written
  // The bytes there now, to put back if the rewrite fails: a record written in part is neither the
  // old one nor the new one, and one written but reported as failed must not stay changed.
  unsigned char old[kRecordSize];
  bool ok = sys().lseek(fd_.get(), at, SEEK_SET) == at &&
            readall(fd_.get(), old, kRecordSize) == static_cast<long>(kRecordSize);
  if (ok) {
    std::size_t written = 0;
    ok = sys().lseek(fd_.get(), at, SEEK_SET) == at &&
         writeall(fd_.get(), &r, kRecordSize, &written) && sys().fsync(fd_.get()) == 0 &&
         sys().lseek(fd_.get(), at, SEEK_SET) == at &&
         readall(fd_.get(), &r, kRecordSize) == static_cast<long>(kRecordSize);
    // Only the bytes that reached the file need putting back.
    if (!ok && written > 0)
      undone_ = sys().lseek(fd_.get(), at, SEEK_SET) == at && writeall(fd_.get(), old, written) &&
                sys().fsync(fd_.get()) == 0;
  }
  // Whatever happened, the block no longer mirrors the file: scanning on starts afresh after it.
  long long resume = at + static_cast<long long>(kRecordSize);
  pos_ = len_ = 0;
  offset_ = resume;
  ended_ = false;
  if (sys().lseek(fd_.get(), resume, SEEK_SET) != resume) failed_ = true;
  return ok;
}

Scratch::~Scratch() {
  if (fd_.valid()) fd_.close();
  if (path_) sys().unlink(path_);
}

bool Scratch::open(const DataFile& like, const char* path) {
  // O_NONBLOCK: a FIFO named temp fails at once (no reader) instead of hanging the open.
  Fd fd = openfile(path, O_BINARY | O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd.valid()) return false;
  path_ = path;  // from here on, removed unless it replaces the data file
  fd_ = std::move(fd);
  // An old scratch file keeps its own mode through O_TRUNC; the replacement must have the data's.
  if (sys().fchmod(fd_.get(), like.perms()) != 0) {
    // Gone before the operator is told, so no wait at that message can leave it behind.
    fd_.close();
    sys().unlink(path_);
    path_ = nullptr;
    return false;
  }
  return true;
}

bool deletebycopying(DataFile& data, Scratch& scratch, const char* code, std::size_t len,
                     const char* target) {
  std::size_t out = 0;
  bool ok = data.rewind();
  while (ok) {
    const record* own = data.next();
    if (!own) break;
    if (hascode(*own, code, len)) continue;
    std::memcpy(scratch.block_ + out, own, kRecordSize);
    out += kRecordSize;
    if (out == sizeof scratch.block_) {
      ok = writeall(scratch.fd_.get(), scratch.block_, out);
      out = 0;
    }
  }
  ok = ok && !data.failed() && writeall(scratch.fd_.get(), scratch.block_, out) &&
       sys().fsync(scratch.fd_.get()) == 0;
  ok = scratch.fd_.close() && ok;
  data.close();
  if (!ok || sys().rename(scratch.path_, target) != 0) {
    // Gone now, not when the caller's scratch goes out of scope: a signal during the failure
    // message would otherwise leave it behind.
    sys().unlink(scratch.path_);
    scratch.path_ = nullptr;
    return false;
  }
  scratch.path_ = nullptr;
  // The rename is done and visible; making the directory entry durable is the best we can add.
  sys().syncdir(target);
  return true;
}

}  // namespace store
