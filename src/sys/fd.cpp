#include "sys/fd.h"

#include <errno.h>

#include "sys/sys.h"

namespace sys {

Fd::~Fd() {
  close();
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool Fd::close() {
  if (fd_ < 0) return true;
  // Never retried: after an interrupted close the descriptor is gone all the same.
  int r = calls().close(fd_);
  fd_ = -1;
  return r == 0;
}

Fd openfile(const char* path, int flags, int mode) {
  int fd;
  do fd = calls().open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

bool linkinplace(const char* path) {
  FileStat named;
  return O_NOFOLLOW == 0 && calls().lstat(path, &named) == 0 && named.symlink;
}

Fd opennolink(const char* path, int flags, int mode) {
  if (linkinplace(path)) {
    errno = ELOOP;
    return Fd();
  }
  return openfile(path, flags | O_NOFOLLOW, mode);
}

long readsome(int fd, void* p, std::size_t n) {
  long r;
  do r = calls().read(fd, p, n);
  while (r < 0 && errno == EINTR);
  return r;
}

long readall(int fd, void* p, std::size_t n) {
  char* at = static_cast<char*>(p);
  std::size_t got = 0;
  while (got < n) {
    long r = readsome(fd, at + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

bool writeall(int fd, const void* p, std::size_t n, std::size_t* done) {
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    long w = calls().write(fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    at += w;
    n -= static_cast<std::size_t>(w);
    if (done) *done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace sys
