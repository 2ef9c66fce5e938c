/*
 * Turns the table's -1 and errno into an Err, and carries short transfers on to their end.
 * openfile hands a new descriptor to an Fd, which closes it once; the read and write loops borrow
 * the bare number and leave it open. Errno is taken straight after the failing call, before
 * another can change it.
 */
#include "sys/fd.h"

#include <errno.h>

#include "sys/sys.h"

namespace sys {

Fd::~Fd() {
  static_cast<void>(close());
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());
    fd_ = other.fd_;
    // Otherwise both owners would close the same number, which may by then belong to another file.
    other.fd_ = -1;
  }
  return *this;
}

Err Fd::close() {
  if (fd_ < 0) return Err();
  // Never retried: after an interrupted close the descriptor is gone all the same.
  const int r = calls().close(fd_);
  fd_ = -1;
  return r == 0 ? Err() : Err::last();
}

Err openfile(Fd& fd, const char* path, int flags, int mode) {
  static_cast<void>(fd.close());
  int got;
  do got = calls().open(path, flags, mode);
  while (got < 0 && errno == EINTR);
  if (got < 0) return Err::last();
  fd = Fd(got);
  return Err();
}

bool linkinplace(const char* path) {
  FileStat named;
  return O_NOFOLLOW == 0 && calls().lstat(path, &named) == 0 && named.symlink;
}

Err opennolink(Fd& fd, const char* path, int flags, int mode) {
  if (linkinplace(path)) {
    static_cast<void>(fd.close());
    return Err(ELOOP);
  }
  return openfile(fd, path, flags | O_NOFOLLOW, mode);
}

Err readsome(int fd, void* p, std::size_t n, std::size_t& got) {
  got = 0;
  long r;
  do r = calls().read(fd, p, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Err::last();
  got = static_cast<std::size_t>(r);
  return Err();
}

Err preadall(int fd, void* p, std::size_t n, long long offset, std::size_t& got) {
  char* at = static_cast<char*>(p);
  got = 0;
  while (got < n) {
    long r;
    // If n is 10 and the first read gives 4, the next asks for 6 at offset + 4.
    do r = calls().pread(fd, at + got, n - got, offset + static_cast<long long>(got));
    while (r < 0 && errno == EINTR);
    if (r < 0) return Err::last();
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return Err();
}

Err readall(int fd, void* p, std::size_t n, std::size_t& got) {
  char* at = static_cast<char*>(p);
  got = 0;
  while (got < n) {
    std::size_t r = 0;
    // After a failure got still counts the bytes that earlier rounds read.
    if (const Err err = readsome(fd, at + got, n - got, r); err.failed()) return err;
    if (r == 0) break;
    got += r;
  }
  return Err();
}

Err writeall(int fd, const void* p, std::size_t n, std::size_t* done) {
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    const long w = calls().write(fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Err::last();
    // A zero would leave n unchanged and the loop without an end.
    if (w == 0) return Err(EIO);
    at += w;
    n -= static_cast<std::size_t>(w);
    // Added to, not set, so the caller must start it at 0 or can sum several calls.
    if (done) *done += static_cast<std::size_t>(w);
  }
  return Err();
}

}  // namespace sys
